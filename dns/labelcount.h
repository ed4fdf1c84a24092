// How many names of a listing a registry takes as labels, worked out without listing them.
//
// A name is the keyword with letters "a" to "z" before or after it, and the letters are
// lower-case ASCII: they are mapped to themselves, they join no character of the keyword in
// its normal form, they are left-to-right and non-joining, and they are basic code points of
// Punycode. So whether a name is a label depends on the keyword and on a few letters beside
// it only: the first letter after the keyword (a middle dot wants an "l" on each side), the
// last letter before it (a combining mark at the keyword's start joins that letter), and for
// at most two letters before the keyword all of them (they may make "xn--" with its
// hyphens). A keyword that maps to one beginning "xn--" at the head is the exception: every
// letter is a digit of its Punycode, and the names are followed through the decoder's states.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "labelrules.h"
#include "shape.h"

namespace kestrune {

// One class of a listing's names: those with the same letters where the letters can matter.
// Every name of a class is a label or none is; the class is judged by its first name in the
// listing, whose letters and verdict these are.
struct labelclass {
    std::string letters;
    labelverdict verdict;
};

struct labelcounts {
    // How many names are labels and how many are not; none when they are not counted (an
    // "xn--" keyword with too many letters to follow through the decoder).
    std::optional<namecount> valid;
    std::optional<namecount> invalid;
    // The first name of the listing that is a label and the first that is not, with their
    // verdicts; empty when there is none.
    std::string firstvalid;
    labelverdict firstvalidverdict;
    std::string firstinvalid;
    labelverdict firstinvalidverdict;
    std::uint32_t everyfault = 0;  // the faults every name that is no label has
    bool uts46takesall = false;    // UTS #46 alone would take every name that is no label
    std::string first;             // the listing's first and last names
    labelverdict firstverdict;
    std::string last;
    labelverdict lastverdict;
    std::size_t fewestbytes = 0;  // the shortest and longest ASCII forms of the labels
    std::size_t mostbytes = 0;
    // The classes the names were counted by, in the listing's order, and how many letters of
    // a name the class leaves free: the letters away from the keyword (all of them for names
    // too long for ICU, none where each name is a class of its own). Empty where the names
    // went through the Punycode decoder instead.
    std::vector<labelclass> classes;
    std::size_t freeletters = 0;
};

labelcounts countlabels(std::string_view keyword, std::size_t letters, bool keywordfirst);

// The names longer than this are not worked through: their ASCII form is far beyond 63 bytes.
inline constexpr std::size_t longestcheckedname = std::size_t{1} << 20;

// What is known of all the names of a listing as labels.
struct namesjudgement {
    enum kind : std::uint8_t {
        nonames,   // the listing has no name
        ordinary,  // every name is an LDH label of at most 63 bytes, known without ICU
        toolong,   // every name is over longestcheckedname bytes: not worked through
        counted,   // worked through: see counts
    } what = nonames;
    std::size_t namebytes = 0;  // every name's length
    bool capitals = false;      // the keyword has characters the mapping makes small letters
    labelcounts counts;         // for counted
};

namesjudgement judgenames(std::string_view keyword, std::size_t letters, bool keywordfirst);

}  // namespace kestrune
