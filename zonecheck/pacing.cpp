#include "pacing.h"

#include <algorithm>

namespace kestrune {
namespace {

double burst(const pacing& p) { return std::max(1.0, p.pace * burstseconds); }

}  // namespace

pacing pacingfor(std::uint64_t cap, double now) {
    pacing p;
    p.cap = static_cast<double>(cap);
    p.floor = p.cap > 0 ? std::min(floorpace, p.cap) : floorpace;
    p.pace = p.cap;
    p.step = std::max(p.floor, p.cap * pacetickseconds);
    p.lastfill = now;
    p.tickstart = now;
    return p;
}

void advance(pacing& p, double now) {
    const double elapsed = std::max(0.0, now - p.lastfill);
    p.lastfill = now;
    if (p.pace > 0) {
        // The pace grows only while queries wait for it: a pace not used says nothing of
        // what the servers take.
        if (p.heldback && (p.cap == 0 || p.pace < p.cap)) {
            p.pace += p.step * elapsed;
            p.pace = p.cap > 0 ? std::min(p.pace, p.cap) : p.pace;
        }
        p.tokens = std::min(burst(p), p.tokens + elapsed * p.pace);
    }
    p.heldback = false;
    if (now - p.tickstart >= pacetickseconds) {
        const double measured = static_cast<double>(p.tickqueries) / (now - p.tickstart);
        p.sendrate = p.sendrate == 0 ? measured : (p.sendrate + measured) / 2;
        p.tickstart = now;
        p.tickqueries = 0;
    }
}

bool windowroom(const pacing& p, std::size_t inflight) {
    return static_cast<double>(inflight) < p.window;
}

bool mayquery(const pacing& p, std::size_t inflight) {
    return windowroom(p, inflight) && (p.pace <= 0 || p.tokens >= 1);
}

bool takequery(pacing& p, std::size_t inflight) {
    if (!windowroom(p, inflight)) {
        return false;
    }
    if (p.pace > 0) {
        if (p.tokens < 1) {
            p.heldback = true;
            return false;
        }
        p.tokens -= 1;
    }
    ++p.tickqueries;
    return true;
}

double tokenwait(const pacing& p) {
    if (p.pace <= 0 || p.tokens >= 1) {
        return 0;
    }
    return (1 - p.tokens) / p.pace;
}

void answered(pacing& p) {
    const double grown = p.slowstart ? 1 : 1 / p.window;
    p.window = std::min(largestwindow, p.window + grown);
}

void trouble(pacing& p, double sent, double now) {
    if (sent <= p.lastcut) {
        return;  // sent before the last halving, which has taken it into account
    }
    p.lastcut = now;
    p.slowstart = false;
    p.window = std::max(leastwindow, p.window / 2);
    // Halved from the pace that was kept, or from the pace the queries went at where it was
    // lower; before the first measure, from the pace set, or else one window a second.
    const double measured = p.sendrate > 0 ? p.sendrate : p.pace > 0 ? p.pace : p.window;
    const double from = p.pace > 0 ? std::min(p.pace, std::max(measured, p.floor)) : measured;
    p.pace = std::max(p.floor, from / 2);
    // Back to where the trouble began in about five seconds of use.
    p.step = std::max(p.floor, from / 10);
    p.tokens = std::min(p.tokens, burst(p));
}

void silence(pacing& p, double sent, double now) {
    if (sent <= p.lastcut) {
        return;
    }
    const double measured = p.sendrate > 0 ? p.sendrate : p.pace > 0 ? p.pace : p.window;
    const double from = p.pace > 0 ? std::min(p.pace, std::max(measured, p.floor)) : measured;
    p.lastcut = now;
    p.slowstart = false;
    p.window = leastwindow;
    p.pace = p.floor;
    // Slower back than after a loss: a server that went silent under its rate limit shuts it
    // again at once if the pace comes back in a few seconds.
    p.step = std::max(p.floor, from / 50);
    p.tokens = std::min(p.tokens, burst(p));
}

}  // namespace kestrune
