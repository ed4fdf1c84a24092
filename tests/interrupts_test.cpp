// The signals that end a run, as the process really takes them: each case runs in a child
// of its own, whose handlers are the ones kestrune installs, and the parent tells by how the
// child ends. Every wait here ends when the child does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fstream>
#include <initializer_list>
#include <string>

#include "descriptors.h"
#include "signals.h"

namespace kestrune {
namespace {

constexpr int brokenoff = 42;  // the child's status when its waiting write came back
constexpr int wokeagain = 43;  // ... when a second signal did not end it

// Whether the process waits in a write or a pause, as the kernel shows it.
bool waitsin(pid_t pid, long call) {
    std::ifstream state("/proc/" + std::to_string(pid) + "/syscall");
    long current = -1;
    return state >> current && current == call;
}

// Runs body in a child and returns its wait status; body never returns.
template <typename Body>
int inchild(Body body, int* notes = nullptr) {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        body(ends[1]);
        _exit(0);
    }
    close(ends[1]);
    if (notes != nullptr) {
        *notes = ends[0];
    } else {
        close(ends[0]);
    }
    return child;
}

// A pidfd of the child: readable once the child has ended.
int endsof(pid_t child) {
    const int ends = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    EXPECT_GE(ends, 0);
    return ends;
}

// Whether the child ends within the given time: waits for its end as an event.
bool endswithin(int ends, int ms) {
    pollfd ended{ends, POLLIN, 0};
    return poll(&ended, 1, ms) > 0;
}

// How the child ended: waits for its end as an event (a pidfd becomes readable when the
// process ends). A child that has not ended after far longer than any case needs is killed,
// so that a run that never ends fails its test instead of hanging the suite.
int endof(pid_t child) {
    constexpr int patiencems = 10000;
    const int ends = endsof(child);
    if (!endswithin(ends, patiencems)) {
        kill(child, SIGKILL);
        ADD_FAILURE() << "the child never ended";
    }
    close(ends);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return status;
}

// Waits until the child waits in one of the calls. The kernel tells of no call as an event,
// so the wait looks every millisecond, and ends, failing, as soon as the child does.
void waitforcall(pid_t child, std::initializer_list<long> calls) {
    const int ends = endsof(child);
    while (!std::ranges::any_of(calls, [&](long call) { return waitsin(child, call); })) {
        if (endswithin(ends, 1)) {
            ADD_FAILURE() << "the child ended before it waited";
            break;
        }
    }
    close(ends);
}

// A write into a full pipe that nobody reads, under kestrune's handlers: a signal must break
// it off (no SA_RESTART), so that the open line can be finished; a write that the kernel
// restarts would wait until the grace time ended the run.
TEST(Interrupts, BreakOffAWaitingWrite) {
    int full[2];
    ASSERT_EQ(pipe(full), 0);
    ASSERT_EQ(fcntl(full[1], F_SETPIPE_SZ, 4096), 4096);
    const pid_t child = inchild([&](int) {
        close(full[0]);
        takesignals();
        std::string lines(4096, 'x');
        for (std::size_t at = 7; at < lines.size(); at += 8) {
            lines[at] = '\n';  // 512 whole lines fill the pipe exactly
        }
        (void)writemessage(full[1], lines);
        std::array<char, 8> next{'s', 'h', 'o', 'p', 'a', 'a', 'a', '\n'};
        iovec piece{next.data(), next.size()};
        try {
            writepieces(output{full[1], false, SIZE_MAX}, &piece, 1);
        } catch (const interruption&) {
            _exit(brokenoff);
        }
    });
    close(full[1]);
    waitforcall(child, {SYS_write, SYS_writev});
    kill(child, SIGINT);
    const int status = endof(child);
    close(full[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == brokenoff)
        << "the write was not broken off: status " << status;
}

// Writes lines of seven bytes into a pipe of one page that nobody reads: the pipe fills in
// the middle of a line (4096 is no multiple of 7), and the write waits for a reader.
void writeintofullpipe(int fd) {
    std::string lines;
    while (lines.size() < 3 * 4096) {
        lines += "shopaa\n";
    }
    iovec piece{lines.data(), lines.size()};
    writepieces(output{fd, false, SIZE_MAX}, &piece, 1);
}

// A pipe of one page, whose write end the child keeps and whose read end the parent keeps.
struct fullpipe {
    int ends[2]{-1, -1};
    fullpipe() {
        EXPECT_EQ(pipe(ends), 0);
        EXPECT_EQ(fcntl(ends[1], F_SETPIPE_SZ, 4096), 4096);
    }
};

// A second signal ends the wait for the open line at once. Here the grace time cannot end
// it (SIGALRM is blocked), so only the second signal can.
TEST(Interrupts, ASecondSignalEndsTheWaitAtOnce) {
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        fullpipe full;
        const pid_t child = inchild([&](int) {
            close(full.ends[0]);
            takesignals();
            sigset_t alarm{};
            sigemptyset(&alarm);
            sigaddset(&alarm, SIGALRM);
            (void)sigprocmask(SIG_BLOCK, &alarm, nullptr);
            try {
                writeintofullpipe(full.ends[1]);
            } catch (const interruption&) {
                _exit(endingsignal == number && graceover != 0 ? brokenoff : wokeagain);
            }
        });
        close(full.ends[1]);
        waitforcall(child, {SYS_writev});
        kill(child, number);
        // The first signal only broke the write off mid-line: the child waits again, in a
        // write of its own, to finish the line.
        waitforcall(child, {SYS_write});
        kill(child, SIGINT);
        const int status = endof(child);
        close(full.ends[0]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == brokenoff)
            << "signal " << number << ": status " << status;
    }
}

// Once a signal ends the run, the grace time ends it by that signal even when nothing more
// happens in the process: the timer's second tick ends it from its handler.
TEST(Interrupts, TheGraceTimeEndsARunThatCannotGoOn) {
    const pid_t child = inchild([](int) {
        takesignals();
        (void)raise(SIGTERM);
        for (;;) {
            pause();
        }
    });
    const int status = endof(child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
}

// Signal after signal, as a key held down sends them, do not keep a run that cannot go on
// alive: the last words' time is not put off.
TEST(Interrupts, AFloodOfSignalsDoesNotPutTheEndOff) {
    int notes = -1;
    const pid_t child = inchild(
        [](int note) {
            takesignals();
            (void)raise(SIGTERM);
            (void)writemessage(note, "r");
            for (;;) {
                pause();
            }
        },
        &notes);
    char note = 0;
    ASSERT_EQ(read(notes, &note, 1), 1);  // the grace time runs
    close(notes);
    // A signal every 10 ms, ten seconds of them, far past the end: each pause between two
    // of them ends as soon as the child does.
    constexpr int mostsignals = 1000;
    const int ends = endsof(child);
    bool ended = false;
    for (int sent = 0; sent < mostsignals && !ended; ++sent) {
        kill(child, SIGINT);
        ended = endswithin(ends, 10);
    }
    close(ends);
    int status = 0;
    if (!ended) {
        kill(child, SIGKILL);
        (void)waitpid(child, &status, 0);
        FAIL() << "the signals kept the run alive";
    }
    (void)waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
}

// The timer's ticks only say that a drawing is due. A SIGALRM that another process sends is
// no tick: it ends the run as SIGALRM ends any program, unless the run was started with it
// ignored.
TEST(Interrupts, OnlyTheTimersOwnSignalIsATick) {
    // The ticks go on: a drawing is due again and again, not once.
    const pid_t ticking = inchild([](int) {
        takesignals();
        starttimer();
        for (int due = 0; due < 3; ++due) {
            while (drawingdue == 0) {
                pause();
            }
            if (endingsignal != 0 || attention == 0) {
                _exit(wokeagain);
            }
            drawingdue = 0;
            attention = 0;
        }
        _exit(brokenoff);
    });
    int status = endof(ticking);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == brokenoff) << "status " << status;

    for (const bool ignoredatstart : {false, true}) {
        int notes = -1;
        const pid_t child = inchild(
            [&](int note) {
                if (ignoredatstart) {
                    (void)signal(SIGALRM, SIG_IGN);
                }
                takesignals();
                starttimer();
                (void)writemessage(note, "r");
                // Ignored, it changes nothing: the next tick comes as ever. Otherwise the grace
                // time ends the process by it.
                while (drawingdue == 0 || endingsignal != 0) {
                    pause();
                }
                _exit(ignoredatstart ? brokenoff : wokeagain);
            },
            &notes);
        char note = 0;
        ASSERT_EQ(read(notes, &note, 1), 1);  // its handlers are in place
        kill(child, SIGALRM);
        status = endof(child);
        close(notes);
        if (ignoredatstart) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == brokenoff) << status;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) << status;
        }
    }
}

