// Reading --server and learning the TLD's servers through ldns's stub resolver.
#include "servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include "ldnsheaders.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kestrune {
namespace {

// How long the resolver is given for each of its questions, and how often it asks again.
constexpr long resolverseconds = 3;
constexpr std::uint8_t resolverretries = 2;

// The port is part of the text, so the result names an endpoint and not just a host. addaddresses
// relies on that when it compares these strings to find servers it already holds.
std::string shownaddress(const sockaddr_storage& address) {
    // INET6_ADDRSTRLEN holds the longest text of either family with its ending zero, so one buffer
    // serves both branches.
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (address.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
        (void)inet_ntop(AF_INET6, &in6->sin6_addr, text.data(), text.size());
        // An IPv6 address is itself full of colons, so the brackets are what keep the port apart
        // from its last group.
        std::string shown(1, '[');
        shown.append(text.data());
        shown.append("]:");
        shown.append(std::to_string(ntohs(in6->sin6_port)));
        return shown;
    }
    const auto* in4 = reinterpret_cast<const sockaddr_in*>(&address);
    (void)inet_ntop(AF_INET, &in4->sin_addr, text.data(), text.size());
    return std::string(text.data()) + ":" + std::to_string(ntohs(in4->sin_port));
}

// The whole text must be a number from 1 to 65535. Empty text, a sign or a letter stops from_chars
// with an error, "53x" leaves end short of the text's end, and "65536" parses but fails the range
// check.
std::optional<unsigned short> readport(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<unsigned short>(value);
}

// Only numeric addresses are taken: inet_pton looks up no names, so a host name yields nothing.
// IPv4 is tried first, then IPv6.
std::optional<serveraddress> addressof(const std::string& host, unsigned short port) {
    serveraddress server;
    // Both pointers view the same storage. The family is written only once a parse has succeeded,
    // and it decides how shownaddress later reads those bytes.
    auto* in4 = reinterpret_cast<sockaddr_in*>(&server.address);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&server.address);
    if (inet_pton(AF_INET, host.c_str(), &in4->sin_addr) == 1) {
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        server.length = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        server.length = sizeof(sockaddr_in6);
    } else {
        return std::nullopt;
    }
    server.shown = shownaddress(server.address);
    return server;
}

struct resolverfree {
    void operator()(ldns_resolver* r) const { ldns_resolver_deep_free(r); }
};
struct pktfree {
    void operator()(ldns_pkt* p) const { ldns_pkt_free(p); }
};
struct rdffree {
    void operator()(ldns_rdf* r) const { ldns_rdf_deep_free(r); }
};
// The deep free releases the records along with the list, so no pointer to a record or its data
// may outlive the owner.
struct listfree {
    void operator()(ldns_rr_list* l) const { ldns_rr_list_deep_free(l); }
};

// Adds the addresses among the records to those already gathered, so learnservers can call it once
// for each name server and still get one list without repeats.
void addaddresses(std::vector<serveraddress>& servers, const ldns_rr_list* records) {
    for (std::size_t i = 0; i < ldns_rr_list_rr_count(records); ++i) {
        const ldns_rr* rr = ldns_rr_list_rr(records, i);
        const ldns_rr_type type = ldns_rr_get_type(rr);
        // The type and the field count are checked before field 0 is read, as only A and AAAA
        // records carry an address there.
        if ((type != LDNS_RR_TYPE_A && type != LDNS_RR_TYPE_AAAA) || ldns_rr_rd_count(rr) < 1) {
            continue;
        }
        std::size_t size = 0;
        sockaddr_storage* native =
            ldns_rdf2native_sockaddr_storage(ldns_rr_rdf(rr, 0), dnsport, &size);
        if (native == nullptr) {
            continue;
        }
        serveraddress server;
        std::memcpy(&server.address, native, std::min(size, sizeof server.address));
        server.length = static_cast<socklen_t>(size);
        std::free(native);  // NOLINT(cppcoreguidelines-no-malloc): ldns allocates it with malloc
        server.shown = shownaddress(server.address);
        bool known = false;
        for (const serveraddress& other : servers) {
            known = known || other.shown == server.shown;
        }
        if (!known) {
            servers.push_back(server);
        }
    }
}

}  // namespace

