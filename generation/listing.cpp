// The listing: every name a slot pattern allows, in odometer order.
//
// The fast path keeps a block of consecutive names as a template: the last slots of the
// pattern run through all their combinations inside the block, and only the slower slots
// change from one block to the next. Those few columns are patched in place and the block
// goes to the kernel in writev calls as large as the output takes, group breaks spliced in
// as pieces of their own. On a terminal each line goes out by itself instead.
// Patterns whose alternatives differ in length within a slot have no fixed columns; they
// take the plain path, which joins each name in turn.
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>
#include <climits>
#include <cstdint>
#include <cstring>

#include <algorithm>
#include <cerrno>

#include "domainword.h"

namespace kestrune {

volatile std::sig_atomic_t interrupted = 0;

namespace {

// Where the listing goes: whether each line is written by itself (a terminal) or lines go
// in blocks, and how large a block may grow.
struct output {
    int fd;
    bool bylines;
    std::size_t blocklimit;
    std::size_t callbytes;
};

[[noreturn]] void failwrite() { throw writefailed(errno, std::generic_category(), "write"); }

char linefeed = '\n';

iovec piece(const char* begin, std::size_t length) {
    return iovec{const_cast<char*>(begin), length};  // NOLINT(*-const-cast): writev only reads
}

// Writes pieces in as few writev calls as possible, each at most callbytes long. Every
// piece ends on a line end, so an interrupted write only has to finish the line it is in
// before the run may stop.
void writeblock(int fd, iovec* pieces, std::size_t count, std::size_t callbytes) {
    const char* lastwritten = nullptr;
    while (count > 0) {
        std::size_t batch = 0;
        std::size_t bytes = 0;
        while (batch < count && batch < IOV_MAX && bytes < callbytes) {
            bytes += pieces[batch++].iov_len;
        }
        const iovec last = pieces[batch - 1];
        pieces[batch - 1].iov_len -= bytes - std::min(bytes, callbytes);
        const ssize_t written = ::writev(fd, pieces, static_cast<int>(batch));
        pieces[batch - 1] = last;
        if (written < 0 && errno != EINTR) {
            failwrite();
        }
        if (written > 0) {
            auto left = static_cast<std::size_t>(written);
            while (left > 0 && left >= pieces->iov_len) {
                left -= pieces->iov_len;
                ++pieces;
                --count;
            }
            if (left > 0) {
                pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
                pieces->iov_len -= left;
                lastwritten = static_cast<const char*>(pieces->iov_base) - 1;
            } else {
                lastwritten =
                    static_cast<const char*>(pieces[-1].iov_base) + pieces[-1].iov_len - 1;
            }
        }
        if (interrupted != 0) {
            // Mid-line, the rest of the line is in the piece at hand.
            if (lastwritten != nullptr && *lastwritten != '\n') {
                const auto* rest = static_cast<const char*>(pieces->iov_base);
                const auto* end =
                    static_cast<const char*>(std::memchr(rest, '\n', pieces->iov_len));
                writeall(fd, std::string_view(rest, static_cast<std::size_t>(end - rest + 1)));
            }
            throw interruption();
        }
    }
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

void emit(const output& out, std::vector<iovec>& pieces) {
    if (interrupted != 0) {
        throw interruption();
    }
    if (out.bylines) {
        writelines(out.fd, pieces.data(), pieces.size());
    } else {
        writeblock(out.fd, pieces.data(), pieces.size(), out.callbytes);
    }
    pieces.clear();
}

// Moves the odometer over slots [0, end) to the next combination. Returns the first slot
// that changed; once the range passes its last combination, every index in it is back at 0
// and the result is -1.
std::ptrdiff_t advance(std::vector<std::size_t>& indices, const slotpattern& li, std::size_t end) {
    for (std::size_t s = end; s > 0; --s) {
        if (++indices[s - 1] < li[s - 1].size()) {
            return static_cast<std::ptrdiff_t>(s - 1);
        }
        indices[s - 1] = 0;
    }
    return -1;
}

// The plain path: joins each name from the odometer's current combination.
void listbynames(const slotpattern& li, const output& out) {
    std::vector<std::size_t> indices(li.size(), 0);
    std::string block;
    std::vector<iovec> pieces;
    // The running number, kept modulo the group size: only its remainder is ever used, so
    // it cannot wrap however long the listing runs.
    unsigned spliti = 0;
    do {
        spliti = (spliti + 1) % groupsize;
        if (spliti == 0) {
            block += '\n';
        }
        const std::size_t start = block.size();
        for (std::size_t s = 0; s < li.size(); ++s) {
            block += li[s][indices[s]];
        }
        if (block.size() > start) {
            block += '\n';
        }
        if (block.size() >= out.blocklimit) {
            pieces.push_back(piece(block.data(), block.size()));
            emit(out, pieces);
            block.clear();
        }
    } while (advance(indices, li, li.size()) >= 0);
    if (!block.empty()) {
        pieces.push_back(piece(block.data(), block.size()));
        emit(out, pieces);
    }
}

// Whether every slot's alternatives share one non-zero length, so that each slot has a
// fixed column in every line.
bool hascolumns(const slotpattern& li) {
    return !li.empty() && std::all_of(li.begin(), li.end(), [](const slot& s) {
        return !s.front().empty() && std::all_of(s.begin(), s.end(), [&](const alternative& a) {
            return a.size() == s.front().size();
        });
    });
}

// The block's lines as pieces, with a group break before each line whose running number
// (spliti counts the lines before the block) is a multiple of the group size.
void blockpieces(const std::string& block, std::size_t linelength, unsigned& spliti,
                 std::vector<iovec>& pieces) {
    const std::size_t lines = block.size() / linelength;
    std::size_t from = 0;
    for (std::size_t line = groupsize - 1 - spliti; line < lines; line += groupsize) {
        if (line > from) {
            pieces.push_back(piece(block.data() + from * linelength, (line - from) * linelength));
        }
        pieces.push_back(piece(&linefeed, 1));
        from = line;
    }
    pieces.push_back(piece(block.data() + from * linelength, (lines - from) * linelength));
    spliti = static_cast<unsigned>((spliti + lines) % groupsize);
}

// Writes a character into its column on a run of lines.
void fillcolumn(char* lines, std::size_t count, std::size_t linelength, std::size_t column,
                const alternative& character) {
    char* const end = lines + count * linelength;
    if (character.size() == 1) {
        const char c = character.front();
        for (char* p = lines + column; p < end; p += linelength) {
            *p = c;
        }
        return;
    }
    for (char* p = lines + column; p < end; p += linelength) {
        std::memcpy(p, character.data(), character.size());
    }
}

// Lays out the block: its first line holds the first alternative of every slot; then, from
// the last slot back to first, the lines so far are copied once for each further
// alternative of the slot, which is written into its column on the copy.
void fillblock(std::string& block, std::size_t linelength, const slotpattern& li,
               const std::vector<std::size_t>& columns, std::size_t first) {
    char* const lines = block.data();
    for (std::size_t s = 0; s < li.size(); ++s) {
        fillcolumn(lines, 1, linelength, columns[s], li[s].front());
    }
    lines[linelength - 1] = '\n';
    std::size_t done = 1;  // lines laid out: every combination of the slots after s
    for (std::size_t s = li.size(); s-- > first;) {
        for (std::size_t a = 1; a < li[s].size(); ++a) {
            char* const copy = lines + a * done * linelength;
            std::memcpy(copy, lines, done * linelength);
            fillcolumn(copy, done, linelength, columns[s], li[s][a]);
        }
        done *= li[s].size();
    }
}

// The fast path, for patterns with fixed columns.
void listbyblocks(const slotpattern& li, const output& out) {
    std::vector<std::size_t> columns;
    std::size_t linelength = 0;
    for (const slot& s : li) {
        columns.push_back(linelength);
        linelength += s.front().size();
    }
    ++linelength;

    // Slots [first, end) run through all their combinations within one block.
    std::size_t first = li.size();
    std::size_t lines = 1;
    while (first > 0 && lines * li[first - 1].size() <= out.blocklimit / linelength) {
        --first;
        lines *= li[first].size();
    }

    std::string block(lines * linelength, '\0');
    fillblock(block, linelength, li, columns, first);
    std::vector<std::size_t> indices(li.size(), 0);

    std::vector<iovec> pieces;
    unsigned spliti = 0;
    for (;;) {
        blockpieces(block, linelength, spliti, pieces);
        emit(out, pieces);
        const std::ptrdiff_t changed = advance(indices, li, first);
        if (changed < 0) {
            return;
        }
        for (auto s = static_cast<std::size_t>(changed); s < first; ++s) {
            if (li[s].size() > 1) {
                fillcolumn(block.data(), lines, linelength, columns[s], li[s][indices[s]]);
            }
        }
    }
}

// How much one write call should carry. Into a pipe, no more than the pipe holds: a larger
// write only stops midway until the reader has made room.
std::size_t callbytes(int fd) {
    const int pipesize = ::fcntl(fd, F_GETPIPE_SZ);
    return pipesize > 0 ? static_cast<std::size_t>(pipesize) : SIZE_MAX;
}

}  // namespace

void writeall(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            failwrite();
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

void listdomainwords(const slotpattern& li, int fd, std::size_t blocklimit) {
    const output out{fd, ::isatty(fd) == 1, blocklimit, callbytes(fd)};
    if (hascolumns(li)) {
        listbyblocks(li, out);
    } else {
        listbynames(li, out);
    }
}

void listdomainwords(const slotpattern& li) { listdomainwords(li, STDOUT_FILENO); }

}  // namespace kestrune
