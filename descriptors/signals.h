// The signal policy: which signals end the run, the grace time they leave it, job control,
// the one interval timer that paces the drawing, and what is kestrune's own and what came
// from outside.
//
// Every handler only sets flags (and, where the process must end now, ends it): the one
// thread sees them between its calls, since no handler restarts a call it breaks off.
#pragma once

#include <csignal>

namespace kestrune {

// Set by the handlers, read and cleared by the one thread.
// The signal that ends the run (SIGINT, SIGTERM, SIGHUP, or a SIGALRM from outside), or 0.
extern volatile std::sig_atomic_t endingsignal;
// The grace time is over: nothing more may be waited for, only the end line said.
extern volatile std::sig_atomic_t graceover;
// The timer says a drawing is due.
extern volatile std::sig_atomic_t drawingdue;
// Ctrl-Z (SIGTSTP): the screen is to be tidied, then the process stopped.
extern volatile std::sig_atomic_t stopasked;
// SIGCONT: the process runs again, perhaps in the foreground, where it draws again.
extern volatile std::sig_atomic_t continued;
// Any of the above has been set since the one thread last looked.
extern volatile std::sig_atomic_t attention;

// How long after an ending signal the output may take to accept the end of the open line;
// as long again is left to say the end line, and then the process ends whatever it is doing.
inline constexpr long interruptgracems = 100;
// The timer's pace: its first tick comes this long after the listing starts, then one each
// redrawms.
inline constexpr long firsttickms = 1000;
inline constexpr long redrawms = 500;

// Installs the handlers. SIGINT, SIGTERM and SIGHUP end the run after its grace time, a
// second of them at once; a SIGALRM that kestrune's timer did not send ends it as they do,
// unless it was ignored; SIGTSTP asks for a stop, SIGCONT notes the return. A signal the
// process was started to ignore stays ignored.
void takesignals();

// Starts the interval timer that paces the drawing.
void starttimer();

// Stops the process as Ctrl-Z would have, where job control can stop it; returns once it
// has been continued.
void stopjob();

// Ends the process by the ending signal, as a shell expects of a program that signal ended.
[[noreturn]] void endbysignal();

}  // namespace kestrune
