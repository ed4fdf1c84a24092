// The work of kestrune-check: the names read from standard input asked of the servers, on one
// thread in one epoll loop, and their verdicts written in input order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "checksaid.h"
#include "servers.h"
#include "zonequestion.h"

namespace kestrune {

struct checkrun {
    std::string tld;  // the A-label, lower case, no dots
    bool all = false;
    std::uint64_t rate = 0;
    std::vector<serveraddress> servers;
};

// How the probe went: a label no registry takes, asked of every server.
struct proberesult {
    bool refused = false;  // a server answered it with anything but an authoritative NXDOMAIN
    std::string server;    // which, as shown
    std::string probe;     // the label asked, "NAME.TLD."
    answerkind what = answerkind::foreign;
};

// The run's end.
struct checkend {
    checktallies tallies;
    bool interrupted = false;
};

// Opens the sockets; throws std::system_error when none can be opened.
void opensockets(const checkrun& run);
// Asks the probe of every server; a server that does not answer it is down from then on.
proberesult probeservers(const checkrun& run);
// Reads the names and asks them. Throws writefailed, readfailed (std::system_error with the
// read's reason), std::bad_alloc; on an ending signal returns with `interrupted`, the
// undecided names written as unknown where they are written, the tallies line not yet said.
checkend checknames(const checkrun& run);

// A read of standard input failed.
struct inputfailed : std::system_error {
    using std::system_error::system_error;
};

}  // namespace kestrune
