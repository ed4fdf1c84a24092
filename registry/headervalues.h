// The small values HTTP header fields carry, read as RFC 9110 and 9111 define them: shared by
// the room's readers; not part of its face.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrune {

// Where a count of seconds overflows, it is taken as this (RFC 9111 section 1.2.2).
inline constexpr std::int64_t largestdelta = 2147483648;

// A field's value without the spaces and tabs around it.
std::string_view trimmed(std::string_view value);

// delta-seconds, one or more digits and nothing else; nothing where it is not that.
std::optional<std::chrono::seconds> deltaseconds(std::string_view value);

}  // namespace kestrune
