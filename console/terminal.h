// When and where the person at the terminal is shown the questions, the size of the listing,
// its progress and how it ended: on standard error, never on standard output.
//
// One rule governs every drawing, checked just before it: standard error is a terminal in
// its ordinary line mode (no other program, such as a pager, has taken it) and kestrune is
// in its foreground process group (not a background job). Where the rule says no, nothing
// is drawn; what is due comes with the next drawing that may be drawn.
//
// The drawing is done on the one thread, between the calls of the listing's writes and the
// answers' reads, when a flag that a signal raised says so (signals.h): the timer's tick,
// Ctrl-Z, the return to the foreground.
//
// A drawing never holds up the listing: the drawings go through a descriptor of their own,
// the terminal opened anew and non-blocking. A progress line the terminal does not take at
// once (its output stopped with Ctrl-S, or a window nobody reads) is finished before anything
// else is drawn, and the ticks meanwhile draw nothing. The questions, the ends and a report's
// way wait until the terminal takes them, within the grace time once an ending signal came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "said.h"

namespace kestrune {

// Takes charge of the terminal before the first question: the loops that wait call on the
// drawing from here on.
void openterminal();
// Whether standard output is a terminal, where a person reads the questions and the names.
bool outputshown();
// A question has gone to standard output, shown here as `shown`, with `buffered` bytes of
// input read and not yet used; and its answer's line of `length` bytes has been read, ended
// by a line feed or not. A line that reaches what a terminal in line mode keeps of a line is
// told to have been cut, on standard error.
void questionasked(std::string_view shown, std::size_t buffered);
void questionanswered(bool linefeed, std::size_t length);

// Whether the listing's size, progress and end are shown: standard error is a terminal and
// the names go elsewhere.
bool showslisting();
// Shows the size where it is due now and starts the timer that paces the progress.
void startlisting(const listingfacts& facts);
// How many names of the listing the run has passed, for a progress in names
// (listingfacts::progressinnames); a store, for the work loop to call as often as it likes.
void listingpassed(std::uint64_t names);
// The ends of a listing that was shown: the finished line; the interrupted line, from the
// bytes the listing wrote.
void finishlisting();
void endinterrupted();
// The same for a run that writes other than the listing (kestrune-ascii): the finished line
// for what it wrote, the interrupted line it tells.
void finishlisting(const listingsize& written);
void endinterrupted(const fields& told);
// Makes way for a report on standard error: a progress line stays, ended. Returns whether the
// report must begin with a line feed, the terminal's cursor still standing after a question.
bool makewayforreport();
// Whether the cursor of standard error's terminal stands after a question; allocates nothing.
bool cursoropen();

// A run that draws a progress line of its own making (kestrune-check). At each drawing the
// feed is asked for what is done and for the line, given the rate of the last seconds of time
// spent (done a second) and the width; the line is drawn where the rule allows, as the
// listing's is, and taken off before a stop and before a line said on standard error.
struct progressfeed {
    std::uint64_t (*done)() = nullptr;
    std::string (*line)(double rate, std::size_t width) = nullptr;
};
void startprogress(const progressfeed& feed);
// Says a whole line on standard error, the progress line taken off first where it stands;
// returns the write's reason for failing, or 0.
int sayline(std::string_view line);
// Takes the progress line off for good, before the run's last line.
void endprogress();

// The rule above for a program that draws its own lines on standard error (kestrune-check):
// whether a drawing may be drawn now, and whether the terminal takes escape sequences.
bool drawingallowed();
bool terminalescapes();

}  // namespace kestrune
