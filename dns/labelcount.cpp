// The names of a listing as labels, counted over the letters that can matter.
#include "labelcount.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "characters.h"
#include "domainword.h"
#include "punycode.h"
#include "shape.h"

namespace kestrune {
namespace {

// The listing's letters stand beside the keyword as LDH letters, and after "xn--" as Punycode
// digits: the counting holds for the listing's alphabet while each of its letters is both.
constexpr bool lettersareldhanddigits() {
    for (char letter = firstletter; letter <= lastletter; ++letter) {
        if (!isldhletterdigit(static_cast<unsigned char>(letter)) || !punycodedigit(letter)) {
            return false;
        }
    }
    return true;
}
static_assert(lettersareldhanddigits(), "a letter of the listing is no LDH letter or digit");

// The Punycode digit a letter of the listing is after "xn--", as RFC 3492 gives it.
unsigned digitof(char letter) { return *punycodedigit(letter); }

// 26 to a small power, as an integer: for listings of a few letters.
std::uint64_t smallpowerof26(std::size_t exponent) { return *exactvalue({1, exponent}); }

// What the counting found, before it is put into figures.
struct tally {
    std::uint64_t valid = 0;  // classes of names
    std::uint64_t invalid = 0;
    std::uint32_t everyfault = ~std::uint32_t{0};
    bool uts46takesall = true;
    std::size_t fewestbytes = 0;
    std::size_t mostbytes = 0;
};

// One class of names, judged by its first.
void tallyclass(tally& t, labelcounts& counts, const std::string& name,
                const labelverdict& verdict) {
    if (verdict.valid()) {
        ++t.valid;
        t.fewestbytes =
            t.valid == 1 ? verdict.asciibytes : std::min(t.fewestbytes, verdict.asciibytes);
        t.mostbytes = std::max(t.mostbytes, verdict.asciibytes);
        if (counts.firstvalid.empty()) {
            counts.firstvalid = name;
            counts.firstvalidverdict = verdict;
        }
        return;
    }
    ++t.invalid;
    t.everyfault &= verdict.faults;
    t.uts46takesall = t.uts46takesall && verdict.uts46takes;
    if (counts.firstinvalid.empty()) {
        counts.firstinvalid = name;
        counts.firstinvalidverdict = verdict;
    }
}

// The letters of the listing, in its order, that each stand for all the names with the same
// letters where they can matter: the names of a class are all labels or all not, and the
// one that stands for them is their first.
std::vector<std::string> representatives(std::size_t letters, bool keywordfirst, bool spellsxn) {
    std::vector<std::string> classes;
    if (letters == 0) {
        return {""};
    }
    if (spellsxn && letters == 2) {  // all of them: they may spell "xn--" with the keyword
        for (std::size_t number = 0; number < alphabetsize * alphabetsize; ++number) {
            classes.push_back({static_cast<char>(firstletter + number / alphabetsize),
                               static_cast<char>(firstletter + number % alphabetsize)});
        }
        return classes;
    }
    for (std::size_t l = 0; l < alphabetsize; ++l) {
        std::string word(letters, firstletter);
        word[keywordfirst ? 0 : letters - 1] = static_cast<char>(firstletter + l);
        classes.push_back(word);
    }
    return classes;
}

// Counting the names "xn--" + the keyword's Punycode + the letters through the decoder. The
// decoded text is kept as a sequence of classes of code points: the characters that touch no
// neighbour in normalisation, that every rule takes alike and that are not named by a
// contextual rule fall into a class by their bidi class, joining type, whether they are
// marks and the scripts the rules ask about; every other character is a class of its own.
// Two texts with the same sequence are labels alike, whatever they decode to later, so the
// count of labels below a decoder state is the same for both.
class alabelcounter {
  public:
    explicit alabelcounter(std::size_t budget) : budget_(budget) {}

    // How many of the 26^remaining endings make a label, or none past the budget.
    // NOLINTNEXTLINE(misc-no-recursion): a letter deeper each call, as many as the listing has
    std::optional<std::uint64_t> labels(const punycodestate& state, const std::u32string& text,
                                        std::size_t remaining) {
        if (++steps_ > budget_) {
            return std::nullopt;
        }
        if (remaining == 0) {
            return !state.reading && islabel(text) ? 1 : 0;
        }
        const std::string key = memokey(state, text, remaining);
        if (const auto found = known_.find(key); found != known_.end()) {
            return found->second;
        }
        std::uint64_t count = 0;
        for (char letter = firstletter; letter <= lastletter; ++letter) {
            const std::optional<std::uint64_t> below =
                after(state, text, digitof(letter), remaining);
            if (!below) {
                return std::nullopt;
            }
            count += *below;
        }
        known_.emplace(key, count);
        return count;
    }

