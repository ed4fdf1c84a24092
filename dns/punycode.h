// Punycode decoding (RFC 3492) one digit at a time, so that the labels that begin "xn--" can
// be followed through the decoder's states while letters are added. ICU decodes whole labels
// but shows no state, and no decoded text when the result is not a valid label.
#pragma once

#include <unicode/umachine.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dnsalphabet.h"

namespace kestrune {

// Where the decoder stands between two digits.
struct punycodestate {
    std::uint32_t n = punycodeinitialn;        // the code point the next insertion starts from
    std::uint32_t i = 0;                       // where it goes, and how far past
    std::uint32_t bias = punycodeinitialbias;  //
    std::uint32_t out = 0;                     // code points in the output so far
    std::uint32_t oldi = 0;          // i when the variable-length integer being read began
    std::uint32_t w = 1;             // the weight of its next digit
    std::uint32_t k = punycodebase;  // the position of its next digit, in steps of the base
    bool reading = false;            // a variable-length integer is begun and not ended
};

// What one digit did: nothing yet, an insertion, or an end to the decoding.
struct punycodestep {
    enum kind : std::uint8_t { more, inserted, failed } what = more;
    UChar32 codepoint = 0;    // inserted
    std::uint32_t where = 0;  // at this index of the output
};

// A digit's value is punycodedigit's (dnsalphabet.h).
punycodestep decodedigit(punycodestate& state, unsigned digit);

// The two parts of what follows "xn--": the code points before the last hyphen, copied as
// they are, and the digits after it. With no hyphen, or one at the very start, all of it is
// digits (a hyphen there is no digit, and the decoding fails).
struct punycodeparts {
    std::string_view basic;
    std::string_view digits;
};
punycodeparts splitpunycode(std::string_view encoded);

// The code points "xn--" + `encoded` stands for, with ASCII in the part before the last
// hyphen; none when it is no Punycode (a character not allowed, an integer left unended, a
// number too large, a code point that is none).
std::optional<std::vector<UChar32>> decodepunycode(std::string_view encoded);

}  // namespace kestrune
