// The signal policy.
//
// One real-time interval timer serves the whole run. While the listing runs it ticks about
// twice a second, and each tick only says that a drawing is due. Once an ending signal has
// come, the same timer measures the grace time: its first tick says that the open line may
// no longer be waited for, and a tick after that ends the process from the handler, so that
// nothing (a reader that stopped reading, a terminal stopped with Ctrl-S, a wait the signal
// could not break off because it came just before the call began) keeps the run alive. No
// handler restarts the call it breaks off, so a wait on a stalled descriptor comes back and
// the one thread looks at the flags.
//
// The interval timer needs no resource that a limit can refuse (a POSIX timer needs a
// pending-signal slot of its own, which RLIMIT_SIGPENDING can deny), and the kernel sends its
// SIGALRM with SI_KERNEL as its code: a SIGALRM that kill(2) sent carries SI_USER and the
// sender's pid, and is never taken for a tick.
#include "signals.h"

#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdint>
#include <ctime>

namespace kestrune {

volatile std::sig_atomic_t endingsignal = 0;
volatile std::sig_atomic_t graceover = 0;
volatile std::sig_atomic_t drawingdue = 0;
volatile std::sig_atomic_t stopasked = 0;
volatile std::sig_atomic_t continued = 0;
volatile std::sig_atomic_t continues = 0;
volatile std::sig_atomic_t attention = 0;

namespace {

static_assert(interruptgracems > 0 && interruptgracems < 1000, "the grace time is under a second");

// What the timer is doing. Only the handlers change it once it runs; the handlers block one
// another, so they share it without atomics.
enum timerphase : int { timeroff, pacing, grace, lastwords };
volatile std::sig_atomic_t phase = timeroff;
// When the grace phase or the last words end, in nanoseconds of the monotonic clock: a tick
// that was already on its way when the phase began is not taken for the end of it.
volatile std::int64_t phaseends = 0;
volatile std::sig_atomic_t alarmignored = 0;

constexpr std::array<int, 3> endings = {SIGINT, SIGTERM, SIGHUP};
constexpr std::array<int, 6> handled = {SIGINT, SIGTERM, SIGHUP, SIGALRM, SIGTSTP, SIGCONT};

std::int64_t nowns() {
    timespec now{};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

void armtimer(long firstms, long everyms) {
    itimerval timer{};
    timer.it_value.tv_sec = firstms / 1000;
    timer.it_value.tv_usec = firstms % 1000 * 1000;
    timer.it_interval.tv_sec = everyms / 1000;
    timer.it_interval.tv_usec = everyms % 1000 * 1000;
    (void)setitimer(ITIMER_REAL, &timer, nullptr);
}

void raiseflag(volatile std::sig_atomic_t& flag, int value) {
    flag = value;
    attention = 1;
}

// Gives a signal a handler, with every handled signal blocked while it runs and no
// restart of the call it breaks off.
void sethandler(int signal, void (*handler)(int, siginfo_t*, void*)) {
    struct sigaction action {};
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (const int other : handled) {
        sigaddset(&action.sa_mask, other);
    }
    (void)sigaction(signal, &action, nullptr);
}

bool ignored(int signal) {
    struct sigaction current {};
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// Ends the process by the given signal, from anywhere, a handler included.
[[noreturn]] void dieof(int signal) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    (void)sigaction(signal, &fallback, nullptr);
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, signal);
    (void)pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    (void)::raise(signal);
    ::_exit(128 + signal);
}

void beginphase(timerphase next) {
    phase = next;
    phaseends = nowns() + interruptgracems * 1000000;
    armtimer(interruptgracems, interruptgracems);
}

// The first ending signal starts the grace time; a second one ends it, leaving only the
// last words, whose time no further signal puts off.
void takeendingsignal(int signal) {
    if (endingsignal == 0) {
        raiseflag(endingsignal, signal);
        beginphase(grace);
        return;
    }
    raiseflag(graceover, 1);
    if (phase != lastwords) {
        beginphase(lastwords);
    }
}

extern "C" void onending(int signal, siginfo_t* /*info*/, void* /*context*/) {
    takeendingsignal(signal);
}

// When the last tick was taken, in nanoseconds of the monotonic clock; 0 before the first.
volatile std::int64_t lasttickns = 0;

// Where the timer stands as a SIGALRM is taken: its period, how far into it the timer is
// (the period less what getitimer says is left), and how long ago the last tick was taken.
alarmorigin originof(const siginfo_t* info) {
    alarmorigin origin{info->si_code, info->si_pid, phase != timeroff, 0, -1, 0};
    if (origin.timerruns) {
        itimerval left{};
        (void)getitimer(ITIMER_REAL, &left);
        origin.periodus = left.it_interval.tv_sec * 1000000 + left.it_interval.tv_usec;
        origin.intoperiodus =
            origin.periodus - (left.it_value.tv_sec * 1000000 + left.it_value.tv_usec);
        origin.sincetickus = lasttickns == 0 ? LONG_MAX : (nowns() - lasttickns) / 1000;
    }
    return origin;
}

extern "C" void ontimer(int signal, siginfo_t* info, void* /*context*/) {
    if (!istimertick(originof(info))) {
        if (alarmignored == 0) {
            takeendingsignal(signal);
        }
        return;
    }
    lasttickns = nowns();
    if (phase == pacing) {
        raiseflag(drawingdue, 1);
    } else if (nowns() >= phaseends) {
        if (phase == lastwords) {
            dieof(endingsignal);
        }
        raiseflag(graceover, 1);
        beginphase(lastwords);
    }
}

extern "C" void onstop(int /*signal*/, siginfo_t* /*info*/, void* /*context*/) {
    raiseflag(stopasked, 1);
}

extern "C" void oncontinue(int /*signal*/, siginfo_t* /*info*/, void* /*context*/) {
    continues = continues + 1;
    raiseflag(continued, 1);
}

// Runs with the handled signals blocked, so that no handler sees the timer half set.
template <typename Body>
void shielded(Body body) {
    const sigset_t blocked = handledsignals();
    sigset_t kept{};
    (void)pthread_sigmask(SIG_BLOCK, &blocked, &kept);
    body();
    (void)pthread_sigmask(SIG_SETMASK, &kept, nullptr);
}

}  // namespace

void takesignals() {
    for (const int signal : endings) {
        if (!ignored(signal)) {
            sethandler(signal, onending);
        }
    }
    alarmignored = ignored(SIGALRM) ? 1 : 0;
    sethandler(SIGALRM, ontimer);
    if (!ignored(SIGTSTP)) {
        sethandler(SIGTSTP, onstop);
    }
    sethandler(SIGCONT, oncontinue);
}

bool istimertick(const alarmorigin& alarm) {
    if (!alarm.timerruns) {
        return false;
    }
    // SI_USER from pid 0: a tick whose details the kernel could not keep, or a kill from a
    // process of an ancestor PID namespace (a container's host), whose pid means nothing
    // here. Only the timer's own has just started a period, and its period's tick has not
    // been taken yet.
    const bool unknownsender = alarm.code == SI_USER && alarm.sender == 0;
    const bool periodbegun = alarm.intoperiodus >= 0 && alarm.intoperiodus <= ticklatencyus;
    const bool periodnottaken = alarm.sincetickus >= alarm.periodus - ticklatencyus;
    return alarm.code == SI_KERNEL || (unknownsender && periodbegun && periodnottaken);
}

sigset_t handledsignals() {
    sigset_t set{};
    sigemptyset(&set);
    for (const int signal : handled) {
        sigaddset(&set, signal);
    }
    return set;
}

void starttimer() {
    shielded([] {
        if (phase == timeroff) {
            phase = pacing;
            armtimer(firsttickms, redrawms);
        }
    });
}

void stopjob() {
    struct sigaction stop {};
    struct sigaction kept {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    (void)sigaction(SIGTSTP, &stop, &kept);
    (void)::raise(SIGTSTP);  // the process stops here, unless no job control can stop it
    (void)sigaction(SIGTSTP, &kept, nullptr);
}

void endbysignal() {
    shielded([] {
        phase = timeroff;
        armtimer(0, 0);
    });
    dieof(endingsignal != 0 ? endingsignal : SIGINT);
}

}  // namespace kestrune