    // The same after one more letter.
    // NOLINTNEXTLINE(misc-no-recursion): a letter deeper each call, as many as the listing has
    std::optional<std::uint64_t> after(punycodestate state, std::u32string text, unsigned digit,
                                       std::size_t remaining) {
        if (!advance(state, text, digit)) {
            return 0;
        }
        return labels(state, text, remaining - 1);
    }

    // One more letter read: false when the decoding fails or gives a code point no label
    // holds.
    bool advance(punycodestate& state, std::u32string& text, unsigned digit) {
        const punycodestep step = decodedigit(state, digit);
        if (step.what == punycodestep::failed) {
            return false;
        }
        if (step.what == punycodestep::inserted) {
            const std::uint32_t c = classof(step.codepoint);
            if (c == dead) {
                return false;
            }
            text.insert(text.begin() + step.where, static_cast<char32_t>(c));
        }
        return true;
    }

    static constexpr std::uint32_t dead = 0xffffffff;

    // The letters of the first name below the decoder state that is a label (or that is
    // not), in the order of the listing; none when there is none within the budget.
    // NOLINTNEXTLINE(misc-no-recursion): a letter deeper each call, as many as the listing has
    std::optional<std::string> firstname(const punycodestate& state, const std::u32string& text,
                                         std::size_t remaining, bool label, std::size_t& steps) {
        if (remaining == 0) {
            return (!state.reading && islabel(text)) == label ? std::optional<std::string>("")
                                                              : std::nullopt;
        }
        if (++steps > budget_) {
            return std::nullopt;
        }
        for (char letter = firstletter; letter <= lastletter; ++letter) {
            punycodestate next = state;
            std::u32string longer = text;
            if (!advance(next, longer, digitof(letter))) {
                if (!label) {
                    return letter + std::string(remaining - 1, firstletter);
                }
                continue;
            }
            if (const std::optional<std::string> rest =
                    firstname(next, longer, remaining - 1, label, steps)) {
                return letter + *rest;
            }
        }
        return std::nullopt;
    }

    // The class of a decoded code point; `dead` for one no label holds.
    std::uint32_t classof(UChar32 c) {
        if (const auto found = classes_.find(c); found != classes_.end()) {
            return found->second;
        }
        const std::uint32_t c32 = classfor(c);
        classes_.emplace(c, c32);
        representative_.emplace(c32, c);
        return c32;
    }

  private:
    static constexpr std::uint32_t plain = 0x80000000;  // a class of many characters

    // A text of plain classes and ASCII letters and digits only is a label unless it begins
    // with a mark or has right-to-left text, which the bidi rule is asked about.
    static std::optional<bool> plainlabel(const std::u32string& text) {
        constexpr std::uint32_t markbit = 1U << 20U;
        for (const char32_t c : text) {
            if (isldhletterdigit(static_cast<UChar32>(c))) {
                continue;  // basic code points, left-to-right or European digits
            }
            if ((c & plain) == 0) {
                return std::nullopt;
            }
            const auto direction = static_cast<UCharDirection>((c >> 8U) & 0xffU);
            if (direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC ||
                direction == U_ARABIC_NUMBER) {
                return std::nullopt;
            }
        }
        return text.empty() || (text.front() & markbit) == 0;
    }

    bool islabel(const std::u32string& text) {
        if (const std::optional<bool> is = plainlabel(text)) {
            return *is;
        }
        if (const auto found = labels_.find(text); found != labels_.end()) {
            return found->second;
        }
        std::string label;
        for (const char32_t c : text) {
            label += utf8of(representative_.at(c));
        }
        const bool is = takesdecoded(label);
        labels_.emplace(text, is);
        return is;
    }

    static std::uint32_t classfor(UChar32 c) {
        if (c < 0x80) {
            return static_cast<std::uint32_t>(c);
        }
        const derivedproperty p = derivedpropertyof(c);
        const std::string alone = utf8of(c);
        if (p == derivedproperty::disallowed || p == derivedproperty::unassigned ||
            mappedlabel(alone) != alone || !hostcanhold(c)) {
            return dead;
        }
        UErrorCode status = U_ZERO_ERROR;
        const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
        if (p != derivedproperty::pvalid || U_FAILURE(status) != 0 || unorm2_isInert(nfc, c) == 0) {
            return static_cast<std::uint32_t>(c);
        }
        status = U_ZERO_ERROR;
        const UScriptCode script = uscript_getScript(c, &status);
        const std::uint32_t scripts =
            (script == USCRIPT_GREEK ? 1U : 0U) | (script == USCRIPT_HEBREW ? 2U : 0U) |
            (script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA || script == USCRIPT_HAN
                 ? 4U
                 : 0U);
        const auto direction = static_cast<std::uint32_t>(u_charDirection(c));
        const auto joining =
            static_cast<std::uint32_t>(u_getIntPropertyValue(c, UCHAR_JOINING_TYPE));
        const std::uint32_t mark = (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0 ? 1U : 0U;
        return plain | direction << 8U | joining << 16U | mark << 20U | scripts << 21U;
    }

    static std::string memokey(const punycodestate& s, const std::u32string& text,
                               std::size_t remaining) {
        const std::array<std::uint32_t, 9> fields = {s.n,
                                                     s.i,
                                                     s.bias,
                                                     s.oldi,
                                                     s.w,
                                                     s.k,
                                                     s.reading ? 1U : 0U,
                                                     static_cast<std::uint32_t>(remaining),
                                                     static_cast<std::uint32_t>(text.size())};
        std::string key(reinterpret_cast<const char*>(fields.data()),
                        fields.size() * sizeof(std::uint32_t));
        key.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char32_t));
        return key;
    }

