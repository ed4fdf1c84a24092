/*
 * Cuts the bytes of a descriptor into lines and hands each one that is not empty to the taker, as
 * a label or as a line that is none. readlines moves the unfinished line to the front of the
 * buffer, reads behind it and runs takelines, which stops at a line still without its feed or when
 * the taker has no room. wantsread has to hold before readlines is called, since compact takes
 * whatever is left in the buffer for the start of a single line.
 */
#include "linereader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "asking.h"
#include "checksaid.h"
#include "descriptors.h"

namespace kestrune {
namespace {

// What is read of standard input at a time.
constexpr std::size_t inputchunk = std::size_t{64} << 10;

void takeline(linereader& r, linetaker& taker, std::string_view line) {
    ++r.line;
    if (line.empty()) {
        return;
    }
    if (!isldhlabel(line)) {
        taker.notlabel(r.line, line, line.size());
        return;
    }
    taker.label(line);
}

// The part of an overlong line in [from, to), and whether its end is there.
void takeoverlong(linereader& r, linetaker& taker, const char* from, const char* to, bool ends) {
    // The head stops growing at longestquotedline + 1 bytes while the length counts on; the inner
    // min keeps the unsigned subtraction from wrapping.
    const std::size_t room =
        longestquotedline + 1 - std::min(r.overlonghead.size(), longestquotedline + 1);
    r.overlonghead.append(from, std::min<std::size_t>(room, static_cast<std::size_t>(to - from)));
    r.overlonglength += static_cast<std::uint64_t>(to - from);
    if (ends) {
        ++r.line;
        taker.notlabel(r.line, r.overlonghead, r.overlonglength);
        r.overlong = false;
        r.overlonghead.clear();
        r.overlonglength = 0;
    }
}

// The open line moved to the buffer's front; a line too long to be a label is taken from
// here in part.
void compact(linereader& r, linetaker& taker) {
    if (r.begin > 0) {
        std::copy(r.buffer.begin() + static_cast<std::ptrdiff_t>(r.begin),
                  r.buffer.begin() + static_cast<std::ptrdiff_t>(r.end), r.buffer.begin());
        r.end -= r.begin;
        r.begin = 0;
    }
    // What is left is one open line. Once its start is kept in overlonghead, end goes to 0 and the
    // read that follows has the whole buffer.
    if (!r.overlong && r.end > longestquotedline + 2) {
        r.overlong = true;
        takeoverlong(r, taker, r.buffer.data(), r.buffer.data() + r.end, false);
        r.end = 0;
    }
}

void endinput(linereader& r, linetaker& taker) {
    // At most one line is handed on here, for which wantsread saw room. Input that ends in a line
    // feed leaves nothing over, so no empty last line is counted.
    r.ended = true;
    if (r.overlong) {
        takeoverlong(r, taker, r.buffer.data(), r.buffer.data() + r.end, true);
    } else if (r.end > r.begin) {  // the last line, without a line feed
        takeline(r, taker, std::string_view(r.buffer.data() + r.begin, r.end - r.begin));
    }
    r.begin = r.end = 0;
}

}  // namespace

bool isldhlabel(std::string_view line) {
    // Emptiness is tested first, as front and back need a byte to look at.
    if (line.empty() || line.size() > longestlabel || line.front() == '-' || line.back() == '-') {
        return false;
    }
    return std::ranges::all_of(line, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-';
    });
}

linereader readerfor(int fd) {
    linereader r;
    r.fd = fd;
    r.buffer.resize(inputchunk);
    return r;
}

void takelines(linereader& r, linetaker& taker) {
    r.partial = false;
    while (r.begin < r.end && taker.roomforline()) {
        const char* from = r.buffer.data() + r.begin;
        const char* to = r.buffer.data() + r.end;
        const char* feed = std::find(from, to, '\n');
        if (r.overlong) {
            takeoverlong(r, taker, from, feed, feed != to);
            r.begin = static_cast<std::size_t>((feed != to ? feed + 1 : to) - r.buffer.data());
            continue;
        }
        if (feed == to) {
            r.partial = true;  // the rest of the line is still to be read
            break;
        }
        // With "ab\ncd" in the buffer, "ab" is handed on and begin goes to 3; "cd" has no feed
        // yet, so partial is set and compact moves it to the front before the next read.
        takeline(r, taker, std::string_view(from, static_cast<std::size_t>(feed - from)));
        r.begin = static_cast<std::size_t>(feed + 1 - r.buffer.data());
    }
    if (r.begin == r.end) {
        r.begin = r.end = 0;
    }
}

bool wantsread(const linereader& r, const linetaker& taker) {
    return !r.ended && (r.begin == r.end || r.partial) && taker.roomforline();
}

void readlines(linereader& r, linetaker& taker) {
    compact(r, taker);
    const ssize_t got = ::read(r.fd, r.buffer.data() + r.end, r.buffer.size() - r.end);
    if (got < 0) {
        if (errno == EINTR || notready(errno)) {
            r.ready = false;
            return;
        }
        throw inputfailed(errno, std::generic_category(), "read");
    }
    if (got == 0) {
        endinput(r, taker);
        return;
    }
    r.end += static_cast<std::size_t>(got);
    // A pollable descriptor waits for epoll before it is read again; a file may be read again at
    // once.
    r.ready = !r.pollable;
    takelines(r, taker);
}

}  // namespace kestrune
