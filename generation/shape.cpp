// The arithmetic of a listing's shape.
#include "shape.h"

#include <algorithm>
#include <limits>

namespace kestrune {
namespace {

// Decimal digits divided by 1000, rounded down.
std::string thousandths(std::string_view digits) {
    return digits.size() <= 3 ? "0" : std::string(digits.substr(0, digits.size() - 3));
}

}  // namespace

listingshape shapeof(const slotpattern& li) {
    listingshape shape;
    for (std::size_t p = 0; p < li.size(); ++p) {
        if (li[p].size() > 1) {
            shape.letters += 1;
        } else {
            shape.keywordbytes += li[p].front().size();
        }
    }
    shape.keywordfirst = li.empty() || li[0].size() == 1;
    return shape;
}

std::string multiplyadd(std::string_view digits, std::uint64_t factor, std::uint64_t addend) {
    std::string result(digits);
    std::uint64_t carry = addend;
    for (std::size_t i = result.size(); i-- > 0;) {
        const std::uint64_t value = static_cast<std::uint64_t>(result[i] - '0') * factor + carry;
        result[i] = static_cast<char>('0' + value % 10);
        carry = value / 10;
    }
    while (carry > 0) {
        result.insert(result.begin(), static_cast<char>('0' + carry % 10));
        carry /= 10;
    }
    const std::size_t first = result.find_first_not_of('0');
    return first == std::string::npos ? "0" : result.substr(first);
}

std::string powerof26(std::size_t exponent) {
    std::string digits = "1";
    for (std::size_t e = 0; e < exponent; ++e) {
        digits = multiplyadd(digits, alphabetsize, 0);
    }
    return digits;
}

std::string decimalof(const namecount& count) {
    return multiplyadd(powerof26(count.power), count.times, 0);
}

std::optional<std::uint64_t> exactvalue(const namecount& count) {
    std::uint64_t value = count.times;
    for (std::size_t e = 0; e < count.power && value != 0; ++e) {
        if (value > std::numeric_limits<std::uint64_t>::max() / alphabetsize) {
            return std::nullopt;
        }
        value *= alphabetsize;
    }
    return value;
}

listingsize sizeoflisting(const listingshape& shape, std::size_t before) {
    if (shape.letters > exactletters) {
        return {};  // too many to write out: described as a power
    }
    // An empty name is not written.
    const std::string names = shape.namebytes() == 0 ? "0" : powerof26(shape.letters);
    // Each name's line, and a group break for every thousand names: n (L + 1) + n / 1000
    // bytes, rounded down, which is n (1000 (L + 1) + 1) / 1000 rounded down.
    const std::uint64_t pergroup = std::uint64_t{groupsize} * (shape.namebytes() + 1) + 1;
    const std::string listing = thousandths(multiplyadd(names, pergroup, 0));
    return {names, multiplyadd(listing, 1, before)};
}

writtenpart wholenames(std::uint64_t bytes, std::size_t namebytes) {
    if (namebytes == 0) {
        return {0, false};
    }
    // A group of a thousand names: 999 lines, a group break and the thousandth line.
    const std::uint64_t line = namebytes + 1;
    const std::uint64_t group = groupsize * line + 1;
    const std::uint64_t groups = bytes / group;
    const std::uint64_t rest = bytes % group;
    const std::uint64_t lines = std::min<std::uint64_t>(rest / line, groupsize - 1);
    const std::uint64_t over = rest - lines * line;
    const bool onbreak = lines == groupsize - 1 && over == 1;  // only the group break
    return {groups * groupsize + lines, over > 0 && !onbreak};
}

std::string lettersofname(std::uint64_t number, std::size_t letters) {
    // The index of the name in base 26, most significant letter first.
    std::string word(letters, firstletter);
    std::uint64_t index = number > 0 ? number - 1 : 0;
    for (std::size_t l = letters; l-- > 0 && index > 0;) {
        word[l] = static_cast<char>(firstletter + index % alphabetsize);
        index /= alphabetsize;
    }
    return word;
}

std::string withletters(std::string_view keyword, std::string_view letters, bool keywordfirst) {
    std::string name(keywordfirst ? keyword : letters);
    name += keywordfirst ? letters : keyword;
    return name;
}

}  // namespace kestrune