    std::size_t budget_;
    std::size_t steps_ = 0;
    std::unordered_map<std::string, std::uint64_t> known_;
    std::unordered_map<UChar32, std::uint32_t> classes_;
    std::unordered_map<std::uint32_t, UChar32> representative_;
    std::unordered_map<std::u32string, bool> labels_;
};

// The letters after the keyword, in the order of the listing, that make the first name
// below the decoder state for which `wanted` holds of the count of labels among the names
// that begin so; empty when no name does.
std::string firstwhere(alabelcounter& counter, punycodestate state, std::u32string text,
                       std::size_t letters,
                       const std::function<bool(std::uint64_t, std::uint64_t)>& wanted) {
    std::string word;
    for (std::size_t remaining = letters; remaining > 0; --remaining) {
        const std::uint64_t each = smallpowerof26(remaining - 1);
        char letter = firstletter;
        for (; letter <= lastletter; ++letter) {
            const std::optional<std::uint64_t> below =
                counter.after(state, text, digitof(letter), remaining);
            if (below && wanted(*below, each)) {
                break;
            }
        }
        if (letter > lastletter) {
            return {};
        }
        word += letter;
        if (!counter.advance(state, text, digitof(letter))) {
            // Every name below is no label: the rest is the first of them.
            word += std::string(remaining - 1, firstletter);
            return word;
        }
    }
    return word;
}

// No name is a label, for a fault that every name has: the first stands for them.
void nonelabels(labelcounts& counts, std::size_t letters, labelfault fault) {
    counts.valid = namecount{0, 0};
    counts.invalid = namecount{1, letters};
    counts.everyfault = faultbit(fault);
    counts.firstinvalid = counts.first;
    counts.firstinvalidverdict = counts.firstverdict;
}

// The decoder states followed, for the counting and for the search of the first names alike:
// past them the names are not counted, and the first that is a label and the first that is
// not are looked for within an eighth of it each.
constexpr std::size_t budget = 20000;

void firstnamesuncounted(labelcounts& counts, alabelcounter& counter, const punycodestate& state,
                         const std::u32string& text, std::string_view keyword,
                         std::size_t letters) {
    for (const bool label : {true, false}) {
        std::size_t steps = budget - budget / 8;  // an eighth of the budget for each
        const std::optional<std::string> word =
            counter.firstname(state, text, letters, label, steps);
        if (!word) {
            continue;
        }
        std::string& name = label ? counts.firstvalid : counts.firstinvalid;
        name = std::string(keyword) + *word;
        (label ? counts.firstvalidverdict : counts.firstinvalidverdict) = judgelabel(name);
    }
}

// The keyword maps to one that begins "xn--", and the letters follow it: the names are
// counted through the Punycode decoder, where there are not too many of its states to follow
// (then `valid` and `invalid` are left out).
void countalabels(labelcounts& counts, std::string_view keyword, const std::string& mapped,
                  std::size_t letters) {
    alabelcounter counter(budget);
    const punycodeparts parts = splitpunycode(std::string_view(mapped).substr(4));
    punycodestate state;
    std::u32string text;
    for (const char c : parts.basic) {
        text.push_back(static_cast<char32_t>(counter.classof(static_cast<unsigned char>(c))));
    }
    state.out = static_cast<std::uint32_t>(text.size());
    bool decodes = true;
    for (const char c : parts.digits) {
        const std::optional<unsigned> digit = punycodedigit(c);
        decodes = decodes && digit && counter.advance(state, text, *digit);
    }
    counts.fewestbytes = counts.mostbytes = mapped.size() + letters;
    if (!decodes) {
        nonelabels(counts, letters, labelfault::badalabel);
        return;
    }
    // Up to three letters the decoder's states are followed to the end within the budget;
    // past them there are too many to follow before the listing starts.
    constexpr std::size_t mostletters = 3;
    const std::optional<std::uint64_t> valid =
        letters > mostletters ? std::nullopt : counter.labels(state, text, letters);
    if (!valid) {
        firstnamesuncounted(counts, counter, state, text, keyword, letters);
        return;
    }
    const std::uint64_t all = smallpowerof26(letters);
    counts.valid = namecount{*valid, 0};
    counts.invalid = namecount{all - *valid, 0};
    counts.everyfault = *valid == all ? 0 : faultbit(labelfault::badalabel);
    const auto name = [&](const std::string& word) {
        return word.empty() ? std::string{} : std::string(keyword) + word;
    };
    counts.firstvalid =
        name(firstwhere(counter, state, text, letters,
                        [](std::uint64_t below, std::uint64_t) { return below > 0; }));
    counts.firstinvalid =
        name(firstwhere(counter, state, text, letters,
                        [](std::uint64_t below, std::uint64_t each) { return below < each; }));
    if (!counts.firstvalid.empty()) {
        counts.firstvalidverdict = judgelabel(counts.firstvalid);
    }
    if (!counts.firstinvalid.empty()) {
        counts.firstinvalidverdict = judgelabel(counts.firstinvalid);
    }
}

bool isldhtext(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return isldh(static_cast<unsigned char>(c)); });
}

