// The listing: every name a slot pattern allows, in odometer order.
//
// The fast path keeps a block of consecutive names as a template: the last slots of the
// pattern run through all their combinations inside the block, and only the slower slots
// change from one block to the next. Those few columns are patched in place and the block
// is handed to the writer as pieces, group breaks spliced in as pieces of their own; into
// anything but a terminal, a second thread patches the next block while one is written.
// Patterns whose alternatives differ in length within a slot have no fixed columns; they
// take the plain path, which joins each name in turn.
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include "domainword.h"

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

// What every block of the fast path shares: the pattern, each slot's column, the length
// of a line, and the first slot that runs through all its alternatives within a block.
struct blockshape {
    const slotpattern& li;
    std::vector<std::size_t> columns;
    std::size_t linelength = 0;
    std::size_t first = 0;
    std::size_t lines = 1;  // lines in a block
};

blockshape shapeof(const slotpattern& li, std::size_t blocklimit) {
    blockshape shape{li, {}, 0, li.size(), 1};
    shape.columns.reserve(li.size());
    for (std::size_t s = 0; s < li.size(); ++s) {
        shape.columns.push_back(shape.linelength);
        shape.linelength += li[s].front().size();
    }
    ++shape.linelength;
    // Slots [first, end) run through all their combinations within one block.
    while (shape.first > 0 &&
           shape.lines * li[shape.first - 1].size() <= blocklimit / shape.linelength) {
        --shape.first;
        shape.lines *= li[shape.first].size();
    }
    return shape;
}

// A block as it is handed to the writer: its lines, the alternatives of the slower slots
// that its columns show, and the pieces that carry it with its group breaks.
struct laidblock {
    std::string lines;
    std::vector<std::size_t> shown;
    std::vector<iovec> pieces;
};

laidblock firstblock(const blockshape& shape) {
    laidblock block{std::string(shape.lines * shape.linelength, '\0'),
                    std::vector<std::size_t>(shape.first, 0),
                    {}};
    fillblock(block.lines, shape.linelength, shape.li, shape.columns, shape.first);
    return block;
}

// Lays the block out as the combination `indices` of the slower slots, patching only the
// columns whose alternative changes, and cuts it into pieces.
void layout(const blockshape& shape, laidblock& block, const std::vector<std::size_t>& indices,
            unsigned& spliti) {
    for (std::size_t s = 0; s < shape.first; ++s) {
        if (block.shown[s] != indices[s]) {
            fillcolumn(block.lines.data(), shape.lines, shape.linelength, shape.columns[s],
                       shape.li[s][indices[s]]);
            block.shown[s] = indices[s];
        }
    }
    block.pieces.clear();
    blockpieces(block.lines, shape.linelength, spliti, block.pieces);
}

// One thread lays out each block and writes it.
void listbyblocksalone(const blockshape& shape, const output& out) {
    laidblock block = firstblock(shape);
    std::vector<std::size_t> indices(shape.li.size(), 0);
    unsigned spliti = 0;
    do {
        layout(shape, block, indices, spliti);
        writepieces(out, block.pieces.data(), block.pieces.size());
    } while (advance(indices, shape.li, shape.first) >= 0);
}

// Two blocks between two threads: while the writing thread hands one to the kernel, the
// laying-out thread patches the other, so that the write calls follow each other with no
// layout between them. A block goes back to be laid out again only once the call that
// carried it has returned. One hand-over per block, a few hundred per gigabyte, costs
// nothing measurable.
struct handover {
    std::array<laidblock, 2> blocks;
    std::array<bool, 2> ready{};  // laid out, waiting for the writer
    std::array<bool, 2> last{};   // the last block of the listing
    bool stopping = false;        // the writer has stopped: lay out no more
    std::mutex lock;
    std::condition_variable changed;
};

void layoutblocks(const blockshape& shape, handover& h) {
    std::vector<std::size_t> indices(shape.li.size(), 0);
    unsigned spliti = 0;
    for (std::size_t next = 0;; next ^= 1) {
        {
            std::unique_lock<std::mutex> held(h.lock);
            h.changed.wait(held, [&] { return h.stopping || !h.ready[next]; });
            if (h.stopping) {
                return;
            }
        }
        layout(shape, h.blocks[next], indices, spliti);
        const bool last = advance(indices, shape.li, shape.first) < 0;
        {
            const std::lock_guard<std::mutex> held(h.lock);
            h.ready[next] = true;
            h.last[next] = last;
        }
        h.changed.notify_one();
        if (last) {
            return;
        }
    }
}

// Starts the laying-out thread with every signal blocked, so that interrupts stay with the
// writing thread, whose waiting write they must break off; stops it however the writing
// ends.
class layingout {
  public:
    layingout(const blockshape& shape, handover& h) : h_(h) {
        sigset_t all{};
        sigset_t kept{};
        sigfillset(&all);
        (void)pthread_sigmask(SIG_SETMASK, &all, &kept);
        thread_ = std::thread(layoutblocks, std::cref(shape), std::ref(h));
        (void)pthread_sigmask(SIG_SETMASK, &kept, nullptr);
    }
    layingout(const layingout&) = delete;
    layingout& operator=(const layingout&) = delete;
    layingout(layingout&&) = delete;
    layingout& operator=(layingout&&) = delete;
    ~layingout() {
        {
            const std::lock_guard<std::mutex> held(h_.lock);
            h_.stopping = true;
        }
        h_.changed.notify_one();
        thread_.join();
    }

  private:
    handover& h_;
    std::thread thread_;
};

void listbyblocksinpairs(const blockshape& shape, const output& out) {
    handover h;
    h.blocks[0] = firstblock(shape);
    h.blocks[1] = h.blocks[0];
    const layingout laying(shape, h);
    for (std::size_t next = 0;; next ^= 1) {
        {
            std::unique_lock<std::mutex> held(h.lock);
            h.changed.wait(held, [&] { return h.ready[next]; });
        }
        laidblock& block = h.blocks[next];
        writepieces(out, block.pieces.data(), block.pieces.size());
        bool last = false;
        {
            const std::lock_guard<std::mutex> held(h.lock);
            h.ready[next] = false;
            last = h.last[next];
        }
        h.changed.notify_one();
        if (last) {
            return;
        }
    }
}

// Blocks smaller than a page are laid out by the writing thread itself: handing them over
// would cost more than laying them out.
constexpr std::size_t pairedblockbytes = 4096;

// The fast path, for patterns with fixed columns. A listing of one block, one of small
// blocks, or one that goes to a terminal line by line needs no second thread.
void listbyblocks(const slotpattern& li, const output& out, std::size_t blocklimit) {
    const blockshape shape = shapeof(li, blocklimit);
    if (shape.first == 0 || out.bylines || shape.lines * shape.linelength < pairedblockbytes) {
        listbyblocksalone(shape, out);
    } else {
        listbyblocksinpairs(shape, out);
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
    if (interrupted != 0) {
        throw interruption();  // the last block went out whole, but the run was interrupted
    }
}

}  // namespace kestrune
