// What the person at the terminal is told: the quoting of answers, numbers as people read
// them, and the size, progress and end lines of a listing. Pure text over plain data: nothing
// here looks at a terminal, a clock or a signal (see terminal.h for when it is drawn).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domainword.h"
#include "shape.h"

namespace kestrune {

// The text as a terminal may show it: quotation marks, backslashes, bytes that are not valid
// UTF-8 and every character a terminal would not show as a visible glyph of its own escaped
// (controls, format and direction marks, Unicode's default-ignorable code points such as the
// Hangul fillers and variation selectors, separators and blanks other than the space,
// private-use and unassigned code points, and a combining mark with no shown character of
// the text to stand on), so that it shows in full and cannot drive, hide or reorder what is
// around it.
std::string escaped(std::string_view text);
// The same in double quotes, as the reports and the lines that stay show what was typed.
std::string quoteanswer(std::string_view text);

// What a terminal in line mode keeps of a line, less its line feed (Linux's line discipline);
// the rest of a longer line is dropped before kestrune can read it.
inline constexpr std::size_t linemodebytes = 4095;
// Said on standard error when an answer typed at a terminal reaches that length.
inline constexpr std::string_view linecutnotice =
    "kestrune: 终端在行模式下一行只保留前 4,095 字节，这个回答可能已被截断；"
    "更长的关键词可以通过管道输入\n";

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
// How many columns the text takes on a terminal: East Asian wide characters take two,
// combining marks none.
std::size_t columns(std::string_view text);

// A line that stays on the terminal, as a list of fields (see laidout).
using fields = std::vector<std::string>;

// What is known of a listing before it starts: the shape of its names, and what standard
// output carried before the first of them.
struct listingfacts {
    std::string keyword;              // as the terminal may show it: escaped, in quotes
    listingshape shape;               // the keyword's bytes as written, and the letters
    std::size_t promptbytes = 0;      // the prompts, on standard output before the names
    std::vector<std::string> advice;  // what DNS makes of the names (domainadvice.h), shown
                                      // with the size; empty when they are ordinary labels
    // The size of what the run writes where it is not the listing (kestrune-ascii's forms);
    // its bytes empty where they are not known before.
    std::optional<listingsize> outputsize;
    // The progress is reckoned from the names of the listing the run has passed, as it tells
    // them (terminal.h), of outputsize's names, not from the bytes written: for forms whose
    // bytes are not known before but that come in the listing's order.
    bool progressinnames = false;
};

// The size of the run's standard output, prompts and all.
listingsize sizeoflisting(const listingfacts& facts);

// A line that stays on the terminal is a list of fields, each ending in its own punctuation,
// laid out by laidout: on one line where they fit in width columns, otherwise each field on
// a line of its own, and a field that is wider still broken at its spaces (never inside a
// figure or a quoted text). The last column stays free.
std::string laidout(const fields& parts, std::size_t width);

// The lines that stay, as fields for a terminal of width columns: a figure that no line of
// that width holds is said in a shorter form (the names as a power of 26, a name by its
// length). A size with names and no bytes gives the names and the bytes of each.
fields sizefields(const listingfacts& facts, const listingsize& size, std::size_t width);
fields finishedfields(const listingsize& size, double seconds);

// The progress line for `done` bytes of standard output so far, which fits in width columns:
// fields are dropped from the right until it does, and the last column stays free. The share
// is never rounded up. A size with no bytes stands for a listing too long to count: only what
// is done and the rate.
std::string progressline(const listingsize& size, std::uint64_t done, double seconds,
                         std::size_t width);
// The same at a rate given in bytes a second, such as that of the last seconds, from which
// the time left is reckoned.
std::string progressatrate(const listingsize& size, std::uint64_t done, double rate,
                           std::size_t width);

// The progress line for `passed` names of the listing's size.names (see
// listingfacts::progressinnames), at a rate given in names a second: the share, the names, the
// rate and the time left, dropped from the right as above.
std::string namesprogressline(const listingsize& size, std::uint64_t passed, double rate,
                              std::size_t width);

// The longest name, in bytes as it is shown (escaped), that a line shows; a longer one, or
// one that no line of the terminal holds, is described by its length.
inline constexpr std::size_t longestshownname = 256;

// The interrupted line, for the names written whole.
fields interruptedfields(const listingfacts& facts, writtenpart written, std::size_t width);

}  // namespace kestrune