bool isordinary(std::string_view keyword, std::size_t letters) {
    return keyword.size() + letters <= 63 && std::ranges::all_of(keyword, [](char c) {
               return isldhletterdigit(static_cast<unsigned char>(c));
           });
}

bool hascapitals(std::string_view keyword) {
    return std::ranges::any_of(codepoints(keyword), [](UChar32 c) {
        return u_hasBinaryProperty(c, UCHAR_CHANGES_WHEN_LOWERCASED) != 0;
    });
}

}  // namespace

labelcounts countlabels(std::string_view keyword, std::size_t letters, bool keywordfirst) {
    labelcounts counts;
    counts.first = withletters(keyword, std::string(letters, firstletter), keywordfirst);
    counts.last = withletters(keyword, std::string(letters, lastletter), keywordfirst);
    counts.firstverdict = judgelabel(counts.first);
    counts.lastverdict = judgelabel(counts.last);
    const std::string mapped = mappedlabel(keyword);
    if (keywordfirst && letters > 0) {
        if (mapped.starts_with("xn--") && isldhtext(mapped)) {
            if (mapped.size() + letters > 63) {
                nonelabels(counts, letters, labelfault::toolong);
            } else {
                countalabels(counts, keyword, mapped, letters);
            }
            return counts;
        }
    }
    // Letters before a keyword that maps to one beginning "--" (or "n--" for one letter)
    // can spell "xn--" with it.
    const bool spellsxn = !keywordfirst && ((letters == 2 && mapped.starts_with("--")) ||
                                            (letters == 1 && mapped.starts_with("n--")));
    // Names too long for ICU to work on are judged by their shape and length, which the
    // letters do not change: the first stands for all.
    const bool toolongforicu = !spellsxn && codepoints(mapped).size() > longestforicu;
    const std::vector<std::string> classes =
        toolongforicu ? std::vector<std::string>{std::string(letters, firstletter)}
                      : representatives(letters, keywordfirst, spellsxn);
    tally t;
    for (const std::string& word : classes) {
        const std::string name = withletters(keyword, word, keywordfirst);
        labelverdict verdict = name == counts.first ? counts.firstverdict : judgelabel(name);
        tallyclass(t, counts, name, verdict);
        counts.classes.push_back({word, std::move(verdict)});
    }
    const bool everyname = letters == 0 || (spellsxn && letters == 2);
    const std::size_t perclass = everyname ? 0 : toolongforicu ? letters : letters - 1;
    counts.valid = namecount{t.valid, perclass};
    counts.invalid = namecount{t.invalid, perclass};
    counts.everyfault = t.invalid == 0 ? 0 : t.everyfault;
    counts.uts46takesall = t.invalid != 0 && t.uts46takesall;
    counts.fewestbytes = t.fewestbytes;
    counts.mostbytes = t.mostbytes;
    counts.freeletters = perclass;
    return counts;
}

namesjudgement judgenames(std::string_view keyword, std::size_t letters, bool keywordfirst) {
    namesjudgement judged;
    judged.namebytes = keyword.size() + letters;
    if (judged.namebytes == 0) {
        return judged;  // no name is written
    }
    if (judged.namebytes > longestcheckedname) {
        judged.what = namesjudgement::toolong;
        return judged;
    }
    // Lower-case letters and digits make ordinary labels up to 63 bytes: no need for ICU,
    // whose data takes longer to load than a short listing to write.
    if (isordinary(keyword, letters)) {
        judged.what = namesjudgement::ordinary;
        return judged;
    }
    judged.what = namesjudgement::counted;
    judged.capitals = hascapitals(keyword);
    judged.counts = countlabels(keyword, letters, keywordfirst);
    return judged;
}

}  // namespace kestrune
