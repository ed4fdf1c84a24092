// The signal policy: which signals end the run, the grace time they leave it, job control,
// the one interval timer that paces the drawing, and what is kestrune's own and what came
// from outside.
//
// The handlers set the flags below, and the one thread sees them between its calls, since no
// handler restarts a call it breaks off. Beyond that they do exactly this, with every handled
// signal blocked while any of them runs, so that none sees another's work half done:
// - the first ending signal re-arms the interval timer (setitimer) for the grace time and
//   reads the monotonic clock (clock_gettime), so that the grace time is measured even while
//   the one thread waits in a call that the signal could not break off;
// - the timer's handler reads the timer (getitimer) to tell its own tick from a SIGALRM sent
//   from outside, reads the clock, re-arms the timer as the grace time turns into the last
//   words, and once those are over ends the process (sigaction, pthread_sigmask, raise,
//   _exit).
// Each of these is a system call that touches no state of the C library and takes no lock,
// and clock_gettime, sigaction, pthread_sigmask, raise and _exit are async-signal-safe by
// POSIX; none waits on a descriptor.
#pragma once

#include <sys/types.h>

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
// How many times SIGCONT has come: never cleared, so that a clock that leaves out the time the
// process stood stopped can tell a stop that someone else's look at `continued` took.
extern volatile std::sig_atomic_t continues;
// Any of the above has been set since the one thread last looked.
extern volatile std::sig_atomic_t attention;

// How long after an ending signal the output may take to accept the end of the open line;
// as long again is left to say the end line, and then the process ends whatever it is doing.
inline constexpr long interruptgracems = 100;
// The timer's pace: its first tick comes this long after the listing starts, then one each
// redrawms.
inline constexpr long firsttickms = 1000;
inline constexpr long redrawms = 500;

// How a SIGALRM came: its si_code and si_pid, whether kestrune's timer runs, and, in
// microseconds, the timer's period, how far into it the timer stood when the signal was taken
// (negative while the first, longer period runs), and how long ago the last tick was taken.
struct alarmorigin {
    int code;
    pid_t sender;
    bool timerruns;
    long periodus;
    long intoperiodus;
    long sincetickus;
};
// A tick taken this long after its period began still counts as just expired.
inline constexpr long ticklatencyus = 20000;
// Whether the SIGALRM is a tick of kestrune's own timer. The kernel sends the timer's ticks
// with SI_KERNEL, kill(2) sends SI_USER with the sender's pid; SI_USER from pid 0 is the
// timer's only when the timer has just started a period whose tick has not been taken.
bool istimertick(const alarmorigin& alarm);

// Installs the handlers. SIGINT, SIGTERM and SIGHUP end the run after its grace time, a
// second of them at once; a SIGALRM that kestrune's timer did not send ends it as they do,
// unless it was ignored; SIGTSTP asks for a stop, SIGCONT notes the return. A signal the
// process was started to ignore stays ignored.
void takesignals();

// The signals that have handlers, for a wait that must let them in only while it waits.
sigset_t handledsignals();

// Starts the interval timer that paces the drawing.
void starttimer();

// Stops the process as Ctrl-Z would have, where job control can stop it; returns once it
// has been continued.
void stopjob();

// Ends the process by the ending signal, as a shell expects of a program that signal ended.
[[noreturn]] void endbysignal();

}  // namespace kestrune
