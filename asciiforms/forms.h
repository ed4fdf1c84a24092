// How kestrune-ascii makes the ASCII forms of a listing's labels: the classes' streams merged
// where each class's forms have one shape, otherwise every name judged alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "labelcount.h"
#include "mergedforms.h"
#include "shape.h"

namespace kestrune {

struct formsplan {
    enum kind : std::uint8_t {
        nothing,  // no name is a label
        merged,   // the streams of the classes: classes and freeletters
        judged,   // every name judged alone
    } how = nothing;
    std::vector<formclass> classes;
    std::size_t freeletters = 0;
    // For judged: the forms come in byte order as the names come in the listing's (the
    // keyword maps to "xn--" and more at the head, and the letters follow it as they are),
    // so they need no sort.
    bool inorder = false;
    // The names that are no label, where they are known before the forms are made.
    std::optional<namecount> leftout;
};

formsplan planforms(std::string_view keyword, std::size_t letters, bool keywordfirst,
                    const namesjudgement& judged);

// The fixed texts of a class's forms, read off the form of its first name: the free letters
// stand in the name as they stand in the form, among the ASCII characters the mapping left as
// they were, since they change nothing around them and Punycode's digits depend only on where
// the other characters stand. None when the form does not have them where they must stand.
std::optional<formclass> formclassof(const labelverdict& first, std::size_t freeletters,
                                     bool keywordfirst);

// Called between every so many names judged or passed over (and lines sorted), so that
// signals are acted on, with how many names of the listing lie behind: judged, or passed over
// unjudged; the most 64 bits hold past that.
using betweennames = std::function<void(std::uint64_t passed)>;

// Judges every name of the listing alone and hands the forms of the labels, in byte order, to
// take: as they come when inorder (the letters after an "xn--" keyword, where the names below
// a letter that the Punycode decoder refuses are passed over unjudged), otherwise through a
// sort in bounded memory. Returns how many names are labels.
std::uint64_t judgeforms(std::string_view keyword, std::size_t letters, bool keywordfirst,
                         bool inorder, const formsink& take, const betweennames& between);

}  // namespace kestrune
