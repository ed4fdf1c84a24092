#include "health.h"

#include <algorithm>
#include <cmath>

namespace kestrune {

void measured(roundtrip& r, double seconds) {
    // RFC 6298 section 2, with its alpha of 1/8, beta of 1/4 and K of 4.
    if (!r.measured) {
        r.smoothed = seconds;
        r.variance = seconds / 2;
        r.measured = true;
    } else {
        r.variance = 0.75 * r.variance + 0.25 * std::fabs(r.smoothed - seconds);
        r.smoothed = 0.875 * r.smoothed + 0.125 * seconds;
    }
    // RFC 6298's K times RTTVAR, but never less than half the round trip again: where every
    // answer takes as long (a far server, a loaded one), the variance falls to nothing and a
    // timeout of the round trip alone would fire on the least delay.
    const double margin = std::max(4 * r.variance, r.smoothed / 2 + clockgranularity);
    r.timeout = std::clamp(r.smoothed + margin, leasttimeout, longesttimeout);
    r.backoff = 0;
}

double timeoutof(const roundtrip& r) {
    return std::min(longesttimeout, r.timeout * std::ldexp(1.0, std::min(r.backoff, 6)));
}

bool inrotation(const serverhealth& s) { return s.aside == asidewhy::none; }

void askedat(serverhealth& s, double now) {
    if (s.quietsince < 0) {
        s.quietsince = now;
    }
}

void heardfrom(serverhealth& s, double now, double roundtripseconds) {
    s.lastheard = now;
    s.quietsince = -1;
    if (roundtripseconds >= 0) {
        measured(s.rtt, roundtripseconds);
    } else {
        s.rtt.backoff = 0;
    }
}

void timedout(serverhealth& s) { s.rtt.backoff = std::min(s.rtt.backoff + 1, 6); }

bool silentnow(const serverhealth& s, double now) {
    return s.quietsince >= 0 && now - s.quietsince >= std::max(silentafter, 3 * s.rtt.timeout);
}

void setaside(serverhealth& s, asidewhy why, double now, int error) {
    if (s.aside != asidewhy::none) {
        s.recheckgap = std::min(longestrecheck, s.recheckgap * 2);
    } else {
        s.recheckgap = firstrecheck;
    }
    s.aside = why;
    s.error = error;
    s.recheckat = now + s.recheckgap;
    s.quietsince = -1;
}

void backinrotation(serverhealth& s) {
    s.aside = asidewhy::none;
    s.error = 0;
    s.recheckgap = firstrecheck;
    s.quietsince = -1;
}

bool recheckdue(const serverhealth& s, double now) {
    return s.aside != asidewhy::none && now >= s.recheckat;
}

void recheckasked(serverhealth& s, double now) {
    s.recheckat = now + s.recheckgap;
    s.recheckgap = std::min(longestrecheck, s.recheckgap * 2);
}

}  // namespace kestrune
