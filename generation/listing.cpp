// The listing: every name a slot pattern allows, in odometer order.
//
// The fast path keeps a block of consecutive names as a template: the last slots of the
// pattern run through all their combinations inside the block, and only the slower slots
// change from one block to the next. Those few columns are patched in place and the whole
// block goes to the kernel in one writev, group breaks spliced in as pieces of their own.
// Patterns whose alternatives differ in length within a slot have no fixed columns; they
// take the plain path, which joins each name in turn.
#include <sys/uio.h>
#include <unistd.h>
#include <climits>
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
};

[[noreturn]] void failwrite() { throw writefailed(errno, std::generic_category(), "write"); }

char linefeed = '\n';

iovec piece(const char* begin, std::size_t length) {
    return iovec{const_cast<char*>(begin), length};  // NOLINT(*-const-cast): writev only reads
}

// Writes pieces in as few writev calls as possible. Every piece ends on a line end, so an
// interrupted write only has to finish the line it is in before the run may stop.
void writeblock(int fd, iovec* pieces, std::size_t count) {
    while (count > 0) {
        const int batch = static_cast<int>(std::min<std::size_t>(count, IOV_MAX));
        ssize_t written = ::writev(fd, pieces, batch);
        if (written < 0) {
            if (errno != EINTR) {
                failwrite();
            }
            written = 0;
        }
        auto left = static_cast<std::size_t>(written);
        while (count > 0 && left >= pieces->iov_len) {
            left -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
            pieces->iov_len -= left;
        }
        if (interrupted != 0) {
            const auto* rest = static_cast<const char*>(pieces->iov_base);
            if (count > 0 && left > 0 && rest[-1] != '\n') {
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
        writeblock(out.fd, pieces.data(), pieces.size());
    }
    pieces.clear();
}

// Moves the odometer over slots [begin, end) to the next combination. Returns the first
// slot that changed; once the range passes its last combination, every index in it is back
// at 0 and the result is -1.
std::ptrdiff_t advance(std::vector<std::size_t>& indices, const slotpattern& li, std::size_t begin,
                       std::size_t end) {
    for (std::size_t s = end; s > begin; --s) {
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
    } while (advance(indices, li, 0, li.size()) >= 0);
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

// Writes the current alternative of slot s into its column on every line of the block.
void patchcolumn(std::string& block, std::size_t linelength, std::size_t column,
                 const alternative& character) {
    char* const end = block.data() + block.size();
    if (character.size() == 1) {
        const char c = character.front();
        for (char* p = block.data() + column; p < end; p += linelength) {
            *p = c;
        }
        return;
    }
    for (char* p = block.data() + column; p < end; p += linelength) {
        std::memcpy(p, character.data(), character.size());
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

    std::vector<std::size_t> indices(li.size(), 0);
    std::string block(lines * linelength, '\n');
    for (char* line = block.data(); line < block.data() + block.size(); line += linelength) {
        for (std::size_t s = 0; s < li.size(); ++s) {
            const alternative& character = li[s][indices[s]];
            std::memcpy(line + columns[s], character.data(), character.size());
        }
        advance(indices, li, first, li.size());
    }

    std::vector<iovec> pieces;
    unsigned spliti = 0;
    for (;;) {
        blockpieces(block, linelength, spliti, pieces);
        emit(out, pieces);
        const std::ptrdiff_t changed = advance(indices, li, 0, first);
        if (changed < 0) {
            return;
        }
        for (auto s = static_cast<std::size_t>(changed); s < first; ++s) {
            if (li[s].size() > 1) {
                patchcolumn(block, linelength, columns[s], li[s][indices[s]]);
            }
        }
    }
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
    const output out{fd, ::isatty(fd) == 1, blocklimit};
    if (hascolumns(li)) {
        listbyblocks(li, out);
    } else {
        listbynames(li, out);
    }
}

void listdomainwords(const slotpattern& li) { listdomainwords(li, STDOUT_FILENO); }

}  // namespace kestrune
