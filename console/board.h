// When the listing is drawn: what stands on the terminal's line, and for each event of the
// run the text that the terminal is to be sent. Pure state over plain data, as the drawing
// of a progress meter is tested: the caller gives the time, the bytes done and the width,
// and sends what comes back where the rule for drawing allows (terminal.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "said.h"

namespace kestrune {

// A listing that ends within this many seconds shows no progress line.
inline constexpr double firstdrawingseconds = 1.0;

struct board {
    listingfacts facts;
    listingsize size;
    bool escapes = true;     // the terminal takes escape sequences (TERM)
    bool lineopen = false;   // the cursor stands after a question, not at a line's start
    bool sizeshown = false;  // the size and the advice on the names have been drawn
    bool ended = false;      // the end line has been drawn: nothing comes after it
    std::string standing;    // the progress line on the screen, the cursor at its start
    double started = 0;      // when the listing began, on the caller's clock
    double stopped = 0;      // how long the job stood stopped since: no time spent listing
};

board boardfor(const listingfacts& facts, bool escapes, bool lineopen, double now);

// At the start: the size at once when nobody else may have the terminal (the answers were
// typed there); otherwise it waits for the first drawing or the end.
std::string atstart(board& b, bool typedhere, std::size_t width);
// A drawing is due: the progress, from the first second on, with the size if it waits.
std::string ontick(board& b, double now, std::uint64_t done, std::size_t width);
// Before the process stops (Ctrl-Z): the progress line taken off the screen. Once it runs
// again, the time it stood stopped is taken off the time spent, for the rate, the time left
// and the time the end line gives, as pv does.
std::string beforestop(board& b);
void afterstop(board& b, double stoppedseconds);
// The ends: the finished line; the interrupted line for the names written whole; or, before
// a report, the progress line left standing, ended with a line feed.
std::string onfinish(board& b, double now, std::size_t width);
std::string oninterrupt(board& b, writtenpart written, std::size_t width);
std::string beforereport(board& b, std::size_t width);
// The end with a line of the caller's own (kestrune-ascii's interrupted line).
std::string onend(board& b, const fields& last, std::size_t width);

}  // namespace kestrune
