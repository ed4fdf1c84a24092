// Building the slot pattern from the dialogue's answers.
#include <sys/resource.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>

#include "characters.h"
#include "domainword.h"

namespace kestrune {
namespace {

bool iszero(const wholenumber& n) { return n.digits.empty(); }

bool isone(const wholenumber& n) { return !n.negative && n.digits == "1"; }

// What a keyword character costs: its own slot of one alternative, and its position.
constexpr std::uint64_t keycharactercost = sizeof(slot) + sizeof(alternative) + letterbytes;

// One slot per character of the keyword, after the alphabet; a byte sequence that is not
// valid UTF-8 keeps its bytes together in a slot of its own, so the keyword stands unchanged
// in every name.
void addkeyword(slotpattern& li, std::string_view key) {
    while (!key.empty()) {
        const std::size_t length = firstcharacter(key).length;
        li.positions.push_back(li.slots.size());
        li.slots.push_back(slot{alternative(key.substr(0, length))});
        key.remove_prefix(length);
    }
}

}  // namespace

std::uint64_t memoryceiling() {
    std::uint64_t ceiling = std::numeric_limits<std::uint64_t>::max();
    struct sysinfo info {};
    if (sysinfo(&info) == 0) {
        ceiling = (std::uint64_t{info.totalram} + info.totalswap) * info.mem_unit;
    }
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit limit{};
        if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
            ceiling = std::min<std::uint64_t>(ceiling, limit.rlim_cur);
        }
    }
    return ceiling;
}

std::size_t lettercount(const wholenumber& nums, std::size_t keycharacters, std::uint64_t room) {
    if (nums.negative || iszero(nums)) {
        return 0;
    }
    constexpr std::size_t maxdigits = std::numeric_limits<std::uint64_t>::digits10;
    if (nums.digits.size() > maxdigits) {
        throw std::bad_alloc();
    }
    std::uint64_t count = 0;
    for (const char digit : nums.digits) {
        count = count * 10 + static_cast<std::uint64_t>(digit - '0');
    }
    const std::uint64_t keycost = keycharacters * keycharactercost;
    if (keycost > room || count > (room - keycost) / letterbytes) {
        throw std::bad_alloc();
    }
    return static_cast<std::size_t>(count);
}

slotpattern getdomainword(std::string_view key, const wholenumber& nums, const wholenumber& flag) {
    slot baseword;
    for (char letter = firstletter; letter <= lastletter; ++letter) {
        baseword.emplace_back(1, letter);
    }
    slotpattern li{{std::move(baseword)}, {}};
    constexpr std::size_t letterslot = 0;
    addkeyword(li, key);
    if (!iszero(flag) && !isone(flag)) {
        return li;
    }
    const std::size_t count = lettercount(nums, li.size(), memoryceiling());
    const auto where = iszero(flag) ? li.positions.end() : li.positions.begin();
    li.positions.insert(where, count, letterslot);
    return li;
}

slotpattern patternof(const std::vector<slot>& positions) {
    slotpattern li{positions, {}};
    for (std::size_t p = 0; p < positions.size(); ++p) {
        li.positions.push_back(p);
    }
    return li;
}

}  // namespace kestrune
