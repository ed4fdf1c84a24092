// What stands on the terminal's line while the listing runs.
//
// A progress line leaves the cursor at its first column, and the next drawing erases from
// there to the end of the screen: when the window narrows, a terminal that rewraps lines
// (tmux, VTE) spreads the line over several rows below that column, a terminal that cuts
// them (xterm) keeps it on one, and either way the erase takes all of it. Where the terminal
// takes no escape sequences, a line is erased by writing spaces over it.
#include "board.h"

#include <algorithm>

namespace kestrune {
namespace {

// Erases from the start of the cursor's line to the end of the screen.
constexpr std::string_view erasedown = "\r\x1b[J";

// What the terminal's own echo of a control key (^C, ^Z) takes.
constexpr std::size_t echoedkey = 2;

// What takes the line the cursor stands on off the screen, the progress line or the echo of a
// key pressed while it stood there.
std::string erasure(board& b) {
    const std::size_t drawn = std::max(columns(b.standing), echoedkey);
    b.standing.clear();
    if (b.escapes) {
        return std::string(erasedown);
    }
    return '\r' + std::string(drawn, ' ') + '\r';
}

// What comes first in any drawing: the end of a question's line, the standing line erased.
std::string drawingstart(board& b) {
    std::string text = b.lineopen ? "\n" : "";
    b.lineopen = false;
    return text + erasure(b);
}

// The size line and the advice on the names, the first time they are drawn.
std::string sizeonce(board& b, std::size_t width) {
    if (b.sizeshown) {
        return {};
    }
    b.sizeshown = true;
    std::string text = laidout(sizefields(b.facts, b.size, width), width) + "\n";
    if (!b.facts.advice.empty()) {
        text += laidout(b.facts.advice, width) + "\n";
    }
    return text;
}

// The last drawing: whatever is due first, then the line that stays.
std::string lastdrawing(board& b, const fields& last, std::size_t width) {
    if (b.ended) {
        return {};
    }
    std::string text = drawingstart(b) + sizeonce(b, width) + laidout(last, width) + "\n";
    b.ended = true;
    return text;
}

// The time spent listing: since it began, less the time the job stood stopped.
double spent(const board& b, double now) { return now - b.started - b.stopped; }

// The sample the rate is taken from at `seconds` spent: the oldest in the window, or where
// none is, the last before it; nullptr where no time has passed since any.
const progresssample* ratebase(const board& b, double seconds) {
    const progresssample* base = nullptr;
    for (std::size_t i = 0; i < ratesamples; ++i) {  // the oldest first
        const progresssample& sample = b.samples[(b.nextsample + i) % ratesamples];
        if (sample.spent >= seconds) {
            break;
        }
        base = &sample;
        if (seconds - sample.spent <= rateseconds) {
            break;
        }
    }
    return base;
}

}  // namespace

board boardfor(const listingfacts& facts, bool escapes, bool lineopen, double now) {
    board b;
    b.facts = facts;
    b.size = sizeoflisting(facts);
    b.escapes = escapes;
    b.lineopen = lineopen;
    b.started = now;
    return b;
}

std::string atstart(board& b, bool typedhere, std::size_t width) {
    if (!typedhere || b.ended) {
        return {};
    }
    return drawingstart(b) + sizeonce(b, width);
}

std::string ontick(board& b, double now, std::uint64_t done, std::size_t width) {
    const double seconds = spent(b, now);
    if (b.ended || seconds < firstdrawingseconds) {
        notetick(b, now, done);
        return {};
    }
    std::string text = drawingstart(b) + sizeonce(b, width);
    const double rate = recentrate(b, now, done);
    b.standing = b.facts.progressinnames ? namesprogressline(b.size, done, rate, width)
                                         : progressatrate(b.size, done, rate, width);
    notetick(b, now, done);
    return text + b.standing + "\r";
}

void notetick(board& b, double now, std::uint64_t done) {
    const double seconds = spent(b, now);
    const progresssample& last = b.samples[(b.nextsample + ratesamples - 1) % ratesamples];
    if (seconds > last.spent && done >= last.done) {
        b.samples[b.nextsample] = {seconds, done};
        b.nextsample = (b.nextsample + 1) % ratesamples;
    }
}

double recentrate(const board& b, double now, std::uint64_t done) {
    const double seconds = spent(b, now);
    const progresssample* base = ratebase(b, seconds);
    if (base == nullptr || done < base->done) {
        return 0;
    }
    return static_cast<double>(done - base->done) / (seconds - base->spent);
}

std::string beforestop(board& b) {
    b.lineopen = false;  // the shell takes the next lines for its own
    return b.ended ? std::string() : erasure(b);
}

void afterstop(board& b, double stoppedseconds) { b.stopped += stoppedseconds; }

std::string onfinish(board& b, double now, std::size_t width) {
    return lastdrawing(b, finishedfields(b.size, spent(b, now)), width);
}

std::string oninterrupt(board& b, writtenpart written, std::size_t width) {
    return lastdrawing(b, interruptedfields(b.facts, written, width), width);
}

std::string beforereport(board& b, std::size_t width) {
    if (b.ended) {
        return {};
    }
    // The progress line stays, ended, with the size above it if it is due.
    const std::string standing = b.standing;
    std::string text = drawingstart(b) + sizeonce(b, width);
    if (!standing.empty()) {
        text += standing + "\n";
    }
    b.ended = true;
    return text;
}

board ownlineboard(bool escapes, double now) {
    board b;
    b.escapes = escapes;
    b.sizeshown = true;  // none to show
    b.started = now;
    return b;
}

std::string onownline(board& b, double now, std::uint64_t done, const std::string& line) {
    if (b.ended || spent(b, now) < firstdrawingseconds) {
        notetick(b, now, done);
        return {};
    }
    std::string text = drawingstart(b);
    b.standing = line;
    notetick(b, now, done);
    return text + b.standing + "\r";
}

std::string beforeownline(board& b) { return b.standing.empty() ? std::string() : erasure(b); }

std::string onend(board& b, const fields& last, std::size_t width) {
    return lastdrawing(b, last, width);
}

}  // namespace kestrune
