// The registry's word on the names the zone lacks: each asked of the TLD's RDAP service
// (GET {base}domain/NAME.TLD), paced for that server as the DNS questions are paced for theirs
// (at most one a second by default), a 429 waited out as its Retry-After says or with a
// back-off that doubles, and every name given its verdict: registered, free, or unknown after
// its tries. A probe first, for a label no one can register: anything but a 404 refuses the
// run. HTTP through libcurl's multi interface, on the caller's epoll loop.
#pragma once

#include <sys/epoll.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pacing.h"
#include "rdapanswer.h"
#include "rdaptransport.h"

namespace kestrune {

// The epoll data of the RDAP transport's descriptors.
inline constexpr std::uint64_t rdaptag = std::uint64_t{8} << 60;
inline constexpr std::uint64_t rdaptagmask = std::uint64_t{0xf} << 60;

// The registry's word on one name, once it is final.
struct registryword {
    std::uint32_t owner = 0;
    rdapverdict verdict = rdapverdict::unknown;  // free, registered or unknown, never retry
    std::string statuses;                        // for registered: "server hold, ..."
};

// How the probe went, once it is over.
struct rdapprobe {
    bool done = false;
    bool passed = false;  // a 404
    long status = 0;      // what came instead: an HTTP status, or 0 and the failure
    rdapfailure failure = rdapfailure::none;
    std::string detail;
    std::string url;
};

// Applies the transport's changed watches to an epoll set: each descriptor's data its number
// with `tag`; `watched` keeps the descriptors in the set.
void applywatches(int epoll, rdaptransport& transport, std::vector<int>& watched,
                  std::uint64_t tag);

class rdapasker {
  public:
    rdapasker(const rdapsettings& settings, std::string base, std::string tld, std::uint64_t rate,
              int epoll);
    ~rdapasker();
    rdapasker(const rdapasker&) = delete;
    rdapasker& operator=(const rdapasker&) = delete;

    void startprobe(std::string_view label);
    [[nodiscard]] const rdapprobe& probe() const { return probing; }
    // A name the zone lacks, to be asked.
    void ask(std::uint32_t owner, std::string_view label);
    // Starts what the pace allows and takes what came; `now` is the run's clock.
    void turn(double now);
    void onevent(const epoll_event& event);
    // When the loop must look again for it, on the run's clock; -1 for no time of its own.
    [[nodiscard]] double wakeat(double now) const;
    std::vector<registryword> takewords();
    // Names asked or waiting to be.
    [[nodiscard]] std::size_t backlog() const { return waiting.size() + asking; }
    // The server's pace, for the time left.
    [[nodiscard]] double pace() const;
    [[nodiscard]] const std::string& base() const { return baseurl; }

  private:
    struct pendingname {
        std::uint32_t owner;
        std::string label;
        int tries = 0;
    };
    void applywatches();
    void takereplies(double now);
    void answered(const rdapreply& reply, double now);
    void held(double now, double seconds);

    rdaptransport transport;
    std::string baseurl;
    std::string tld;
    int epoll;
    pacing paced;
    std::deque<pendingname> waiting;
    std::vector<pendingname> inflight;  // by request tag
    std::vector<std::uint64_t> sparetags;
    std::size_t asking = 0;
    double holduntil = 0;  // a 429 said to wait until then
    double backoff = 0;    // the last back-off without a Retry-After
    std::vector<registryword> words;
    rdapprobe probing;
    bool probeagain = false;
    std::string probelabel;
    std::vector<int> watched;
};

}  // namespace kestrune
