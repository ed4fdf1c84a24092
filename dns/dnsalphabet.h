// The characters DNS itself gives a meaning to, as the RFCs define them: the letters, digits
// and hyphen of host names (RFC 5890 and RFC 5892) and the digits and parameters of Punycode
// (RFC 3492). They are DNS's own: the letters a listing is made of (domainword.h) are another
// matter, and a change to the listing leaves these as they are.
#pragma once

#include <unicode/umachine.h>

#include <cstdint>
#include <optional>

namespace kestrune {

// RFC 5890 section 2.3.1: an LDH label is made of the ASCII letters, the digits and the
// hyphen. IDNA 2008 takes the letters in their small forms only (RFC 5892 section 2.5, rule E:
// U+002D, U+0030..U+0039, U+0061..U+007A); a capital is mapped to its small letter first.
inline constexpr UChar32 ldhfirstletter = 0x61;  // "a"
inline constexpr UChar32 ldhlastletter = 0x7a;   // "z"
inline constexpr UChar32 ldhfirstdigit = 0x30;   // "0"
inline constexpr UChar32 ldhlastdigit = 0x39;    // "9"
inline constexpr UChar32 ldhhyphen = 0x2d;       // "-"

// The small letters and the digits of LDH labels: the characters that map to themselves, join
// nothing, are left-to-right or European digits, and are basic code points of Punycode.
constexpr bool isldhletterdigit(UChar32 c) {
    return (c >= ldhfirstletter && c <= ldhlastletter) || (c >= ldhfirstdigit && c <= ldhlastdigit);
}
constexpr bool isldh(UChar32 c) { return isldhletterdigit(c) || c == ldhhyphen; }

// RFC 3492 section 5: the parameters of Punycode for IDNA.
inline constexpr std::uint32_t punycodebase = 36;
inline constexpr std::uint32_t punycodetmin = 1;
inline constexpr std::uint32_t punycodetmax = 26;
inline constexpr std::uint32_t punycodeskew = 38;
inline constexpr std::uint32_t punycodedamp = 700;
inline constexpr std::uint32_t punycodeinitialbias = 72;
inline constexpr std::uint32_t punycodeinitialn = 0x80;
// The last of them ends the basic code points, when there are any.
inline constexpr char punycodedelimiter = '-';

// RFC 3492 section 5: the value of a Punycode digit, 0 to 25 for "a" to "z" (or "A" to "Z":
// a decoder takes both) and 26 to 35 for "0" to "9"; none for any other character.
constexpr std::optional<unsigned> punycodedigit(char c) {
    constexpr unsigned letters = 26;
    if (c >= 'a' && c <= 'z') {
        return static_cast<unsigned>(c - 'a');
    }
    if (c >= 'A' && c <= 'Z') {
        return static_cast<unsigned>(c - 'A');
    }
    if (c >= '0' && c <= '9') {
        return letters + static_cast<unsigned>(c - '0');
    }
    return std::nullopt;
}

}  // namespace kestrune