std::optional<serveraddress> readserver(std::string_view text) {
    // In "[2001:db8::1]:5353" the closing bracket is at 12, so the rest is ":5353" and the host is
    // the 11 characters from 1 on.
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view rest = text.substr(close + 1);
        std::optional<unsigned short> port = dnsport;
        if (!rest.empty()) {
            // Whatever follows the bracket must be a colon and a valid port: "[::1]53" and
            // "[::1]:" both end with no port and are refused below.
            port = rest.starts_with(':') ? readport(rest.substr(1)) : std::nullopt;
        }
        const std::string host(text.substr(1, close - 1));
        if (!port || host.find(':') == std::string::npos) {
            return std::nullopt;
        }
        return addressof(host, *port);
    }
    const std::size_t colon = text.find(':');
    // With two colons or more the text is taken whole as an address, so in "2001:db8::1:53" the 53
    // is the last group and not a port.
    if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos) {
        return addressof(std::string(text), dnsport);  // IPv6 without a port
    }
    if (colon == std::string_view::npos) {
        return addressof(std::string(text), dnsport);
    }
    const std::optional<unsigned short> port = readport(text.substr(colon + 1));
    if (!port) {
        return std::nullopt;
    }
    const std::string host(text.substr(0, colon));
    if (host.find('.') == std::string::npos) {
        return std::nullopt;
    }
    return addressof(host, *port);
}

// Works in steps that each need the one before: a resolver, the NS records, then each name's
// addresses. A step that fails returns at once with its own fault.
learnedservers learnservers(std::string_view tld) {
    learnedservers learned;
    ldns_resolver* made = nullptr;
    const ldns_status status = ldns_resolver_new_frm_file(&made, nullptr);
    if (status != LDNS_STATUS_OK) {
        learned.fault = learnfault::noresolver;
        learned.detail = ldns_get_errorstr_by_id(status);
        return learned;
    }
    // Ownership is taken only after the status was good, and from here every return frees the
    // resolver.
    const std::unique_ptr<ldns_resolver, resolverfree> resolver(made);
    if (ldns_resolver_nameserver_count(resolver.get()) == 0) {
        learned.fault = learnfault::nonameservers;
        return learned;
    }
    ldns_resolver_set_timeout(resolver.get(), timeval{resolverseconds, 0});
    ldns_resolver_set_retry(resolver.get(), resolverretries);
    // The added dot makes the name absolute, so "org" is asked as "org.".
    const std::unique_ptr<ldns_rdf, rdffree> zone(
        ldns_dname_new_frm_str((std::string(tld) + ".").c_str()));
    if (!zone) {
        learned.fault = learnfault::noanswer;
        return learned;
    }
    const std::unique_ptr<ldns_pkt, pktfree> answer(ldns_resolver_query(
        resolver.get(), zone.get(), LDNS_RR_TYPE_NS, LDNS_RR_CLASS_IN, LDNS_RD));
    if (!answer) {
        learned.fault = learnfault::noanswer;
        return learned;
    }
    const std::unique_ptr<ldns_rr_list, listfree> names(
        ldns_pkt_rr_list_by_type(answer.get(), LDNS_RR_TYPE_NS, LDNS_SECTION_ANSWER));
    // An answer can arrive and still hold no NS records, as for a name that does not exist. Its
    // response code, such as NXDOMAIN, then becomes the detail.
    if (!names || ldns_rr_list_rr_count(names.get()) == 0) {
        char* rcode = ldns_pkt_rcode2str(ldns_pkt_get_rcode(answer.get()));
        learned.fault = learnfault::nonsrecords;
        // The text is copied into detail before the next line frees it.
        learned.detail = rcode != nullptr ? rcode : "";
        std::free(rcode);  // NOLINT(cppcoreguidelines-no-malloc): ldns allocates it with malloc
        return learned;
    }
    for (std::size_t i = 0; i < ldns_rr_list_rr_count(names.get()); ++i) {
        // The name belongs to the records in names, so it is used while they live and not freed
        // here.
        const ldns_rdf* name = ldns_rr_ns_nsdname(ldns_rr_list_rr(names.get(), i));
        if (name == nullptr) {
            continue;
        }
        const std::unique_ptr<ldns_rr_list, listfree> addresses(
            ldns_get_rr_list_addr_by_name(resolver.get(), name, LDNS_RR_CLASS_IN, LDNS_RD));
        // A name server whose addresses cannot be had is passed over, and the others still count.
        if (addresses) {
            addaddresses(learned.servers, addresses.get());
        }
    }
    // The fault is still its default, noaddresses, even when servers were found, so it means
    // something only if the list is empty.
    return learned;
}

}  // namespace kestrune
