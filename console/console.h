// What a person at the terminal is shown on standard error while the names go to a file or
// a pipe: the questions, the size of the listing, its progress, and how it ended. Nothing
// here ever writes to standard output, and nothing is shown unless standard error is a
// terminal in its ordinary line mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
// A length of time: "0:07", "12:34", "1:02:03", or days beyond a hundred hours.
std::string readableduration(double seconds);
// How many columns the text takes on a terminal: East Asian wide characters take two.
std::size_t columns(std::string_view text);

// The exact size of a listing, in decimal digits: the names it writes, and its bytes with
// line feeds and group breaks.
struct listingsize {
    std::string names;
    std::string bytes;
};

// What is known of a listing before it starts: the shape of its names.
struct listingfacts {
    std::string keyword;           // as the terminal may show it: escaped, in quotes
    std::size_t keywordbytes = 0;  // its length as written in every name
    std::size_t letters = 0;       // letters "a" to "z" in every name
    bool keywordfirst = true;      // the keyword stands before the letters
};

listingfacts factsof(std::string_view keyword, const slotpattern& li);
listingsize sizeoflisting(const listingfacts& facts);

// The lines shown, without the terminal's controls (unit-tested).
std::string sizeline(const listingsize& size);
// One progress line that fits in width columns: fields are dropped from the right until
// it does. A total of 0 stands for a listing too long to count.
std::string progressline(double done, double total, double seconds, std::size_t width);
std::string finishedline(const listingsize& size, double seconds);

// How many names of a listing the first `bytes` bytes hold whole, and whether they stop in
// the middle of a line.
struct writtenpart {
    std::uint64_t names;
    bool cut;
};
writtenpart wholenames(std::uint64_t bytes, std::size_t namebytes);

// The interrupted line for the names written whole; the last of them is shown when it is
// short enough. Writes it into `line` (at least interruptedlinebytes long) and returns its
// length; allocates nothing, so that a signal handler may call it.
inline constexpr std::size_t interruptedlinebytes = 8192;
std::size_t interruptedline(const listingfacts& facts, writtenpart written, char* line);

// The run, as the person sees it.
// Whether the person at standard error's terminal sees the questions there too: the answers
// are typed on a terminal, and the prompts on standard output would not show.
bool promptsonterminal();
// Shows a prompt on standard error.
void showprompt(std::string_view prompt);
// Whether the listing's size, progress and end are shown: standard error is a terminal and
// the names go elsewhere.
bool showslisting();
// Shows the size and starts showing the progress of the listing about to begin, counted
// from the bytes that the writing side has put on standard output.
void startlisting(const listingfacts& facts);
// Ends the progress line: with the finished line; with a line end, so that a report stands
// on a line of its own; or by stopping it, before an interrupted run ends with its last
// words (lastwords), which say how many names were written whole.
void finishlisting();
void breakoffprogress();
void stopprogress();

}  // namespace kestrune
