// The ASCII forms of a listing's labels, by classes or name by name.
#include "forms.h"

#include <algorithm>

#include "spilledsort.h"

namespace kestrune {
namespace {

constexpr std::string_view aceprefix = "xn--";

// Names judged between two looks at the signals' flags: a few milliseconds of ICU.
constexpr std::uint64_t namesbetweenlooks = 4096;

bool isascii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::size_t asciicharacters(std::string_view text) {
    return static_cast<std::size_t>(
        std::ranges::count_if(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
}

// Moves the letters to the next word in the listing's order; false after the last.
bool nextname(std::string& letters) {
    for (std::size_t i = letters.size(); i > 0; --i) {
        if (letters[i - 1] != lastletter) {
            ++letters[i - 1];
            return true;
        }
        letters[i - 1] = firstletter;
    }
    return false;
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

std::uint64_t judgeforms(std::string_view keyword, std::size_t letters, bool keywordfirst,
                         bool inorder, const formsink& take, const std::function<void()>& between) {
    std::uint64_t labels = 0;
    std::uint64_t judged = 0;
    spilledsort sorted = startsort();
    std::string block;
    std::string word(letters, firstletter);
    do {
        if (++judged % namesbetweenlooks == 0) {
            between();
        }
        const labelverdict verdict = judgelabel(withletters(keyword, word, keywordfirst));
        if (!verdict.valid()) {
            continue;
        }
        ++labels;
        if (!inorder) {
            addline(sorted, verdict.ascii);
            continue;
        }
        block += verdict.ascii;
        block += '\n';
        if (block.size() >= blockbytes) {
            take(block);
            block.clear();
        }
    } while (nextname(word));
    if (inorder) {
        if (!block.empty()) {
            take(block);
        }
    } else {
        sortedlines(sorted, take);
    }
    return labels;
}

}  // namespace kestrune
