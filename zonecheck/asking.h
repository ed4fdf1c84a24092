// The work of kestrune-check: a probe of every server, then the names read from standard input
// asked of the servers on one thread in one epoll loop, and their verdicts written in input
// order.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "checksaid.h"
#include "rdaptransport.h"
#include "servers.h"

namespace kestrune {

struct checkrun {
    std::string tld;  // the A-label, lower case, no dots
    bool all = false;
    std::uint64_t rate = 0;
    std::vector<serveraddress> servers;
    // The registry's word (RDAP) on the names the zone lacks.
    bool registry = false;
    std::uint64_t registryrate = 1;  // requests a second to the registry's server, 0 for no cap
    std::string registrybase;        // the TLD's RDAP base URL, from the bootstrap file
    rdapsettings registrysetup;
};

// How the run ended.
struct checkend {
    checktallies tallies;
    bool interrupted = false;  // an ending signal: the tallies line not yet said
    bool refused = false;      // the probe refused the run: nothing asked, nothing written
    std::string refusal;       // the report, without the program's name
};

// Runs the check. Throws socketsfailed, writefailed,
// inputfailed, std::bad_alloc.
checkend runcheck(const checkrun& run);

// No socket could be opened.
struct socketsfailed : std::system_error {
    using std::system_error::system_error;
};

// A read of standard input failed.
struct inputfailed : std::system_error {
    using std::system_error::system_error;
};

}  // namespace kestrune