// Where a SIGALRM came from, as the handler is given it.
TEST(Interrupts, ATickIsTheTimersOwnOnly) {
    struct alarmcase {
        const char* what;
        alarmorigin origin;
        bool tick;
    };
    constexpr long half = 500000;  // the pacing period
    const std::initializer_list<alarmcase> cases = {
        {"the kernel's, with the timer running", {SI_KERNEL, 0, true, half, 150, half}, true},
        {"the kernel's, late in its period", {SI_KERNEL, 0, true, half, 400000, half}, true},
        {"sent while no timer runs", {SI_KERNEL, 0, false, 0, -1, -1}, false},
        {"kill(2) from a process of this namespace", {SI_USER, 4321, true, half, 10, half}, false},
        {"no details kept, as the timer starts a period",
         {SI_USER, 0, true, half, 120, half},
         true},
        {"no details kept, the first tick", {SI_USER, 0, true, half, 120, LONG_MAX}, true},
        {"no details kept, just within the latency",
         {SI_USER, 0, true, half, ticklatencyus, half - ticklatencyus},
         true},
        {"from an ancestor namespace, midway", {SI_USER, 0, true, half, 250000, 250000}, false},
        {"from an ancestor namespace, just past the latency",
         {SI_USER, 0, true, half, ticklatencyus + 1, half},
         false},
        {"from an ancestor namespace, just after a tick was taken",
         {SI_USER, 0, true, half, 3000, 3000},
         false},
        {"from an ancestor namespace, in the first period",
         {SI_USER, 0, true, half, -300000, LONG_MAX},
         false},
        {"from an ancestor namespace, no timer", {SI_USER, 0, false, 0, -1, -1}, false},
        {"sigqueue(3)", {SI_QUEUE, 0, true, half, 10, half}, false},
    };
    for (const alarmcase& c : cases) {
        EXPECT_EQ(istimertick(c.origin), c.tick) << c.what;
    }
}

