// The listing: every name a slot pattern allows, in odometer order.
//
// The fast path keeps a block of consecutive names as a template: the last slots of the
// pattern run through all their combinations inside the block, and only the slower slots
// change from one block to the next. Those few columns are patched in place and the block
// is handed to the writer as pieces, group breaks spliced in as pieces of their own.
// Patterns whose alternatives differ in length within a slot have no fixed columns; they
// take the plain path, which joins each name in turn.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "domainword.h"
#include "signals.h"

namespace kestrune {

namespace {

char linefeed = '\n';

iovec piece(const char* begin, std::size_t length) {
    return iovec{const_cast<char*>(begin), length};  // NOLINT(*-const-cast): writev only reads
}

void emit(const output& out, std::vector<iovec>& pieces) {
    writepieces(out, pieces.data(), pieces.size());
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
void listbynames(const slotpattern& li, const output& out, std::size_t blocklimit) {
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
        if (block.size() >= blocklimit) {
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
    return !li.empty() && std::all_of(li.slots.begin(), li.slots.end(), [](const slot& s) {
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
void listbyblocks(const slotpattern& li, const output& out, std::size_t blocklimit) {
    std::vector<std::size_t> columns;
    std::size_t linelength = 0;
    columns.reserve(li.size());
    for (std::size_t s = 0; s < li.size(); ++s) {
        columns.push_back(linelength);
        linelength += li[s].front().size();
    }
    ++linelength;

    // Slots [first, end) run through all their combinations within one block.
    std::size_t first = li.size();
    std::size_t lines = 1;
    while (first > 0 && lines * li[first - 1].size() <= blocklimit / linelength) {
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

}  // namespace

void listdomainwords(const slotpattern& li, const output& out, std::size_t blocklimit) {
    if (hascolumns(li)) {
        listbyblocks(li, out, blocklimit);
    } else {
        listbynames(li, out, blocklimit);
    }
}

void listdomainwords(const slotpattern& li) {
    listdomainwords(li, openoutput(STDOUT_FILENO));
    if (endingsignal != 0) {
        throw interruption();  // the last block went out whole, but the run is ending
    }
}

}  // namespace kestrune
