// The signals that end a run, as the process really takes them: each case runs in a child
// of its own, whose handlers are the ones kestrune installs, and the parent tells by how the
// child ends. Every wait here ends when the child does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>

#include "descriptors.h"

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

// How the child ended: waits for its end as an event (a pidfd becomes readable when the
// process ends). A child that has not ended after far longer than any case needs is killed,
// so that a run that never ends fails its test instead of hanging the suite.
int endof(pid_t child) {
    constexpr int patiencems = 20000;
    const int ends = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    EXPECT_GE(ends, 0);
    pollfd ended{ends, POLLIN, 0};
    if (poll(&ended, 1, patiencems) == 0) {
        kill(child, SIGKILL);
        ADD_FAILURE() << "the child never ended";
    }
    close(ends);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return status;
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
        catchinterrupts();
        std::string lines(4096, 'x');
        for (std::size_t at = 7; at < lines.size(); at += 8) {
            lines[at] = '\n';  // 512 whole lines fill the pipe exactly
        }
        (void)writewhole(full[1], lines);
        std::array<char, 8> next{'s', 'h', 'o', 'p', 'a', 'a', 'a', '\n'};
        iovec piece{next.data(), next.size()};
        try {
            writepieces(output{full[1], false, SIZE_MAX}, &piece, 1);
        } catch (const interruption&) {
            _exit(brokenoff);
        }
    });
    close(full[1]);
    while (!waitsin(child, SYS_write) && !waitsin(child, SYS_writev)) {
        ASSERT_EQ(waitpid(child, nullptr, WNOHANG), 0) << "the child ended before it waited";
        usleep(1000);
    }
    kill(child, SIGINT);
    const int status = endof(child);
    close(full[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == brokenoff)
        << "the write was not broken off: status " << status;
}

// A second signal ends the run at once, whatever the grace time; here the grace time cannot
// end it (its SIGALRM is blocked), so only the second signal can.
TEST(Interrupts, ASecondSignalEndsTheRunAtOnce) {
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        int notes = -1;
        const pid_t child = inchild(
            [](int note) {
                catchinterrupts();
                // The ending signals wait for sigsuspend, so none comes before the child waits.
                sigset_t blocked{};
                sigset_t waiting{};
                sigemptyset(&blocked);
                for (const int ending : {SIGINT, SIGTERM, SIGHUP, SIGALRM}) {
                    sigaddset(&blocked, ending);
                }
                (void)sigprocmask(SIG_BLOCK, &blocked, nullptr);
                sigemptyset(&waiting);
                sigaddset(&waiting, SIGALRM);
                (void)writewhole(note, "r");
                for (int woken = 0; woken < 2; ++woken) {
                    sigsuspend(&waiting);
                    (void)writewhole(note, "w");
                }
                _exit(wokeagain);
            },
            &notes);
        char note = 0;
        ASSERT_EQ(read(notes, &note, 1), 1);  // ready
        kill(child, number);
        ASSERT_EQ(read(notes, &note, 1), 1);  // the first signal only woke it
        kill(child, SIGINT);
        const int status = endof(child);
        close(notes);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number)
            << "signal " << number << ": status " << status;
    }
}

// Once interrupted, the grace time ends the run by that signal even when nothing more
// happens in the process.
TEST(Interrupts, TheGraceTimeEndsARunThatCannotGoOn) {
    const pid_t child = inchild([](int) {
        catchinterrupts();
        (void)raise(SIGTERM);
        for (;;) {
            pause();
        }
    });
    const int status = endof(child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
}

}  // namespace
}  // namespace kestrune
