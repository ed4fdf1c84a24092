// IANA's bootstrap file of the DNS's RDAP services (RFC 9224, the dns.json that
// https://data.iana.org/rdap/dns.json serves): which base URLs answer for which TLD. Plain
// data in and out: the file's bytes are read here (by nlohmann-json), fetched elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrune {

// The most a bootstrap file may hold. IANA's is some tens of KiB; a file far over it is no
// bootstrap file, and reading it would only cost memory.
inline constexpr std::size_t bootstrapbytes = std::size_t{8} << 20;

// Each TLD (its A-label in lower case) and the base URLs of its RDAP service, each ending in
// "/": the https ones the file gives, in its order, or its http ones where it gives none.
struct bootstrap {
    std::string publication{};  // when IANA published the file, as the file says
    std::unordered_map<std::string, std::vector<std::string>> bases{};
};

enum class bootstrapfault : std::uint8_t {
    none,
    toolarge,    // over bootstrapbytes
    notjson,     // no JSON text
    noservices,  // JSON, but no "services" array of [[TLDs], [URLs]]
};

struct readbootstrap {
    bootstrap file{};
    bootstrapfault fault = bootstrapfault::none;
};

// The file read. A service whose entries or URLs are not strings is passed over, as is a URL
// that is neither https nor http; a TLD named twice keeps the first service that names it.
readbootstrap parsebootstrap(std::string_view text);

// The base URLs of a TLD's service, its A-label compared without regard to case; none when the
// file does not list it.
std::span<const std::string> basesfor(const bootstrap& file, std::string_view tld);

// What is asked of a base URL for the name LABEL.TLD: "{base}domain/LABEL.TLD" (RFC 9082).
std::string domainurl(std::string_view base, std::string_view label, std::string_view tld);

}  // namespace kestrune
