// What a registry makes of one label: UTS #46's mapping through ICU, then the rules of
// IDNA 2008 (RFC 5890 to 5893) that registries of .com, .net, .cn and most others apply on
// top of it. Pure functions over text: nothing is looked up. The answers are plain data: the
// faults, the code points they are about and the forms of the label; saying them to a person
// is left to whoever shows them.
#pragma once

#include <unicode/umachine.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dnsalphabet.h"

namespace kestrune {

// Why a name cannot be a label, in the order they are told: its shape first (a dot, a
// character no host name holds, the hyphens), then its length, then what its characters are.
enum class labelfault : std::uint8_t {
    dot,             // a dot splits it into several labels
    hostcharacter,   // a character no host name holds, under UTS #46 with the STD3 rules
    leadinghyphen,   //
    trailinghyphen,  //
    hyphens34,       // "--" third and fourth, kept for "xn--" labels
    toolong,         // an ASCII form over 63 bytes
    badalabel,       // begins "xn--" but is no A-label (see alabelfault)
    leadingmark,     // begins with a combining mark
    disallowed,      // a character IDNA 2008 disallows, though UTS #46 maps it through
    unassigned,      // a code point not yet assigned
    contextj,        // a zero-width joiner or non-joiner out of place
    contexto,        // a character whose neighbours are not the ones it needs
    bidi,            // right-to-left text mixed with other text against the bidi rule
    count
};
inline constexpr std::size_t labelfaults = static_cast<std::size_t>(labelfault::count);

// A set of faults holds a bit for each.
constexpr std::uint32_t faultbit(labelfault f) {
    return std::uint32_t{1} << static_cast<unsigned>(f);
}
// The first fault of a set in the order they are told; labelfault::count for none.
constexpr labelfault firstfault(std::uint32_t faults) {
    for (std::size_t f = 0; f < labelfaults; ++f) {
        if ((faults & faultbit(static_cast<labelfault>(f))) != 0) {
            return static_cast<labelfault>(f);
        }
    }
    return labelfault::count;
}

// A fault that is about no character.
inline constexpr UChar32 nocodepoint = -1;

// Why a label that begins "xn--" is no A-label.
enum class alabelfault : std::uint8_t {
    none,
    undecodable,  // no Punycode, or Punycode of nothing
    asciionly,    // it decodes to ASCII only
    character,    // it decodes to a character a label cannot hold
    notnormal,    // it decodes to a text not in its normal form (NFC)
    rules,        // it decodes to a label that breaks a rule (see `decodedfault`)
    roundtrip,    // it decodes, but the decoded label's A-label is another one
};

// Which rule of RFC 5893 section 2 (the bidi rule) a label breaks, the first in the RFC's
// order.
enum class bidirule : std::uint8_t {
    none,
    first,         // 1: it begins with neither a left-to-right nor a right-to-left letter
    rtlcharacter,  // 2: a right-to-left label holds a character it may not hold
    rtlend,        // 3: a right-to-left label ends with a character it may not end with
    digits,        // 4: a right-to-left label mixes European and Arabic-Indic digits
    ltrcharacter,  // 5: a left-to-right label holds a right-to-left character
    ltrend,        // 6: a left-to-right label ends with a character it may not end with
};

constexpr std::array<UChar32, labelfaults> noneabout() {
    std::array<UChar32, labelfaults> none{};
    none.fill(nocodepoint);
    return none;
}

struct labelverdict {
    std::uint32_t faults = 0;  // a faultbit for each labelfault
    // The code point each fault is about, where it is about one; nocodepoint otherwise. For
    // labelfault::badalabel, the one of the decoded label that makes it no A-label.
    std::array<UChar32, labelfaults> about = noneabout();
    // For labelfault::hostcharacter, that character as the label holds it: bytes that are no
    // UTF-8 (about is U+FFFD for them, as ICU reads them) are kept as they are.
    std::string hostbytes;
    std::string mapped;          // the label as UTS #46 maps it
    std::string decoded;         // what it stands for, when it is an A-label that decodes
    std::string ascii;           // its ASCII form, the one a registry takes; empty when it has none
    std::size_t asciibytes = 0;  // the ASCII form's length, also when it is too long
    bool atleast = false;        // asciibytes is only a least length: too long to work out
    bool uts46takes = false;     // UTS #46 alone (no CONTEXTO, no IDNA 2008 property) takes it
    alabelfault alabel = alabelfault::none;
    // For alabelfault::rules, the rule; for alabelfault::character, labelfault::unassigned
    // where the character is a code point not yet assigned.
    labelfault decodedfault = labelfault::count;
    bidirule bidi = bidirule::none;  // for labelfault::bidi, here or in the decoded label
    std::string reencoded;  // for alabelfault::roundtrip: the A-label the decoded label makes

    [[nodiscard]] bool valid() const { return faults == 0; }
    [[nodiscard]] bool has(labelfault f) const { return (faults & faultbit(f)) != 0; }
    [[nodiscard]] UChar32 codepointof(labelfault f) const {
        return about[static_cast<std::size_t>(f)];
    }
};

labelverdict judgelabel(std::string_view label);

// The first rule of the bidi rule that a label breaks (its code points, as UTS #46 maps
// them), read as a label of a domain name that holds right-to-left text, with the code point
// it is about. ICU asks it of a label only when the label itself holds right-to-left text.
struct bidibreak {
    bidirule rule = bidirule::none;
    UChar32 about = nocodepoint;
};
bidibreak bidibroken(const std::vector<UChar32>& points);

// ICU reports an A-label longer than this many code points as too long to work on; past it the
// ASCII form's length is bounded from below instead (labelverdict::atleast).
inline constexpr std::size_t longestforicu = 1000;

// The label as UTS #46 maps it (case folded, width and compatibility forms, NFC), before any
// rule is applied.
std::string mappedlabel(std::string_view label);
// Whether UTS #46 with the STD3 rules lets the character stand in a label, mapped or not.
bool hostcanhold(UChar32 c);
// Whether a text decoded from an A-label is a U-label that a registry takes, its length
// aside: nothing maps it to anything else, it is not ASCII only, and it breaks no rule.
bool takesdecoded(std::string_view ulabel);

// IDNA 2008's derived property of a code point (RFC 5892 section 2), worked out from the
// Unicode properties ICU holds.
enum class derivedproperty : std::uint8_t { pvalid, contextj, contexto, disallowed, unassigned };
derivedproperty derivedpropertyof(UChar32 c);

}  // namespace kestrune
