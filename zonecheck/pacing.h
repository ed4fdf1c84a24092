// How fast kestrune-check asks: a token bucket for the cap on queries a second, and a pace
// and a window of questions in flight that halve when answers go missing, then grow again, as
// TCP's congestion control does. Plain state over the caller's clock, in seconds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrune {

// The pace never falls below this many queries a second (or the cap, where that is lower),
// so that the questions still go out and a silent server is found out.
inline constexpr double floorpace = 10;
// The window of questions in flight: where it starts, the least and the most.
inline constexpr double firstwindow = 64;
inline constexpr double leastwindow = 4;
inline constexpr double largestwindow = 2048;
// A bucket holds at most this many seconds of its pace, and at least one token.
inline constexpr double burstseconds = 0.005;
// How often the pace is measured.
inline constexpr double pacetickseconds = 0.1;

struct pacing {
    double cap = 0;  // --rate: queries a second in all, 0 for none
    double floor = floorpace;
    double pace = 0;    // the pace now; 0 for none (no cap, and no trouble seen yet)
    double step = 0;    // how much the pace grows a second
    double tokens = 1;  // queries that may go now
    double window = firstwindow;
    bool slowstart = true;  // the window doubles each round trip until the first trouble
    bool heldback = false;  // a query waited for a token since the last advance: the pace is used
    double lastcut = -1;    // when the pace and window were last halved
    double lastfill = 0;    // when the bucket was last filled
    double tickstart = 0;   // the measuring tick
    std::uint64_t tickqueries = 0;
    double sendrate = 0;  // queries a second, as measured
};

pacing pacingfor(std::uint64_t cap, double now);
// Time passes: the bucket fills, the pace grows where it was used, and is measured.
void advance(pacing& p, double now);
// Whether a query may go now, with `inflight` in flight; takes its token when it does.
bool takequery(pacing& p, std::size_t inflight);
// Whether the window has room for another query, tokens aside.
bool windowroom(const pacing& p, std::size_t inflight);
// Whether a query may go now, without taking its token.
bool mayquery(const pacing& p, std::size_t inflight);
// How long until a token comes, in seconds; 0 when one is there.
double tokenwait(const pacing& p);
// A decided answer came.
void answered(pacing& p);
// Trouble with a query sent at `sent`: a loss. Halves the pace and the window once for all
// trouble with the queries sent before the last halving.
void trouble(pacing& p, double sent, double now);
// A query sent at `sent` timed out with nothing at all heard from its server since: the pace
// and the window fall to their floors, as TCP's do on a retransmission timeout, and grow back
// from there. Once for all the queries sent before the last cut.
void silence(pacing& p, double sent, double now);

}  // namespace kestrune
