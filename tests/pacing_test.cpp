// kestrune-check's pace: the cap holds, trouble halves the pace and the window once for all
// the queries sent before the halving, neither falls below its floor, and the pace grows back.
#include <gtest/gtest.h>

#include "pacing.h"

namespace kestrune {
namespace {

// How many queries go in `seconds`, tried every millisecond with nothing in flight.
int queriesin(pacing& p, double from, double seconds) {
    int sent = 0;
    for (double now = from; now < from + seconds; now += 0.001) {
        advance(p, now);
        while (takequery(p, 0)) {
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

TEST(Pacing, ThePaceGrowsBackToTheCapAndNoFurther) {
    pacing p = pacingfor(200, 0);
    advance(p, 1);
    trouble(p, 0.5, 1);
    EXPECT_DOUBLE_EQ(p.pace, 100);
    advance(p, 3);
    EXPECT_GT(p.pace, 100);
    EXPECT_LT(p.pace, 200);
    advance(p, 30);
    EXPECT_DOUBLE_EQ(p.pace, 200);
}

}  // namespace
}  // namespace kestrune
