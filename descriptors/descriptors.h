// Writing to and reading from the standard descriptors: short writes and interrupted calls
// taken up again, waits for a descriptor that is not ready, the end of the open line when a
// signal ends the run (signals.h), and the size of a pipe.
#pragma once

#include <poll.h>
#include <sys/epoll.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>
#include <system_error>

namespace kestrune {

// Where the listing goes and how it takes its writes.
struct output {
    int fd;
    bool bylines;           // a terminal: each line is written by itself, as it is complete
    std::size_t callbytes;  // the most one write call carries
};

// The most one write call into a pipe carries. Calls of the size that readers such as cat
// and dd take at a time (128 KiB) came out ahead of 64 KiB, 256 KiB and 1 MiB ones, with the
// pipe enlarged to 1 MiB; larger calls only wait midway for the reader.
inline constexpr std::size_t pipecallbytes = std::size_t{128} << 10;
// The largest pipe kestrune asks for, even where the system allows more.
inline constexpr std::size_t largestpipe = std::size_t{1} << 20;
// The output for fd: a terminal takes lines; a pipe is enlarged once to the size the
// system allows an ordinary user (at most largestpipe), and calls into it carry at most
// pipecallbytes, or the whole pipe where it is smaller;
// anything else takes blocks in calls of any size. A pipe the kernel will not enlarge stays
// as it is.
output openoutput(int fd);

// A write to the output failed; code() holds the system's reason.
struct writefailed : std::system_error {
    using std::system_error::system_error;
};

// The run was interrupted; what was written ends on a whole line where the output took it.
struct interruption : std::exception {
    [[nodiscard]] const char* what() const noexcept override { return "interrupted"; }
};

// How many bytes of the listing writepieces has put on its descriptor so far, for whoever
// shows the progress to a person.
extern std::uint64_t listingbytes;

// Called between the calls of the loops below once a signal has raised a flag (signals.h):
// where the drawing is done, while a write waits. It must not call these loops itself.
extern void (*onflags)();
// What the signals asked for since the last look: calls onflags once if a flag was raised,
// for the work loops that look between their own steps.
void checkflags();

// The calls that put bytes on a descriptor: the system's, unless a test puts in a writer
// that returns what the test says.
extern ssize_t (*writecall)(int fd, const void* bytes, std::size_t count);
extern ssize_t (*writevcall)(int fd, const iovec* pieces, int count);
// The wait for input, ppoll(2) unless a test puts in its own.
extern int (*pollcall)(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask);

// Writes all of text to fd, taking up short and interrupted writes and waiting while a
// non-blocking fd is full, until the grace time of an ending signal is over. Returns 0, or
// the reason (an errno value) the write failed or was given up. Acts on no flag: for the
// terminal and the reports.
int writemessage(int fd, std::string_view text) noexcept;

// The same for what the run writes on standard output, acting on the flags between calls; throws
// writefailed, or interruption as soon as a signal ends the run.
void writeoutput(int fd, std::string_view text);

// Writes the pieces whole, each of which ends on a line end, acting on the flags between calls.
// Throws writefailed, and interruption once a signal ends the run, after finishing the open line
// where the output takes it within the grace time.
void writepieces(const output& out, iovec* pieces, std::size_t count);

// Writes text, whole lines, in calls of at most PIPE_BUF bytes that each end on a line end: a
// pipe takes such a call all at once or not at all, so that wherever a signal breaks the
// writing off, the output ends on a whole line. Acts on the flags between calls, counts what
// it wrote in listingbytes, and throws writefailed, or interruption once a signal ends the
// run; `ending` (after the signal) writes on until the grace time is over, and returns.
void writewholelines(int fd, std::string_view text, bool ending);

// Reads what fd has, at most count bytes, acting on the flags while it waits; returns 0 at its end,
// or -1 with errno set when the read fails. Throws interruption once a signal ends the run. A
// signal that comes at any instant before the read is acted on at once, not after it.
ssize_t readsome(int fd, char* into, std::size_t count);

// Opens anew, for writing without blocking, the file that fd refers to (a terminal, for the
// drawings): O_NONBLOCK then belongs to a description of its own, not to the one fd shares with
// the shell and the other programs of the job. Returns the new descriptor, or -1.
int openwriteready(int fd) noexcept;

// Writes what fd takes of text at once, without waiting: while poll says fd is ready, taking
// up short and interrupted writes. Returns how many bytes it took, as many where fd has failed
// as where it is full; on a descriptor that blocks, a write may still wait for the rest of
// what poll said there was room for. Acts on no flag: for a drawing that must not hold up the
// work.
std::size_t writewhatittakes(int fd, std::string_view text) noexcept;

// Waits on an epoll set until one of its descriptors is ready, the timeout passes (nullptr for
// none) or a handled signal comes, which only the wait lets in: one that came before the wait
// breaks it off at once, and none is lost between a look at the flags and the wait. Returns
// how many events it got, 0 for none.
int waitepoll(int epoll, epoll_event* events, int count, const timespec* timeout);

// Whether a call failed only because a non-blocking descriptor cannot take or give anything
// yet: no failure, but a reason to wait with waitready.
bool notready(int error);

// Waits until a non-blocking fd is ready for events (POLLIN, POLLOUT); returns early when
// a signal arrives, and when fd has failed, so that the next call reports why.
void waitready(int fd, short events);

}  // namespace kestrune
