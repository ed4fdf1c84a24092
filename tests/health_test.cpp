// What kestrune-check knows of a server: the timeout from its measured round trip, the
// back-off while it is silent, and when a server set aside is asked again.
#include <gtest/gtest.h>

#include "health.h"

namespace kestrune {
namespace {

TEST(RoundTrip, TheFirstTimeoutIsASecondThenFollowsTheMeasure) {
    roundtrip r;
    EXPECT_DOUBLE_EQ(timeoutof(r), firsttimeout);
    for (int i = 0; i < 20; ++i) {
        measured(r, 0.05);
    }
    // RFC 6298: SRTT + 4 RTTVAR, the variance gone once every sample is the same.
    EXPECT_NEAR(timeoutof(r), leasttimeout, 1e-9);
    for (int i = 0; i < 50; ++i) {
        measured(r, 1.5);
    }
    EXPECT_GT(timeoutof(r), 1.5);
    EXPECT_LE(timeoutof(r), longesttimeout);
}

TEST(RoundTrip, TimeoutsDoubleTheNextUpToTheLongestAndAnAnswerEndsIt) {
    serverhealth s;
    measured(s.rtt, 0.5);
    const double first = timeoutof(s.rtt);
    timedout(s);
    EXPECT_DOUBLE_EQ(timeoutof(s.rtt), std::min(longesttimeout, first * 2));
    for (int i = 0; i < 20; ++i) {
        timedout(s);
    }
    EXPECT_DOUBLE_EQ(timeoutof(s.rtt), longesttimeout);
    heardfrom(s, 10, -1);  // an answer to a question asked again: no measure, but no back-off
    EXPECT_DOUBLE_EQ(timeoutof(s.rtt), first);
}

TEST(ServerHealth, SilentOnlyAfterItsTimeWithQuestionsOutstanding) {
    serverhealth s;
    EXPECT_FALSE(silentnow(s, 100));  // nothing asked of it
    askedat(s, 100);
    askedat(s, 101);  // the first question since it was last heard counts
    EXPECT_FALSE(silentnow(s, 100 + silentafter - 0.01));
    EXPECT_TRUE(silentnow(s, 100 + silentafter));
    heardfrom(s, 104, 0.01);
    EXPECT_FALSE(silentnow(s, 200));
}

TEST(ServerHealth, SetAsideItIsAskedAgainWithBackOffAndComesBack) {
    serverhealth s;
    setaside(s, asidewhy::silent, 0);
    EXPECT_FALSE(inrotation(s));
    EXPECT_FALSE(recheckdue(s, firstrecheck - 0.01));
    EXPECT_TRUE(recheckdue(s, firstrecheck));
    double now = firstrecheck;
    double gap = firstrecheck;
    for (int i = 0; i < 6; ++i) {
        recheckasked(s, now);
        EXPECT_DOUBLE_EQ(s.recheckat - now, gap);
        gap = std::min(longestrecheck, gap * 2);
        now = s.recheckat;
    }
    backinrotation(s);
    EXPECT_TRUE(inrotation(s));
    EXPECT_FALSE(recheckdue(s, 1e9));
}

}  // namespace
}  // namespace kestrune
