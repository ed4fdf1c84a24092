// When the listing is drawn: what stands on the terminal's line, and for each event of the
// run the text that the terminal is to be sent. Pure state over plain data, as the drawing
// of a progress meter is tested: the caller gives the time, the bytes done and the width,
// and sends what comes back where the rule for drawing allows (terminal.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "said.h"

namespace kestrune {

// A listing that ends within this many seconds shows no progress line.
inline constexpr double firstdrawingseconds = 1.0;

// The rate shown, and the time left reckoned from it, are those of the last rateseconds of
// time spent, as pv's are: after a stall the time left recovers within that long, where the
// average over the whole run would stay low long after. The board keeps the bytes done at the
// last ratesamples ticks for it, more than the timer's pace puts in the window.
inline constexpr double rateseconds = 5.0;
inline constexpr std::size_t ratesamples = 16;

// The bytes done by a time spent listing.
struct progresssample {
    double spent = 0;
    std::uint64_t done = 0;
};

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
    // The last ticks, a ring whose oldest is at nextsample; at first only the start's.
    std::array<progresssample, ratesamples> samples{};
    std::size_t nextsample = 0;
};

board boardfor(const listingfacts& facts, bool escapes, bool lineopen, double now);

// At the start: the size at once when nobody else may have the terminal (the answers were
// typed there); otherwise it waits for the first drawing or the end.
std::string atstart(board& b, bool typedhere, std::size_t width);
// A drawing is due: the progress, from the first second on, with the size if it waits. What
// is done is in bytes, or in names where the facts say the progress is in names.
std::string ontick(board& b, double now, std::uint64_t done, std::size_t width);
// A drawing was due but is not made (the terminal has not taken the last one, or is not
// kestrune's to draw on): the bytes done still count for the rate.
void notetick(board& b, double now, std::uint64_t done);
// The rate of the last seconds, in bytes a second, at `now` with `done` bytes done.
double recentrate(const board& b, double now, std::uint64_t done);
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
// A board for a run that draws a progress line of its own making (kestrune-check): no size,
// the same erasing, the same rate of the last seconds of time spent.
board ownlineboard(bool escapes, double now);
// A drawing is due: the caller's line, from the first second on, `done` counted for the rate.
std::string onownline(board& b, double now, std::uint64_t done, const std::string& line);
// Before a line of the caller's own on standard error: the progress line taken off.
std::string beforeownline(board& b);
// The end with a line of the caller's own (kestrune-ascii's interrupted line).
std::string onend(board& b, const fields& last, std::size_t width);

}  // namespace kestrune
