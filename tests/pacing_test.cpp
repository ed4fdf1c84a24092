// kestrune-check's pace: the cap holds, trouble halves the pace and the window once for all
// the queries sent before the halving, neither falls below its floor, and the pace grows back.
#include <gtest/gtest.h>

#include "pacing.h"

namespace kestrune {
namespace {

// Far more queries than any pace here lets through in the seconds a test counts: a pace that
// lets every query through ends the count there rather than looping for ever.
constexpr int mostqueries = 1'000'000;

// How many queries go in `seconds`, tried every millisecond with nothing in flight.
int queriesin(pacing& p, double from, double seconds) {
    int sent = 0;
    for (double now = from; now < from + seconds && sent < mostqueries; now += 0.001) {
        advance(p, now);
        while (sent < mostqueries && takequery(p, 0)) {
            ++sent;
        }
    }
    return sent;
}

TEST(Pacing, TheCapHoldsOverTime) {
    for (const std::uint64_t cap : {std::uint64_t{10}, std::uint64_t{100}, std::uint64_t{5000}}) {
        pacing p = pacingfor(cap, 0);
        const int sent = queriesin(p, 0, 10);
        EXPECT_LE(sent, static_cast<int>(cap) * 10 + static_cast<int>(cap / 100) + 2) << cap;
        EXPECT_GE(sent, static_cast<int>(cap) * 10 * 95 / 100) << cap;
    }
}

TEST(Pacing, WithoutACapOnlyTheWindowHolds) {
    pacing p = pacingfor(0, 0);
    advance(p, 1);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_TRUE(takequery(p, 0));
    }
    EXPECT_FALSE(takequery(p, static_cast<std::size_t>(firstwindow)));
}

TEST(Pacing, TroubleHalvesOnceForTheQueriesSentBeforeTheHalving) {
    pacing p = pacingfor(100, 0);
    advance(p, 1);
    trouble(p, 0.5, 1.0);
    EXPECT_DOUBLE_EQ(p.pace, 50);
    EXPECT_DOUBLE_EQ(p.window, firstwindow / 2);
    trouble(p, 0.9, 1.1);  // sent before the halving: already taken into account
    EXPECT_DOUBLE_EQ(p.pace, 50);
    trouble(p, 1.05, 1.2);  // sent after it
    EXPECT_DOUBLE_EQ(p.pace, 25);
    EXPECT_DOUBLE_EQ(p.window, firstwindow / 4);
}

TEST(Pacing, NeitherPaceNorWindowFallsBelowItsFloor) {
    pacing p = pacingfor(0, 0);
    for (int i = 1; i <= 100; ++i) {
        trouble(p, i - 0.5, i);
    }
    EXPECT_GE(p.pace, floorpace);
    EXPECT_GE(p.window, leastwindow);
    // At the floor the questions still go out, so that a silent server is told down in time.
    EXPECT_GE(queriesin(p, 101, 1), static_cast<int>(floorpace) - 1);
}

// Time passes with a query waiting for its token at every turn, as a busy run's loop does.
void usedfor(pacing& p, double from, double to) {
    for (double now = from; now <= to; now += 0.01) {
        advance(p, now);
        for (int taken = 0; taken < mostqueries && takequery(p, 0); ++taken) {
        }
    }
}

TEST(Pacing, ThePaceGrowsBackToTheCapAndNoFurther) {
    pacing p = pacingfor(200, 0);
    advance(p, 1);
    trouble(p, 0.5, 1);
    EXPECT_DOUBLE_EQ(p.pace, 100);
    usedfor(p, 1, 3);
    EXPECT_GT(p.pace, 100);
    EXPECT_LT(p.pace, 200);
    usedfor(p, 3, 30);
    EXPECT_DOUBLE_EQ(p.pace, 200);
}

TEST(Pacing, ThePaceDoesNotGrowWhileNothingWaitsForIt) {
    pacing p = pacingfor(0, 0);
    trouble(p, 0, 0.1);
    const double halved = p.pace;
    for (double now = 0.2; now < 60; now += 0.5) {
        advance(p, now);  // idle: no query asks for a token
    }
    EXPECT_DOUBLE_EQ(p.pace, halved);
}

// After an idle spell the bucket holds its burst and no more: the cap holds in any second.
TEST(Pacing, AnIdleSpellSavesNoMoreThanTheBurst) {
    for (const std::uint64_t cap : {std::uint64_t{1}, std::uint64_t{100}, std::uint64_t{5000}}) {
        pacing p = pacingfor(cap, 0);
        advance(p, 3600);
        int now = 0;
        while (takequery(p, 0)) {
            ++now;
        }
        EXPECT_LE(now, std::max(1, static_cast<int>(static_cast<double>(cap) * burstseconds)))
            << cap;
    }
}

// However much trouble comes, a cap of N is never exceeded: the floor is not above the cap.
TEST(Pacing, TheCapHoldsAfterAnyTrouble) {
    for (const std::uint64_t cap : {std::uint64_t{1}, std::uint64_t{3}, std::uint64_t{50}}) {
        pacing p = pacingfor(cap, 0);
        for (int i = 1; i <= 20; ++i) {
            trouble(p, i - 0.5, i * 0.1);
        }
        EXPECT_LE(p.pace, static_cast<double>(cap)) << cap;
        const int sent = queriesin(p, 2, 10);
        EXPECT_LE(sent, static_cast<int>(cap) * 10 + 1) << cap;
        EXPECT_GE(sent, 1) << cap;
    }
}

}  // namespace
}  // namespace kestrune
