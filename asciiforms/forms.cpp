// The ASCII forms of a listing's labels, by classes or name by name.
#include "forms.h"

#include <algorithm>
#include <limits>

#include "punycode.h"
#include "spilledsort.h"

namespace kestrune {
namespace {

constexpr std::string_view aceprefix = "xn--";

// Names judged between two looks at the signals' flags: well under a millisecond of ICU, so
// that an ending signal is seen within its grace time even where ICU runs many times slower
// (under the sanitizers, on a loaded machine); a look costs next to nothing beside a name.
constexpr std::uint64_t namesbetweenlooks = 128;
// Steps of the Punycode decoder between two looks, where it passes over names unjudged: a
// few microseconds' worth of ICU's properties each.
constexpr std::size_t stepsbetweenlooks = 4096;
// The first block of forms judged one by one, which goes out after a few milliseconds.
constexpr std::size_t firstblockbytes = std::size_t{4} << 10;

bool isascii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::size_t asciicharacters(std::string_view text) {
    return static_cast<std::size_t>(
        std::ranges::count_if(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
}

// A word of letters after an "xn--" keyword, walked in the listing's order with the Punycode
// decoder's state after each of its letters, so that every name below a letter that the
// decoder refuses, or that inserts a code point no label holds, is passed over at once.
struct digitwalk {
    std::string word;
    std::vector<punycodestate> states;  // states[k]: after the keyword and word's first k letters
    std::size_t known = 0;              // how many of them stand for the word as it is
};

// The walk's start: the decoder after the keyword's own digits; none when it refuses them.
std::optional<digitwalk> startwalk(std::string_view keyword, std::size_t letters) {
    const std::string mapped = mappedlabel(keyword);
    const punycodeparts parts = splitpunycode(std::string_view(mapped).substr(aceprefix.size()));
    punycodestate state;
    state.out = static_cast<std::uint32_t>(parts.basic.size());
    for (const char c : parts.digits) {
        const std::optional<unsigned> digit = punycodedigit(c);
        if (!digit || decodedigit(state, *digit).what == punycodestep::failed) {
            return std::nullopt;
        }
    }
    digitwalk walk{std::string(letters, firstletter), std::vector<punycodestate>(letters + 1), 1};
    walk.states[0] = state;
    return walk;
}

// Whether a step leaves every name below it no label.
bool deadstep(const punycodestep& step) {
    if (step.what == punycodestep::failed) {
        return true;
    }
    if (step.what != punycodestep::inserted) {
        return false;
    }
    const derivedproperty p = derivedpropertyof(step.codepoint);
    return p == derivedproperty::disallowed || p == derivedproperty::unassigned;
}

// Moves past every word that begins as the word's first `at` + 1 letters; false after the last.
bool passover(digitwalk& walk, std::size_t at) {
    std::fill(walk.word.begin() + static_cast<std::ptrdiff_t>(at) + 1, walk.word.end(),
              firstletter);
    for (std::size_t i = at + 1; i > 0; --i) {
        if (walk.word[i - 1] != lastletter) {
            ++walk.word[i - 1];
            walk.known = std::min(walk.known, i);
            return true;
        }
        walk.word[i - 1] = firstletter;
    }
    return false;
}

// Where the walk stands after walkon.
enum class walkstand : std::uint8_t {
    decoded,   // at a word that the decoder takes to its end
    underway,  // on its way to the next such word, its steps spent
    finished,  // past the last word
};

// Walks on from the walk's word to the next word that the decoder takes to its end, for at
// most `steps` steps of the decoder.
walkstand walkon(digitwalk& walk, std::size_t steps) {
    for (;;) {
        const std::size_t at = walk.known - 1;
        if (at == walk.word.size()) {
            return walkstand::decoded;
        }
        if (steps-- == 0) {
            return walkstand::underway;
        }
        punycodestate state = walk.states[at];
        if (deadstep(decodedigit(state, *punycodedigit(walk.word[at])))) {
            if (!passover(walk, at)) {
                return walkstand::finished;
            }
            continue;
        }
        walk.states[at + 1] = state;
        ++walk.known;
    }
}

// How many words come before the word in the listing's order; the most 64 bits hold past that.
std::uint64_t wordsbefore(std::string_view word) {
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t before = 0;
    for (const char c : word) {
        const auto letter = static_cast<std::uint64_t>(c - firstletter);
        if (before > (most - letter) / alphabetsize) {
            return most;
        }
        before = before * alphabetsize + letter;
    }
    return before;
}

}  // namespace

std::optional<formclass> formclassof(const labelverdict& first, std::size_t freeletters,
                                     bool keywordfirst) {
    const std::string& form = first.ascii;
    const bool plain = isascii(first.mapped);
    if (plain && form != first.mapped) {
        return std::nullopt;
    }
    // An A-label is "xn--", the ASCII characters in their order, a hyphen where there are any,
    // then the digits that place the others. The free letters are the last of the name's
    // characters at the head, the first at the tail.
    const std::size_t basic = plain ? form.size() : asciicharacters(first.mapped);
    const std::size_t start = plain ? 0 : aceprefix.size();
    if (basic < freeletters || start + basic > form.size() ||
        (!plain && (!form.starts_with(aceprefix) || (basic > 0 && form[start + basic] != '-')))) {
        return std::nullopt;
    }
    const std::size_t at = keywordfirst ? start + basic - freeletters : start;
    if (form.compare(at, freeletters, std::string(freeletters, firstletter)) != 0) {
        return std::nullopt;
    }
    return formclass{form.substr(0, at), form.substr(at + freeletters)};
}

formsplan planforms(std::string_view keyword, std::size_t letters, bool keywordfirst,
                    const namesjudgement& judged) {
    formsplan plan;
    switch (judged.what) {
        case namesjudgement::nonames:
            plan.leftout = namecount{0, 0};
            return plan;
        case namesjudgement::toolong:
            plan.leftout = namecount{1, letters};  // every name: nothing is worked through
            return plan;
        case namesjudgement::ordinary:
            // Every name is its own form: the keyword and the letters as they are.
            plan.how = formsplan::merged;
            plan.leftout = namecount{0, 0};
            plan.freeletters = letters;
            plan.classes.push_back(keywordfirst ? formclass{std::string(keyword), ""}
                                                : formclass{"", std::string(keyword)});
            return plan;
        case namesjudgement::counted:
            break;
    }
    const labelcounts& counts = judged.counts;
    plan.leftout = counts.invalid;
    if (counts.valid && counts.valid->zero()) {
        return plan;
    }
    if (counts.classes.empty()) {
        // Counted through the Punycode decoder: the letters are Punycode's digits, and the
        // names are their own forms, after the same mapped keyword.
        plan.how = formsplan::judged;
        plan.inorder = true;
        return plan;
    }
    plan.how = formsplan::merged;
    plan.freeletters = counts.freeletters;
    for (const labelclass& c : counts.classes) {
        if (!c.verdict.valid()) {
            continue;  // no name of it is a label: it costs nothing more
        }
        std::optional<formclass> forms = formclassof(c.verdict, counts.freeletters, keywordfirst);
        if (!forms) {
            plan.how = formsplan::judged;
            plan.classes.clear();
            return plan;
        }
        plan.classes.push_back(std::move(*forms));
    }
    return plan;
}

namespace {

// The forms after an "xn--" keyword, in the listing's order, which is their byte order: the
// names the decoder leaves are judged one by one.
std::uint64_t judgedigits(std::string_view keyword, std::size_t letters, const formsink& take,
                          const betweennames& between) {
    std::optional<digitwalk> walk = startwalk(keyword, letters);
    std::uint64_t labels = 0;
    std::uint64_t sincelook = 0;
    std::string block;
    // The first forms go out at once; the blocks grow to the listing's size from there.
    std::size_t blocklimit = firstblockbytes;
    while (walk) {
        const walkstand stand = walkon(*walk, stepsbetweenlooks);
        if (stand == walkstand::finished) {
            break;
        }
        if (stand == walkstand::underway || ++sincelook == namesbetweenlooks) {
            sincelook = 0;
            between(wordsbefore(walk->word));
            if (stand == walkstand::underway) {
                continue;
            }
        }
        const labelverdict verdict = judgelabel(withletters(keyword, walk->word, true));
        if (verdict.valid()) {
            ++labels;
            block += verdict.ascii;
            block += '\n';
            if (block.size() >= blocklimit) {
                take(block);
                block.clear();
                blocklimit = std::min(2 * blocklimit, blockbytes);
            }
        }
        if (letters == 0 || !passover(*walk, letters - 1)) {
            break;
        }
    }
    if (!block.empty()) {
        take(block);
    }
    return labels;
}

}  // namespace

std::uint64_t judgeforms(std::string_view keyword, std::size_t letters, bool keywordfirst,
                         bool inorder, const formsink& take, const betweennames& between) {
    if (inorder) {
        return judgedigits(keyword, letters, take, between);
    }
    std::uint64_t labels = 0;
    std::uint64_t judged = 0;
    spilledsort sorted = startsort(spillrunbytes, [&] { between(judged); });
    std::string word(letters, firstletter);
    try {
        do {
            if (judged % namesbetweenlooks == 0) {
                between(judged);
            }
            ++judged;
            const labelverdict verdict = judgelabel(withletters(keyword, word, keywordfirst));
            if (verdict.valid()) {
                ++labels;
                addline(sorted, verdict.ascii);
            }
        } while (nextword(word.data(), word.size()));
    } catch (...) {
        closesort(sorted);
        throw;
    }
    sortedlines(sorted, take);
    return labels;
}

}  // namespace kestrune
