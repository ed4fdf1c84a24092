// Name generation: the slot pattern and the listing of every candidate name it allows.
#pragma once

#include <csignal>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kestrune {

// A signed whole number of any size: its sign and its decimal digits, most significant
// first, with no leading zeros. Zero has no digits and is never negative.
struct wholenumber {
    bool negative = false;
    std::string digits;
};

// One character of a name, as its UTF-8 bytes (or a byte that is not valid UTF-8).
using alternative = std::string;
// The characters that may stand at one position of a name, in enumeration order.
using slot = std::vector<alternative>;
// The positions of a candidate name, first to last.
using slotpattern = std::vector<slot>;

// Names in a listing are grouped; an empty line comes before every thousandth name.
inline constexpr unsigned groupsize = 1000;

// The most the listing keeps of its output in memory at once, unless one name is longer.
inline constexpr std::size_t blockbytes = std::size_t{2} << 20;

// The slot pattern for a keyword with a number of letters at its head (flag 0) or its
// tail (flag 1); any other flag gives the keyword alone. Throws std::bad_alloc when the
// pattern can never fit in this machine's memory, before trying to allocate it.
slotpattern getdomainword(std::string_view key, const wholenumber& nums, const wholenumber& flag);

// Writes every name the pattern allows to standard output, in odometer order, one per
// line, with a group break before every name whose running number is a multiple of the
// group size. On a terminal each line goes out by itself; elsewhere output goes in blocks.
// Throws writefailed when a write fails and interruption once interrupted is set.
void listdomainwords(const slotpattern& li);
// The same, written to the given file descriptor, in blocks of at most blocklimit bytes
// where names are shorter.
void listdomainwords(const slotpattern& li, int fd, std::size_t blocklimit = blockbytes);

// A write to the output failed; code() holds the system's reason.
struct writefailed : std::system_error {
    using std::system_error::system_error;
};

// The run was interrupted. The listing stops on a whole line.
struct interruption : std::exception {
    [[nodiscard]] const char* what() const noexcept override { return "interrupted"; }
};

// Set from a signal handler to make the listing stop after the line it is writing.
extern volatile std::sig_atomic_t interrupted;

// Writes all of text to fd, retrying short writes. Throws writefailed.
void writeall(int fd, std::string_view text);

}  // namespace kestrune
