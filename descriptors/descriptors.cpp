// Writing to and reading from the standard descriptors.
//
// The interrupt: during the listing the handler of SIGINT, SIGTERM and SIGHUP only notes the
// signal, and a write that the signal breaks off returns early (no SA_RESTART), so the
// listing can finish the open line and then end by that signal. A signal that lands just
// before a write begins cannot break that write off, and a reader that has stopped reading
// would keep it waiting for ever; so the handler also arms the process's real-time interval
// timer, whose SIGALRM ends the process by the first signal after a short grace time. A
// second signal, or the timer, ends the process wherever it stands: no wait after an
// interrupt lasts longer than the grace time. The interval timer needs no resource that a
// limit can refuse (a POSIX timer needs a pending-signal slot of its own, which
// RLIMIT_SIGPENDING can deny), and its SIGALRM, like any standard signal, is delivered
// whatever that limit.
#include "descriptors.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kestrune {

volatile std::sig_atomic_t interrupted = 0;
std::atomic<std::uint64_t> listingbytes{0};
void (*lastwords)() = nullptr;
ssize_t (*writecall)(int, const void*, std::size_t) = ::write;
ssize_t (*writevcall)(int, const iovec*, int) = ::writev;

namespace {

static_assert(interruptgracems > 0 && interruptgracems < 1000, "the grace time is under a second");

// The signals that end the run, each of which finishes the open line first.
constexpr std::array<int, 3> endings = {SIGINT, SIGTERM, SIGHUP};

// Gives a signal a handler (or SIG_DFL), blocking the ending signals while it runs.
void sethandler(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = 0;  // no SA_RESTART: a waiting write must return
    sigemptyset(&action.sa_mask);
    for (const int ending : endings) {
        sigaddset(&action.sa_mask, ending);
    }
    (void)sigaction(signal, &action, nullptr);
}

void unblock(int signal) {
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, signal);
    (void)pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
}

// Ends the process by the given signal, from anywhere, a signal handler included.
[[noreturn]] void dieof(int signal) {
    sethandler(signal, SIG_DFL);
    unblock(signal);
    (void)::raise(signal);
    ::_exit(128 + signal);
}

// The end of an interrupted run that could not wait for the open line.
[[noreturn]] void dieinterrupted() {
    if (lastwords != nullptr) {
        lastwords();
    }
    dieof(interrupted != 0 ? interrupted : SIGINT);
}

extern "C" void ongraceover(int /*signal*/) { dieinterrupted(); }

// Every call here is async-signal-safe. A second signal ends the run at once.
extern "C" void oninterrupt(int signal) {
    if (interrupted != 0) {
        dieinterrupted();
    }
    interrupted = signal;
    itimerval grace{};
    grace.it_value.tv_usec = interruptgracems * 1000;
    (void)setitimer(ITIMER_REAL, &grace, nullptr);
}

// A failed write; while interrupted, the reader most likely went with the same signal.
[[noreturn]] void failwrite(int error) {
    if (interrupted != 0) {
        throw interruption();
    }
    throw writefailed(error, std::generic_category(), "write");
}

// The largest pipe an ordinary user may make, as the system says, within largestpipe.
std::size_t largestallowedpipe() {
    const int fd = ::open("/proc/sys/fs/pipe-max-size", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return largestpipe;
    }
    std::array<char, 32> text{};
    const ssize_t got = ::read(fd, text.data(), text.size() - 1);
    ::close(fd);
    const unsigned long long allowed = got > 0 ? std::strtoull(text.data(), nullptr, 10) : 0;
    return allowed > 0 ? std::min<std::size_t>(allowed, largestpipe) : largestpipe;
}

// Makes a pipe as large as allowed; returns its size, or 0 when fd is not a pipe.
std::size_t enlargepipe(int fd) {
    const int size = ::fcntl(fd, F_GETPIPE_SZ);
    if (size <= 0) {
        return 0;
    }
    const std::size_t wanted = largestallowedpipe();
    if (wanted > static_cast<std::size_t>(size)) {
        const int enlarged = ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(wanted));
        if (enlarged > 0) {
            return static_cast<std::size_t>(enlarged);
        }
    }
    return static_cast<std::size_t>(size);
}

// Writes each line of the pieces with a call of its own, as a line-buffered terminal shows it.
void writelines(int fd, const iovec* pieces, std::size_t count) {
    for (const iovec* p = pieces; p != pieces + count; ++p) {
        std::string_view text(static_cast<const char*>(p->iov_base), p->iov_len);
        while (!text.empty()) {
            const std::size_t end = text.find('\n') + 1;
            writeall(fd, text.substr(0, end));
            text.remove_prefix(end);
            if (interrupted != 0) {
                throw interruption();
            }
        }
    }
}