// A tick whose details the kernel did not keep comes as SI_USER from pid 0, as a kill from an
// ancestor PID namespace does; the kernel sends it so only when it cannot queue the details,
// which a test cannot bring about, so the child takes the timer's own tick with sigwaitinfo,
// as the timer has just begun its next period, and hands it to kestrune's handler in that
// form. The handler must see the period just begun and take it for a tick. A child that could
// not call the handler within the latency a tick is allowed (a loaded machine) proves
// nothing, whatever the handler made of it: the parent tries again with a new child.
constexpr int latetick = 44;  // the child's status when it missed the window

// How far into its period the timer stands, in microseconds, as getitimer says.
long intoperiodus() {
    itimerval left{};
    (void)getitimer(ITIMER_REAL, &left);
    return left.it_interval.tv_sec * 1000000 + left.it_interval.tv_usec -
           (left.it_value.tv_sec * 1000000 + left.it_value.tv_usec);
}

TEST(Interrupts, TheTimersOwnTickWithoutDetailsIsStillATick) {
    int status = 0;
    for (int child = 0; child < 20; ++child) {
        status = endof(inchild([](int) {
            takesignals();
            struct sigaction taken {};
            (void)sigaction(SIGALRM, nullptr, &taken);
            sigset_t alarm{};
            sigemptyset(&alarm);
            sigaddset(&alarm, SIGALRM);
            (void)pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
            starttimer();
            siginfo_t info{};
            while (sigwaitinfo(&alarm, &info) != SIGALRM) {
            }
            info.si_code = SI_USER;
            info.si_pid = 0;
            // The handler's own look at the timer lies between these two, in the same period.
            const long before = intoperiodus();
            taken.sa_sigaction(SIGALRM, &info, nullptr);
            const long after = intoperiodus();
            if (before < 0 || after < before || after > ticklatencyus) {
                _exit(latetick);
            }
            _exit(drawingdue != 0 && endingsignal == 0 ? brokenoff : wokeagain);
        }));
        if (!WIFEXITED(status) || WEXITSTATUS(status) != latetick) {
            break;
        }
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == brokenoff)
        << "status " << status << " (" << wokeagain << ": taken for a SIGALRM from outside)";
}

