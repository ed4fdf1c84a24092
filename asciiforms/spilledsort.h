// Lines sorted in byte order in bounded memory, as sort(1) sorts what does not fit: runs of
// at most a fixed size are sorted in memory and spilled to temporary files ($TMPDIR, or /tmp,
// unnamed from the start), then merged a few at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "mergedforms.h"

namespace kestrune {

// A temporary file could not be made, written or read; code() holds the system's reason.
struct spillfailed : std::system_error {
    using std::system_error::system_error;
};

struct spilledsort {
    std::size_t runbytes;  // the most a run holds in memory, its index of lines included
    std::string run;       // the lines of the run being gathered, a line feed each
    std::vector<std::uint64_t> starts;  // where each of its lines starts
    std::vector<int> spilled;           // the sorted runs on file, each read from its start
    // Called between every so many lines laid out, spilled or merged, so that signals are
    // acted on while a run is spilled and while the runs are merged; it may throw, which
    // leaves the temporary files closed.
    std::function<void()> between;
};

// The run size that keeps memory flat: a few MiB, as the listing's blocks.
inline constexpr std::size_t spillrunbytes = std::size_t{4} << 20;

spilledsort startsort(std::size_t runbytes = spillrunbytes, std::function<void()> between = {});
// Adds a line (with no line feed of its own).
void addline(spilledsort& s, std::string_view line);
// Every line added, in byte order (memcmp's, whatever the locale), each ending with a line
// feed, to take a block at a time; the temporary files are closed, also when it throws.
void sortedlines(spilledsort& s, const formsink& take);
// Closes the temporary files of a sort given up before sortedlines.
void closesort(spilledsort& s);

// Lines laid out, spilled or merged between two calls of between: well under a millisecond.
inline constexpr std::size_t linesbetweenlooks = 4096;

// How many runs are merged at a time; more are merged into longer runs first.
inline constexpr std::size_t mergedruns = 16;

}  // namespace kestrune
