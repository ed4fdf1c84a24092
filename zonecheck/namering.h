// The names between the first undecided one and the last read, in input order: a ring of a
// fixed size, so that memory stays flat whatever the input, and the decided names at its head
// written as lines, as soon as they are decided.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "linereader.h"
#include "zonequestion.h"

namespace kestrune {

// Enough for the names of a second at full speed, so that one slow name does not stall the
// rest for a second.
inline constexpr std::size_t ringcapacity = std::size_t{1} << 17;

enum class namestage : std::uint8_t { waiting, asking, decided };
// What the registry said of a name the zone lacks, where it was asked.
enum class registrysays : std::uint8_t { none, registered, free };

struct nameslot {
    std::array<char, longestlabel> label{};
    std::uint8_t length = 0;
    namestage stage = namestage::waiting;
    verdict result = verdict::unknown;
    std::uint8_t doubts = 0;   // answers that decided nothing
    std::uint8_t losses = 0;   // timeouts while its server answered others
    std::uint16_t server = 0;  // the server last asked
    bool overtcp = false;      // to be asked over TCP of that server
    bool asked = false;        // asked before
    registrysays registry = registrysays::none;
    [[nodiscard]] std::string_view text() const { return {label.data(), length}; }
};

struct namering {
    std::vector<nameslot> slots = std::vector<nameslot>(ringcapacity);
    std::uint64_t head = 0;  // the first name not yet written
    std::uint64_t tail = 0;  // one past the last name read
};

[[nodiscard]] inline bool ringfull(const namering& r) { return r.tail - r.head >= ringcapacity; }
[[nodiscard]] inline std::uint32_t slotindex(std::uint64_t number) {
    return static_cast<std::uint32_t>(number % ringcapacity);
}
// Puts a name at the ring's tail; returns its slot.
std::uint32_t admit(namering& r, std::string_view label);
// How the lines are written: every name and its verdict, or only the names not in the zone (or,
// where the registry was asked, the names it says are free). The registry's status values of
// a registered name, by its slot, follow its verdict where every name is written.
struct lineform {
    bool all = false;
    bool registry = false;
    const std::unordered_map<std::uint32_t, std::string>* statuses = nullptr;
};
// The decided names at the head, taken off the ring, as the lines written for them.
void collectdecided(namering& r, const lineform& form, std::string& lines);

}  // namespace kestrune
