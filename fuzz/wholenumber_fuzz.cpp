// Any bytes into the whole-number reader: it must not crash, and its verdict must agree
// with a second reading of the same rules, written as plainly as they are stated.
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "answers.h"
#include "said.h"

namespace {

bool iswhite(UChar32 c) {
    static const std::u32string white =
        U"\t\n\v\f\r \u0085\u00a0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008"
        U"\u2009\u200a\u2028\u2029\u202f\u205f\u3000";
    return white.find(static_cast<char32_t>(c)) != std::u32string::npos;
}

// The text's code points, or nothing when it is not valid UTF-8 (decoded through UTF-16,
// not the way the reader steps through it).
std::optional<std::vector<UChar32>> codepoints(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t units = 0;
    u_strFromUTF8(nullptr, 0, &units, text.data(), static_cast<std::int32_t>(text.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        return std::nullopt;
    }
    std::u16string wide(static_cast<std::size_t>(units), u'\0');
    status = U_ZERO_ERROR;
    u_strFromUTF8(wide.data(), units, nullptr, text.data(), static_cast<std::int32_t>(text.size()),
                  &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    std::vector<UChar32> points;
    for (std::int32_t i = 0; i < units;) {
        UChar32 c = 0;
        U16_NEXT(wide.data(), i, units, c);
        points.push_back(c);
    }
    return points;
}

// Trim the white space, take off one sign, split at underscores: every part must be a
// non-empty run of decimal digits.
std::optional<kestrune::wholenumber> plainreading(const std::string& text) {
    const auto points = codepoints(text);
    if (!points) {
        return std::nullopt;
    }
    std::size_t begin = 0;
    std::size_t end = points->size();
    while (begin < end && iswhite((*points)[begin])) {
        ++begin;
    }
    while (end > begin && iswhite((*points)[end - 1])) {
        --end;
    }
    kestrune::wholenumber number;
    bool minus = false;
    if (begin < end && ((*points)[begin] == '+' || (*points)[begin] == '-')) {
        minus = (*points)[begin] == '-';
        ++begin;
    }
    std::vector<std::vector<UChar32>> parts(1);
    for (std::size_t i = begin; i < end; ++i) {
        if ((*points)[i] == '_') {
            parts.emplace_back();
        } else {
            parts.back().push_back((*points)[i]);
        }
    }
    for (const auto& part : parts) {
        if (part.empty()) {
            return std::nullopt;
        }
        for (const UChar32 c : part) {
            if (u_charType(c) != U_DECIMAL_DIGIT_NUMBER) {
                return std::nullopt;
            }
            number.digits += static_cast<char>('0' + u_charDigitValue(c));
        }
    }
    number.digits.erase(0, number.digits.find_first_not_of('0'));
    number.negative = minus && !number.digits.empty();
    return number;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto verdict = kestrune::readwholenumber(text);
    const auto plain = plainreading(text);
    if (verdict.has_value() != plain.has_value()) {
        std::abort();
    }
    if (verdict && (verdict->negative != plain->negative || verdict->digits != plain->digits)) {
        std::abort();
    }
    (void)kestrune::quoteanswer(text);
    return 0;
}
