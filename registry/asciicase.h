// Letters of ASCII compared and lowered without regard to the locale, as DNS names are
// (RFC 4343). Shared by the room's readers; not part of its face.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace kestrune {

inline char asciilower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string asciilowered(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), asciilower);
    return lowered;
}

inline bool sameascii(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return asciilower(x) == asciilower(y); });
}

}  // namespace kestrune
