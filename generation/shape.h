// The arithmetic of a listing's shape, worked out from its pattern and never by listing it:
// how many names and bytes it holds, how many names the first bytes of it hold whole, and
// the name at a running number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domainword.h"

namespace kestrune {

// The shape of every name of a listing: the keyword's bytes, and the letters "a" to "z"
// before or after it.
struct listingshape {
    std::size_t keywordbytes = 0;
    std::size_t letters = 0;
    bool keywordfirst = true;  // the keyword stands before the letters

    [[nodiscard]] std::size_t namebytes() const { return keywordbytes + letters; }
};

listingshape shapeof(const slotpattern& li);

// The exact size of a listing in decimal digits: its names, and the bytes of its output
// (`before` bytes ahead of the names, every name's line and the group breaks), as `wc -c`
// counts them. Both are empty for a listing too long to work out (more than exactletters
// letters).
struct listingsize {
    std::string names;
    std::string bytes;
};
inline constexpr std::size_t exactletters = 200;
listingsize sizeoflisting(const listingshape& shape, std::size_t before);

// How many names of a listing the first `bytes` bytes of its names hold whole, and whether
// they stop in the middle of a line.
struct writtenpart {
    std::uint64_t names;
    bool cut;
};
writtenpart wholenames(std::uint64_t bytes, std::size_t namebytes);

// The letters of the name with the given running number (1 for the first).
std::string lettersofname(std::uint64_t number, std::size_t letters);
// The name of those letters with the keyword before or after them.
std::string withletters(std::string_view keyword, std::string_view letters, bool keywordfirst);

// Decimal digits times a small factor, plus a small addend, in decimal digits.
std::string multiplyadd(std::string_view digits, std::uint64_t factor, std::uint64_t addend);

// 26 to a power, in decimal digits.
std::string powerof26(std::size_t exponent);

// A number of a listing's names: a whole number times 26 to a power, as every count over the
// letters of a listing is (the letters that do not matter multiply it by 26 each).
struct namecount {
    std::uint64_t times = 0;
    std::size_t power = 0;

    [[nodiscard]] bool zero() const { return times == 0; }
};
// Its decimal digits.
std::string decimalof(const namecount& count);
// Its value, where 64 bits hold it.
std::optional<std::uint64_t> exactvalue(const namecount& count);

}  // namespace kestrune
