// When and where the person at the terminal is shown what said.h words: the questions, the
// size of the listing, its progress, and how it ended, all on standard error and never on
// standard output.
//
// One rule governs every drawing, checked just before it: standard error is a terminal in
// its ordinary line mode (no other program, such as a pager, has taken it) and kestrune is
// in its foreground process group (not a background job). Where the rule says no, nothing
// is drawn; the size still comes with the next drawing or the end that may be drawn.
#pragma once

#include <string_view>

#include "said.h"

namespace kestrune {

// Whether the questions are shown on standard error's terminal too: the answers are typed
// there, and the prompts on standard output would not show.
bool promptsonterminal();
// Shows a prompt on standard error where the rule allows; returns whether it was drawn.
bool showprompt(std::string_view prompt);

// Whether the listing's size, progress and end are shown: standard error is a terminal and
// the names go elsewhere.
bool showslisting();
// Shows the size and starts a thread that draws the progress of the listing about to begin,
// from the bytes that the writing side has put on standard output. promptopen: the cursor
// still stands after a question shown there (the answer's line feed was not echoed).
void startlisting(const listingfacts& facts, bool promptopen);
// The progress line's ends: the finished line; a line end, so that a report stands on a
// line of its own; or only a stop, before an interrupted run ends with its last words,
// which say how many names were written whole.
void finishlisting();
void breakoffprogress();
void stopprogress();

}  // namespace kestrune
