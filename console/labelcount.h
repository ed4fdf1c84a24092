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
#include <string>
#include <string_view>

#include "labelrules.h"

namespace kestrune {

struct labelcounts {
    std::string valid;    // how many names are labels, in decimal digits
    std::string invalid;  // how many are not
    // The first name of the listing that is a label and the first that is not, with what
    // is said of them; empty when there is none.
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
};

labelcounts countlabels(std::string_view keyword, std::size_t letters, bool keywordfirst);

}  // namespace kestrune
