// When the listing is drawn, on a clock the test keeps: what the terminal is sent for each
// event of a run, from the size to the end line, and nothing after the end line.
#include "board.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domainword.h"
#include "facts.h"

namespace kestrune {
namespace {

constexpr std::size_t width = 80;
const std::string erase = "\r\x1b[J";
const std::string size = "共 17,576 个名称，140.7 kB（140,694 字节）\n";
const std::string finished = "完成：17,576 个名称，140,694 字节，用时 2.0 秒，70.3 kB/s\n";

// The progress line as drawn: its text is said.h's.
std::string progress(std::uint64_t done, double seconds) {
    return progressline({"17576", "140694"}, done, seconds, width) + "\r";
}

listingfacts shopwith3() { return factsof("shop", getdomainword("shop", {false, "3"}, {}), 69); }

// One event of a run and what it sends; `done` is standard output's bytes so far.
struct event {
    enum { start, tick, stop, finish, interrupt, report } kind;
    double at = 0;
    std::uint64_t done = 0;
    std::string sent;
};

struct schedulecase {
    const char* what;
    bool typedhere;
    bool lineopen;
    std::vector<event> events;
};

std::string play(board& b, const event& e, bool typedhere) {
    switch (e.kind) {
        case event::start:
            return atstart(b, typedhere, width);
        case event::tick:
            return ontick(b, e.at, e.done, width);
        case event::stop:
            return beforestop(b);
        case event::finish:
            return onfinish(b, e.at, width);
        case event::interrupt:
            return oninterrupt(b, wholenames(e.done, 7), width);
        case event::report:
            return beforereport(b, width);
    }
    return {};
}

TEST(Drawing, FollowsItsSchedule) {
    const std::string half = progress(70347, 1.5);
    const std::vector<schedulecase> cases = {
        {"typed here: the size at once, the progress from the first second, the end last",
         true,
         false,
         {{event::start, 0, 0, erase + size},
          {event::tick, 0.5, 20000, ""},
          {event::tick, 1.5, 70347, erase + half},
          {event::tick, 1.75, 140000, erase + progress(140000, 1.75)},
          {event::finish, 2.0, 0, erase + finished},
          {event::tick, 2.5, 140694, ""},
          {event::interrupt, 2.5, 70, ""}}},
        {"from elsewhere: the size with the first drawing",
         false,
         false,
         {{event::start, 0, 0, ""},
          {event::tick, 0.99, 0, ""},
          {event::tick, 1.5, 70347, erase + size + half},
          {event::finish, 2.0, 0, erase + finished}}},
        {"an interrupt before any drawing still gives the size, then the end line once",
         false,
         false,
         {{event::start, 0, 0, ""},
          {event::interrupt, 0.1, 8 * 999 + 3,
           erase + size + "已中断：999 个完整名称，最后一个是 \"shopbmk\"；末行不完整\n"},
          {event::interrupt, 0.2, 8 * 999 + 3, ""},
          {event::tick, 1.5, 70347, ""},
          {event::finish, 2.0, 0, ""}}},
        {"a question's line left open is ended first",
         true,
         true,
         {{event::start, 0, 0, "\n" + erase + size}, {event::tick, 1.5, 70347, erase + half}}},
        {"Ctrl-Z takes the progress line off; the return draws it again",
         true,
         false,
         {{event::start, 0, 0, erase + size},
          {event::tick, 1.5, 70347, erase + half},
          {event::stop, 1.6, 0, erase},
          {event::tick, 1.5, 70347, erase + half}}},
        {"a report: the progress line stays, ended",
         true,
         false,
         {{event::start, 0, 0, erase + size},
          {event::tick, 1.5, 70347, erase + half},
          {event::report, 1.6, 0, erase + half.substr(0, half.size() - 1) + "\n"},
          {event::tick, 2.0, 70347, ""}}},
    };
    for (const schedulecase& c : cases) {
        board b = boardfor(shopwith3(), true, c.lineopen, 0);
        for (std::size_t i = 0; i < c.events.size(); ++i) {
            EXPECT_EQ(play(b, c.events[i], c.typedhere), c.events[i].sent)
                << c.what << ", event " << i;
        }
    }
}

// Time the job stood stopped is no time spent: after 8 s stopped the rate, the time left and
// the end line's time are what they would have been without the stop.
TEST(Drawing, TimeStoppedIsNotTimeSpent) {
    board b = boardfor(shopwith3(), true, false, 0);
    (void)atstart(b, true, width);
    EXPECT_EQ(ontick(b, 1.5, 70347, width), erase + progress(70347, 1.5));
    EXPECT_EQ(beforestop(b), erase);
    afterstop(b, 8.0);
    EXPECT_EQ(ontick(b, 9.5, 70347, width), erase + progress(70347, 1.5));
    EXPECT_EQ(ontick(b, 9.75, 140000, width), erase + progress(140000, 1.75));
    EXPECT_EQ(onfinish(b, 10.0, width), erase + finished);
}

// The rate shown is that of the last seconds: after a stall the time left comes back to what
// the pace gives within the window, where the whole run's average would stay low; time stood
// stopped (Ctrl-Z) is no stall. The end line's rate stays the whole run's average.
TEST(Drawing, TheRateIsThatOfTheLastSeconds) {
    const listingfacts facts = factsof("shop", getdomainword("shop", {false, "5"}, {}), 69);
    const listingsize total = sizeoflisting(facts);  // 118,813,229 bytes
    board b = boardfor(facts, true, false, 0);
    (void)atstart(b, true, width);
    double at = 0;  // on the clock
    std::uint64_t done = 0;
    // The timer's ticks, twice a second at a pace of bytes a second; the last drawing.
    const auto run = [&](double seconds, std::uint64_t pace) {
        std::string last;
        for (int tick = 0; tick < static_cast<int>(seconds * 2); ++tick) {
            at += 0.5;
            done += pace / 2;
            last = ontick(b, at, done, width);
        }
        return last;
    };
    const auto shown = [&](double rate) {
        return erase + progressatrate(total, done, rate, width) + "\r";
    };
    struct phase {
        const char* what;
        double seconds;
        std::uint64_t pace;
        double rate;  // shown at its end
    };
    const std::vector<phase> phases = {
        {"the pace itself, the window full", 20, 1'000'000, 1e6},
        {"three seconds stalled in the last five", 3, 0, 2e6 / 5},
        {"stalled for the whole window: no time left", 7, 0, 0},
        {"two seconds at the pace again", 2, 1'000'000, 2e6 / 5},
        {"the stall out of the window", 4, 1'000'000, 1e6},
    };
    for (const phase& p : phases) {
        const std::string drawn = run(p.seconds, p.pace);
        EXPECT_EQ(drawn, shown(p.rate)) << p.what;
    }
    EXPECT_EQ(shown(0).find("剩余"), std::string::npos);
    EXPECT_NE(shown(1e6).find("剩余 1:33"), std::string::npos) << shown(1e6);
    EXPECT_NE(shown(1e6), erase + progressline(total, done, at, width) + "\r")
        << "the whole run's average would differ";
    // Stopped for 60 s between two ticks: the window is of time spent, which stood still.
    (void)beforestop(b);
    at += 60;
    afterstop(b, 60);
    const std::string after = run(1, 1'000'000);
    EXPECT_EQ(after, shown(1e6)) << "after Ctrl-Z";
    // The end line: the whole run's bytes over its 37 s spent, the stall in, the stop out.
    EXPECT_EQ(onfinish(b, at, width), erase + laidout(finishedfields(total, 37), width) + "\n");
}

// A tick that draws nothing still counts for the rate: before the first second, or where the
// terminal has not taken the last drawing.
TEST(Drawing, TicksNotDrawnCountForTheRate) {
    const listingfacts facts = factsof("shop", getdomainword("shop", {false, "5"}, {}), 69);
    const listingsize total = sizeoflisting(facts);
    board b = boardfor(facts, true, false, 0);
    EXPECT_EQ(ontick(b, 0.5, 500'000, width), "");
    for (int tick = 2; tick <= 16; ++tick) {  // to 8 s at 1 MB/s, not drawn
        notetick(b, tick * 0.5, tick * 500'000);
    }
    for (int tick = 17; tick <= 20; ++tick) {  // two seconds stalled
        notetick(b, tick * 0.5, 8'000'000);
    }
    EXPECT_DOUBLE_EQ(recentrate(b, 10.0, 8'000'000), 3e6 / 5);
    const std::string drawn = ontick(b, 10.0, 8'000'000, width);
    EXPECT_NE(drawn.find(progressatrate(total, 8'000'000, 3e6 / 5, width)), std::string::npos)
        << drawn;
}

// Where TERM takes no escape sequences, the line is erased with spaces: over the progress
// line, or over the echo of a key.
TEST(Drawing, ADumbTerminalGetsSpaces) {
    board b = boardfor(shopwith3(), false, false, 0);
    std::string blanked = "\r  \r";  // over the echo of a key pressed meanwhile
    blanked += size;
    EXPECT_EQ(atstart(b, true, width), blanked);
    const std::string line = ontick(b, 1.5, 70347, width);
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    const std::string drawn = line.substr(4, line.size() - 5);
    std::string blanks(columns(drawn) + 2, ' ');
    blanks.front() = '\r';
    blanks.back() = '\r';
    EXPECT_EQ(beforestop(b), blanks);
}

}  // namespace
}  // namespace kestrune
