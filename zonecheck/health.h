// What kestrune-check knows of each server it asks, apart from the queries: its round trip
// (RFC 6298's estimator), whether it is in rotation or set aside and why, when a server set
// aside is to be asked again, and what it takes (EDNS, the case of a name kept). Plain state
// over the caller's clock, in seconds, as Unbound's infrastructure cache keeps it.
#pragma once

#include <cstdint>

#include "checksaid.h"

namespace kestrune {

// The first timeout, before any round trip is measured, and the bounds of every timeout.
inline constexpr double firsttimeout = 1.0;
inline constexpr double leasttimeout = 0.2;
inline constexpr double longesttimeout = 8.0;
// RFC 6298's G: what a timeout allows beyond the round trip at the least.
inline constexpr double clockgranularity = 0.05;
// A server is asked again this long after it was set aside, then twice as long each time it
// fails again, up to the last.
inline constexpr double firstrecheck = 1.0;
inline constexpr double longestrecheck = 8.0;
// A server that answered once and then nothing for this long, with questions to it
// outstanding, is silent; one that never answered, after the tries of its first question.
inline constexpr double silentafter = 3.0;

struct roundtrip {
    bool measured = false;
    double smoothed = 0;  // SRTT
    double variance = 0;  // RTTVAR
    double timeout = firsttimeout;
    int backoff = 0;  // timeouts in a row since the last answer: the timeout doubled for each
};

// A round trip measured on an answer to a question asked once (Karn's rule: the caller
// leaves out answers to questions asked again).
void measured(roundtrip& r, double seconds);
// The timeout for the next question to the server.
double timeoutof(const roundtrip& r);

struct serverhealth {
    asidewhy aside = asidewhy::none;
    int error = 0;           // the system's reason, where unreachable
    bool named = false;      // the person has been told it was set aside
    bool answered = false;   // it has answered a question well
    bool edns = true;        // it takes EDNS(0)
    bool keepscase = false;  // it echoes a name's letters in the case they were sent (0x20)
    double lastheard = -1;   // when it last answered anything of ours
    double quietsince = -1;  // the first question sent to it since, or -1
    double recheckat = 0;    // set aside: when it is asked again
    double recheckgap = firstrecheck;
    roundtrip rtt;
};

bool inrotation(const serverhealth& s);
// A question goes to it at `now`.
void askedat(serverhealth& s, double now);
// An answer of ours came from it, well or not; `roundtripseconds` is negative where the
// question was asked more than once.
void heardfrom(serverhealth& s, double now, double roundtripseconds);
// A question to it timed out.
void timedout(serverhealth& s);
// Whether it has been silent long enough, with questions outstanding, to be set aside.
bool silentnow(const serverhealth& s, double now);
// Sets it aside (or, when it was aside already, leaves it for longer).
void setaside(serverhealth& s, asidewhy why, double now, int error = 0);
// Back in rotation: it answered well.
void backinrotation(serverhealth& s);
// Whether a server set aside is due to be asked again.
bool recheckdue(const serverhealth& s, double now);
// The recheck went out: the next one comes after the gap.
void recheckasked(serverhealth& s, double now);

}  // namespace kestrune
