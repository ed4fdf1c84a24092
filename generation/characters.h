// Stepping through UTF-8 text one character at a time.
#pragma once

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// The first character of a text: its code point (negative when the bytes are not valid
// UTF-8) and how many bytes it takes. An ill-formed sequence counts as one character.
struct character {
    UChar32 codepoint;
    std::size_t length;
};

inline character firstcharacter(std::string_view text) {
    // ICU indexes with 32-bit integers; a window of one character's longest encoding keeps
    // texts of any length within reach.
    constexpr std::size_t longest = 4;
    const auto window = static_cast<std::int32_t>(std::min(text.size(), longest));
    std::int32_t length = 0;
    UChar32 codepoint = 0;
    const char* const bytes = text.data();
    U8_NEXT(bytes, length, window, codepoint);
    return character{codepoint, static_cast<std::size_t>(length)};
}

// The code points of a text, an ill-formed sequence as U+FFFD.
inline std::vector<UChar32> codepoints(std::string_view text) {
    std::vector<UChar32> points;
    while (!text.empty()) {
        const character c = firstcharacter(text);
        points.push_back(c.codepoint < 0 ? 0xfffd : c.codepoint);
        text.remove_prefix(c.length);
    }
    return points;
}

// The UTF-8 of a code point.
inline std::string utf8of(UChar32 codepoint) {
    std::string text(static_cast<std::size_t>(U8_LENGTH(codepoint)), '\0');
    std::int32_t at = 0;
    char* const bytes = text.data();
    U8_APPEND_UNSAFE(bytes, at, codepoint);
    return text;
}

}  // namespace kestrune