// Takes written bytes off the front of the pieces. Returns whether they stop mid-line.
bool takewritten(iovec*& pieces, std::size_t& count, std::size_t written) {
    while (written > 0 && written >= pieces->iov_len) {
        written -= pieces->iov_len;
        ++pieces;
        --count;
    }
    if (written == 0) {
        return false;  // every piece ends on a line end
    }
    pieces->iov_base = static_cast<char*>(pieces->iov_base) + written;
    pieces->iov_len -= written;
    return static_cast<const char*>(pieces->iov_base)[-1] != '\n';
}

void countwritten(std::size_t bytes) {
    // Only this thread writes the count, so a plain load and store do.
    listingbytes.store(listingbytes.load(std::memory_order_relaxed) + bytes,
                       std::memory_order_relaxed);
}

// Writes what is left of the open line, which lies within the first piece.
void finishline(int fd, const iovec& piece) {
    const auto* rest = static_cast<const char*>(piece.iov_base);
    const auto* end = static_cast<const char*>(std::memchr(rest, '\n', piece.iov_len));
    const std::string_view line(rest, static_cast<std::size_t>(end - rest + 1));
    writeall(fd, line);
    countwritten(line.size());
}

}  // namespace

bool notready(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

output openoutput(int fd) {
    if (::isatty(fd) == 1) {
        return output{fd, true, SIZE_MAX};
    }
    // A pipe gets copies of the names, never kestrune's own pages (no vmsplice, no splice
    // from a mapping of the block): a reader that passes pages on without copying, as tee
    // or a splicing pv does, would still hold them when the next block is laid out in the
    // same memory, and the names downstream would change under it.
    const std::size_t pipesize = enlargepipe(fd);
    return output{fd, false, pipesize > 0 ? std::min(pipesize, pipecallbytes) : SIZE_MAX};
}

void catchinterrupts() {
    sethandler(SIGALRM, ongraceover);
    unblock(SIGALRM);
    for (const int signal : endings) {
        struct sigaction current {};
        (void)sigaction(signal, nullptr, &current);
        if (current.sa_handler != SIG_IGN) {
            sethandler(signal, oninterrupt);
        }
    }
}

void dieofinterrupt() {
    const itimerval off{};
    (void)setitimer(ITIMER_REAL, &off, nullptr);  // the grace time has no more to do
    dieinterrupted();
}

void waitready(int fd, short events) {
    pollfd ready{fd, events, 0};
    (void)::poll(&ready, 1, -1);
}

int writewhole(int fd, std::string_view text) noexcept {
    while (!text.empty()) {
        const ssize_t written = writecall(fd, text.data(), text.size());
        if (written >= 0) {
            text.remove_prefix(static_cast<std::size_t>(written));
        } else if (notready(errno)) {
            waitready(fd, POLLOUT);
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

void writeall(int fd, std::string_view text) {
    if (const int error = writewhole(fd, text); error != 0) {
        failwrite(error);
    }
}

void writepieces(const output& out, iovec* pieces, std::size_t count) {
    if (interrupted != 0) {
        throw interruption();
    }
    if (out.bylines) {
        writelines(out.fd, pieces, count);
        return;
    }
    bool midline = false;
    while (count > 0) {
        // As many pieces as one call carries, the last of them cut short where needed.
        std::size_t batch = 0;
        std::size_t bytes = 0;
        while (batch < count && batch < IOV_MAX && bytes < out.callbytes) {
            bytes += pieces[batch++].iov_len;
        }
        const iovec last = pieces[batch - 1];
        pieces[batch - 1].iov_len -= bytes - std::min(bytes, out.callbytes);
        const ssize_t written = writevcall(out.fd, pieces, static_cast<int>(batch));
        pieces[batch - 1] = last;
        if (written > 0) {
            countwritten(static_cast<std::size_t>(written));
            midline = takewritten(pieces, count, static_cast<std::size_t>(written));
        } else if (written < 0 && notready(errno)) {
            waitready(out.fd, POLLOUT);
        } else if (written < 0 && errno != EINTR) {
            failwrite(errno);
        }
        if (interrupted != 0) {
            if (midline) {
                finishline(out.fd, *pieces);
            }
            throw interruption();
        }
    }
}

}  // namespace kestrune
