// Name generation: the slot pattern and the listing of every candidate name it allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "descriptors.h"

namespace kestrune {

// A signed whole number of any size: its sign and its decimal digits, most significant
// first, with no leading zeros. Zero has no digits and is never negative.
struct wholenumber {
    bool negative = false;
    std::string digits;
};

// The alphabet of the letter slots, "a" to "z" in this order.
inline constexpr char firstletter = 'a';
inline constexpr char lastletter = 'z';
inline constexpr std::size_t alphabetsize = lastletter - firstletter + 1;

// One character of a name, as its UTF-8 bytes (or a byte that is not valid UTF-8).
using alternative = std::string;
// The characters that may stand at one position of a name, in enumeration order.
using slot = std::vector<alternative>;

// The positions of a candidate name, first to last, each referring to its slot by its index.
// The alphabet is held once and serves every letter, so that a letter costs one index however
// many letters the pattern has; each character of the keyword has a slot of its own.
struct slotpattern {
    std::vector<slot> slots;             // getdomainword: the alphabet, then the keyword
    std::vector<std::size_t> positions;  // for each position of a name, its slot

    [[nodiscard]] std::size_t size() const { return positions.size(); }
    [[nodiscard]] bool empty() const { return positions.empty(); }
    // The alternatives at position p.
    [[nodiscard]] const slot& operator[](std::size_t p) const { return slots[positions[p]]; }
};

// A pattern with the given slot at each position, each held by itself.
slotpattern patternof(const std::vector<slot>& positions);

// Names in a listing are grouped; an empty line comes before every thousandth name.
inline constexpr unsigned groupsize = 1000;

// The most the listing keeps of its output in memory at once, unless one name is longer.
inline constexpr std::size_t blockbytes = std::size_t{2} << 20;

// What the listing keeps for each position of the pattern: its column and its odometer
// digit, and its byte in the name being written.
inline constexpr std::size_t listingbytesperposition = 2 * sizeof(std::size_t) + 1;
// What a letter of the pattern costs in all: its index in the pattern, and what the listing
// keeps for it.
inline constexpr std::size_t letterbytes = sizeof(std::size_t) + listingbytesperposition;

// The most memory this process can ever hold: the machine's memory and swap, or less where
// an address-space or data-size limit is set.
std::uint64_t memoryceiling();

// The number of letter slots asked for. Throws std::bad_alloc when a pattern with that many
// letters and a keyword of keycharacters characters could never be held in room bytes, so
// that nothing is allocated in vain.
std::size_t lettercount(const wholenumber& nums, std::size_t keycharacters, std::uint64_t room);

// The slot pattern for a keyword with a number of letters at its head (flag 0) or its
// tail (flag 1); any other flag gives the keyword alone. Throws std::bad_alloc when the
// pattern and its listing can never fit in this machine's memory, before allocating them.
slotpattern getdomainword(std::string_view key, const wholenumber& nums, const wholenumber& flag);

// Writes every name the pattern allows to standard output, in odometer order, one per
// line, with a group break before every name whose running number is a multiple of the
// group size. On a terminal each line goes out by itself; elsewhere output goes in blocks.
// Throws writefailed when a write fails, and interruption once an ending signal has come
// (signals.h).
void listdomainwords(const slotpattern& li);
// The same, to the given output, in blocks of at most blocklimit bytes where names are
// shorter.
void listdomainwords(const slotpattern& li, const output& out, std::size_t blocklimit = blockbytes);

}  // namespace kestrune
