// Writing to and reading from the standard descriptors.
//
// When a signal ends the run, the call that waits is broken off (no handler restarts it) and
// the loops here finish the open line, so that the output ends on a whole name where it
// takes it within the grace time; once that is over (signals.h) they give up, and whatever
// waits still is broken off by the timer's next tick.
#include "descriptors.h"

#include "signals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kestrune {

std::uint64_t listingbytes = 0;
void (*onflags)() = nullptr;
ssize_t (*writecall)(int, const void*, std::size_t) = ::write;
ssize_t (*writevcall)(int, const iovec*, int) = ::writev;
int (*pollcall)(pollfd*, nfds_t, const timespec*, const sigset_t*) = ::ppoll;

void checkflags() {
    if (attention != 0) {
        attention = 0;
        if (onflags != nullptr) {
            onflags();
        }
    }
}

namespace {

// A failed write; once the run is ending, the reader most likely went with the same signal.
[[noreturn]] void failwrite(int error) {
    if (endingsignal != 0) {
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

// One call of a write loop: takes what it wrote off the front of text, or waits while a
// non-blocking fd is full. Returns the reason the call failed; an interrupted call is none.
// A call that takes nothing of a text that is not empty would take nothing for ever: as
// full-write does, it counts as a full device.
int writeonce(int fd, std::string_view& text) {
    const ssize_t written = writecall(fd, text.data(), text.size());
    if (written == 0 && !text.empty()) {
        return ENOSPC;
    }
    if (written >= 0) {
        text.remove_prefix(static_cast<std::size_t>(written));
        return 0;
    }
    if (notready(errno)) {
        waitready(fd, POLLOUT);
        return 0;
    }
    return errno == EINTR ? 0 : errno;
}

// Waits until fd has something to read, or a signal has raised a flag; returns whether the
// read is to be tried (a wait that fails for another reason leaves the read to say why).
// The handled signals are blocked from the look at the flags to the wait, and
// only the wait lets them in: one that lands between the two breaks the wait off, where it
// would otherwise wait with it until the person ends the line.
bool waitinput(int fd) {
    sigset_t open{};
    const sigset_t handled = handledsignals();
    (void)pthread_sigmask(SIG_BLOCK, &handled, &open);
    bool ready = false;
    if (attention == 0) {
        pollfd input{fd, POLLIN, 0};
        const int got = pollcall(&input, 1, nullptr, &open);
        ready = got > 0 || (got < 0 && errno != EINTR);
    }
    (void)pthread_sigmask(SIG_SETMASK, &open, nullptr);
    return ready;
}

// Whether fd is anything but a terminal of which kestrune is in the background. There the
// read itself is tried at once, so that job control stops the job (SIGTTIN) as a shell
// expects of a background job that asks for input; a wait would only sit there unseen.
bool inforeground(int fd) {
    const pid_t foreground = ::tcgetpgrp(fd);
    return foreground < 0 || foreground == ::getpgrp();
}

// Writes what is left of the open line, which lies within the first piece, while the grace
// time lasts.
void finishline(int fd, const iovec& piece) {
    const auto* rest = static_cast<const char*>(piece.iov_base);
    const auto* end = static_cast<const char*>(std::memchr(rest, '\n', piece.iov_len));
    std::string_view line(rest, static_cast<std::size_t>(end - rest + 1));
    while (!line.empty() && graceover == 0) {
        const std::size_t before = line.size();
        const int error = writeonce(fd, line);
        listingbytes += before - line.size();
        if (error != 0) {
            return;
        }
    }
}

// How much of the pieces one call carries: a terminal takes one line at a time, as a
// line-buffered stream gives it; anything else as much as its calls take.
std::size_t callsize(const output& out, const iovec& first) {
    if (!out.bylines) {
        return out.callbytes;
    }
    const auto* text = static_cast<const char*>(first.iov_base);
    return static_cast<std::size_t>(
        static_cast<const char*>(std::memchr(text, '\n', first.iov_len)) - text + 1);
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

int openwriteready(int fd) noexcept {
    constexpr int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // The link in /proc opens the very file, whatever its name in this mount namespace;
    // without /proc, the terminal's name.
    std::array<char, 32> link{};
    (void)std::snprintf(link.data(), link.size(), "/proc/self/fd/%d", fd);
    const int opened = ::open(link.data(), flags);
    if (opened >= 0) {
        return opened;
    }
    std::array<char, PATH_MAX> name{};
    return ::ttyname_r(fd, name.data(), name.size()) == 0 ? ::open(name.data(), flags) : -1;
}

std::size_t writewhatittakes(int fd, std::string_view text) noexcept {
    const std::size_t length = text.size();
    pollfd room{fd, POLLOUT, 0};
    while (!text.empty() && ::poll(&room, 1, 0) == 1 && (room.revents & POLLOUT) != 0) {
        const ssize_t written = writecall(fd, text.data(), text.size());
        if (written > 0) {
            text.remove_prefix(static_cast<std::size_t>(written));
        } else if (written == 0 || errno != EINTR) {
            break;  // full (EAGAIN), or failed: the rest is not for now
        }
    }
    return length - text.size();
}

void waitready(int fd, short events) {
    pollfd ready{fd, events, 0};
    (void)::poll(&ready, 1, -1);
}

int writemessage(int fd, std::string_view text) noexcept {
    while (!text.empty()) {
        if (const int error = writeonce(fd, text); error != 0) {
            return error;
        }
        if (graceover != 0 && !text.empty()) {
            return EINTR;
        }
    }
    return 0;
}

void writeoutput(int fd, std::string_view text) {
    while (!text.empty()) {
        if (const int error = writeonce(fd, text); error != 0) {
            failwrite(error);
        }
        checkflags();
        if (endingsignal != 0) {
            throw interruption();
        }
    }
}

void writepieces(const output& out, iovec* pieces, std::size_t count) {
    if (endingsignal != 0) {
        throw interruption();
    }
    bool midline = false;
    while (count > 0) {
        // As many pieces as one call carries, the last of them cut short where needed.
        const std::size_t most = callsize(out, *pieces);
        std::size_t batch = 0;
        std::size_t bytes = 0;
        while (batch < count && batch < IOV_MAX && bytes < most) {
            bytes += pieces[batch++].iov_len;
        }
        const iovec last = pieces[batch - 1];
        pieces[batch - 1].iov_len -= bytes - std::min(bytes, most);
        const ssize_t written = out.bylines ? writecall(out.fd, pieces->iov_base, pieces->iov_len)
                                            : writevcall(out.fd, pieces, static_cast<int>(batch));
        pieces[batch - 1] = last;
        if (written > 0) {
            listingbytes += static_cast<std::size_t>(written);
            midline = takewritten(pieces, count, static_cast<std::size_t>(written));
        } else if (written == 0) {
            failwrite(ENOSPC);  // a call that takes nothing would take nothing for ever
        } else if (notready(errno)) {
            waitready(out.fd, POLLOUT);
        } else if (errno != EINTR) {
            failwrite(errno);
        }
        checkflags();
        if (endingsignal != 0) {
            if (midline) {
                finishline(out.fd, *pieces);
            }
            throw interruption();
        }
    }
}

void writewholelines(int fd, std::string_view text, bool ending) {
    while (!text.empty()) {
        if (ending ? graceover != 0 : endingsignal != 0) {
            if (ending) {
                return;
            }
            throw interruption();
        }
        std::size_t size = std::min<std::size_t>(text.size(), PIPE_BUF);
        if (size < text.size()) {
            size = text.rfind('\n', size - 1) + 1;  // no line is longer than PIPE_BUF
        }
        const ssize_t written = writecall(fd, text.data(), size);
        if (written > 0) {
            listingbytes += static_cast<std::uint64_t>(written);
            text.remove_prefix(static_cast<std::size_t>(written));
        } else if (written < 0 && notready(errno)) {
            waitready(fd, POLLOUT);
        } else if (written == 0 || errno != EINTR) {
            if (ending) {
                return;
            }
            failwrite(written == 0 ? ENOSPC : errno);
        }
        if (!ending) {
            checkflags();
        }
    }
}

int waitepoll(int epoll, epoll_event* events, int count, const timespec* timeout) {
    sigset_t open{};
    const sigset_t handled = handledsignals();
    (void)pthread_sigmask(SIG_BLOCK, &handled, &open);
    int got = 0;
    if (attention == 0 && endingsignal == 0) {
        got = ::epoll_pwait2(epoll, events, count, timeout, &open);
    }
    (void)pthread_sigmask(SIG_SETMASK, &open, nullptr);
    return std::max(got, 0);
}

ssize_t readsome(int fd, char* into, std::size_t count) {
    for (;;) {
        checkflags();
        if (endingsignal != 0) {
            throw interruption();
        }
        if (inforeground(fd) && !waitinput(fd)) {
            continue;  // a signal came first: what it asks for is done before the read
        }
        const ssize_t got = ::read(fd, into, count);
        if (got >= 0 || (errno != EINTR && !notready(errno))) {
            return got;
        }
    }
}

}  // namespace kestrune
