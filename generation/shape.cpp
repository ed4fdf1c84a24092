// The arithmetic of a listing's shape.
#include "shape.h"

#include <algorithm>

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

listingsize sizeoflisting(const listingshape& shape, std::size_t before) {
    if (shape.letters > exactletters) {
        return {};  // too many to write out: described as a power
    }
    std::string names = shape.namebytes() == 0 ? "0" : "1";  // an empty name is not written
    for (std::size_t l = 0; l < shape.letters; ++l) {
        names = multiplyadd(names, alphabetsize, 0);
    }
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

}  // namespace kestrune