// A signal that lands between the look at the flags and the wait for an answer is acted on
// at once: the wait lets it in, instead of waiting with it until the person ends the line.
int answerwriter = -1;

TEST(Interrupts, ASignalJustBeforeTheWaitForAnAnswerIsActedOnAtOnce) {
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    answerwriter = input[1];
    const pid_t child = inchild([&](int) {
        takesignals();
        pollcall = [](pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
            static bool raised = false;
            if (!raised) {
                raised = true;
                (void)raise(SIGTSTP);  // Ctrl-Z, the instant before the wait
            }
            return ::ppoll(fds, count, timeout, mask);
        };
        onflags = [] {
            if (stopasked != 0) {
                stopasked = 0;
                (void)writemessage(answerwriter, "x");  // acted on: now the answer may come
            }
        };
        char got = 0;
        _exit(readsome(input[0], &got, 1) == 1 && got == 'x' ? brokenoff : wokeagain);
    });
    close(input[0]);
    close(input[1]);
    const int status = endof(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == brokenoff) << "status " << status;
}

// A flag already up when the wait for an answer begins: the wait is left out, the flag acted
// on, and the signals let in again as before, so that the next one is taken at once.
TEST(Interrupts, AWaitLeftOutForAFlagLetsTheSignalsInAgain) {
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(write(input[1], "x", 1), 1);
    const pid_t child = inchild([&](int) {
        takesignals();
        // Acting on the first flag raises another, so that it is up as the wait begins.
        onflags = [] {
            static bool raised = false;
            if (!raised) {
                raised = true;
                (void)raise(SIGCONT);
            }
        };
        (void)raise(SIGCONT);
        char got = 0;
        const bool read = readsome(input[0], &got, 1) == 1 && got == 'x';
        sigset_t now{};
        (void)pthread_sigmask(SIG_BLOCK, nullptr, &now);
        const sigset_t handled = handledsignals();
        bool blocked = false;
        for (int signal = 1; signal < NSIG; ++signal) {
            blocked =
                blocked || (sigismember(&handled, signal) == 1 && sigismember(&now, signal) == 1);
        }
        stopasked = 0;
        (void)raise(SIGTSTP);  // taken at once, unless it stays blocked
        _exit(read && !blocked && stopasked != 0 ? brokenoff : wokeagain);
    });
    close(input[0]);
    close(input[1]);
    const int status = endof(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == brokenoff) << "status " << status;
}

// Ctrl-Z asks for a stop and raises the attention that the loops look at.
TEST(Interrupts, CtrlZAsksForAStop) {
    const pid_t child = inchild([](int) {
        takesignals();
        (void)raise(SIGTSTP);
        _exit(stopasked != 0 && attention != 0 && endingsignal == 0 ? brokenoff : wokeagain);
    });
    const int status = endof(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == brokenoff) << "status " << status;
}

// Ctrl-Z: the process stops as SIGTSTP stops it, and once continued it knows, so that it
// draws again.
TEST(Interrupts, AStoppedJobKnowsWhenItIsContinued) {
    const pid_t child = inchild([](int) {
        // A group of its own whose parent is of the same session, so that job control may
        // stop it: a group that is not (as under a test runner that starts each test in a
        // session of its own) is orphaned, and the kernel drops its SIGTSTP.
        (void)setpgid(0, 0);
        takesignals();
        stopjob();
        _exit(continued != 0 && attention != 0 ? brokenoff : wokeagain);
    });
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    EXPECT_TRUE(WIFSTOPPED(status) && WSTOPSIG(status) == SIGTSTP) << status;
    kill(child, SIGCONT);
    status = endof(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == brokenoff) << "status " << status;
}

}  // namespace
}  // namespace kestrune
