// What the person at the terminal is told: the quoting of answers, numbers as people read
// them, and the size, progress and end lines of a listing. Pure text over plain data: nothing
// here looks at a terminal, a clock or a signal (see terminal.h for when it is drawn).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "domainword.h"

namespace kestrune {

// The text in double quotes, with quotes, backslashes, bytes that are not valid UTF-8 and
// every character a terminal would not show as a visible glyph (controls, format and
// direction marks, separators, private-use and unassigned code points) escaped, so that it
// shows in full and cannot drive or reorder the terminal it is shown on.
std::string quoteanswer(std::string_view text);

// Numbers as a person reads them.
// Decimal digits with thousands separators: "3398382451" gives "3,398,382,451".
std::string groupthousands(std::string_view digits);
// A size in bytes, given in decimal digits, with one decimal in the largest unit that keeps
// it at or above 1: "3398382451" gives "3.4 GB".
std::string readablebytes(std::string_view digits);
std::string readablebytes(double bytes);
// A time still to come: "0:07", "12:34", "1:02:03"; days from a hundred hours, years from a
// thousand days, and past a million years only that it is longer.
std::string readableduration(double seconds);
// A time taken: "0.3 秒" under a minute, then as readableduration.
std::string readabletime(double seconds);
// How many columns the text takes on a terminal: East Asian wide characters take two.
std::size_t columns(std::string_view text);

// A line that stays on the terminal, as a list of fields (see laidout).
using fields = std::vector<std::string>;

// What is known of a listing before it starts: the shape of its names, and what standard
// output carried before the first of them.
struct listingfacts {
    std::string keyword;              // as the terminal may show it: escaped, in quotes
    std::size_t keywordbytes = 0;     // its length as written in every name
    std::size_t letters = 0;          // letters "a" to "z" in every name
    bool keywordfirst = true;         // the keyword stands before the letters
    std::size_t promptbytes = 0;      // the prompts, on standard output before the names
    std::vector<std::string> advice;  // what DNS makes of the names (domainname.h), shown
                                      // with the size; empty when they are ordinary labels
};

listingfacts factsof(std::string_view keyword, const slotpattern& li, std::size_t promptbytes);

// The exact size of a run's standard output, in decimal digits: the names it lists, and
// its bytes: the prompts, every name's line and the group breaks, as `wc -c` counts them.
// Both are empty for a listing too long to work out (more than exactletters letters).
struct listingsize {
    std::string names;
    std::string bytes;
};
inline constexpr std::size_t exactletters = 200;
listingsize sizeoflisting(const listingfacts& facts);

// A line that stays on the terminal is a list of fields, each ending in its own punctuation,
// laid out by laidout: on one line where they fit in width columns, otherwise each field on
// a line of its own, and a field that is wider still broken at its spaces (never inside a
// figure or a quoted text). The last column stays free.
std::string laidout(const fields& parts, std::size_t width);
// The same without allocating, for a signal handler: writes the lines into out (room enough
// for the fields and one byte more for each) and returns the end.
char* laidinto(char* out, const std::string_view* parts, std::size_t count, std::size_t width);

fields sizefields(const listingfacts& facts, const listingsize& size);
fields finishedfields(const listingsize& size, double seconds);

// The progress line for `done` bytes of standard output so far, which fits in width columns:
// fields are dropped from the right until it does, and the last column stays free. A size
// with no bytes stands for a listing too long to count: only what is done and the rate.
std::string progressline(const listingsize& size, std::uint64_t done, double seconds,
                         std::size_t width);

// How many names of a listing the first `bytes` bytes of its names hold whole, and whether
// they stop in the middle of a line.
struct writtenpart {
    std::uint64_t names;
    bool cut;
};
writtenpart wholenames(std::uint64_t bytes, std::size_t namebytes);

// The longest name, in bytes as it is shown (escaped), that a line shows; a longer one is
// described by its length.
inline constexpr std::size_t longestshownname = 256;

// The interrupted line, laid out for width columns and ended with a line feed, for the names
// written whole. Writes it into `line` (at least interruptedlinebytes long) and returns its
// length; allocates nothing, so that a signal handler may call it.
inline constexpr std::size_t interruptedlinebytes = 2048;
std::size_t interruptedline(const listingfacts& facts, writtenpart written, std::size_t width,
                            char* line);

}  // namespace kestrune
