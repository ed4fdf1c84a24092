// The servers kestrune-check asks: named on the command line, or the TLD's own, learned
// through the system's resolver before the work.
#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checksaid.h"

namespace kestrune {

inline constexpr unsigned short dnsport = 53;

struct serveraddress {
    sockaddr_storage address{};
    socklen_t length = 0;
    std::string shown;  // "192.0.2.1:53", "[2001:db8::1]:53"
};

// ADDRESS[:PORT], an IPv6 address in brackets when a port follows; nothing when it is none.
std::optional<serveraddress> readserver(std::string_view text);

// The addresses of the TLD's name servers (its NS records, then their A and AAAA records),
// asked of the resolver /etc/resolv.conf names; or why they could not be learned.
struct learnedservers {
    std::vector<serveraddress> servers;
    learnfault fault = learnfault::noaddresses;  // when there are none
    std::string detail;
};
learnedservers learnservers(std::string_view tld);

}  // namespace kestrune
