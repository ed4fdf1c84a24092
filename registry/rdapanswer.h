// What a registry's RDAP service says of one domain name, from its HTTP answer to
// GET {base}domain/NAME.TLD (RFC 9082, RFC 9083): free (404), registered (200 with the
// domain's own record, and its status values), to be asked again later (429), or unknown
// (anything else). Plain data in and out; the body is read here by nlohmann-json.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// The most of an answer's body that is read: a domain's record is a few KiB, and a body over
// this is unknown, not read.
inline constexpr std::size_t rdapbodybytes = std::size_t{1} << 20;
// At most this many status values are kept of a record, each of at most this many bytes.
inline constexpr std::size_t rdapstatuses = 32;
inline constexpr std::size_t rdapstatusbytes = 64;

// The HTTP answer as it came, redirects followed.
struct rdapanswer {
    long status = 0;                // HTTP status code
    std::string_view body{};        // at most rdapbodybytes; a longer one is not read
    std::string_view retryafter{};  // the Retry-After field's value, empty where there was none
    bool cut = false;               // the body went over rdapbodybytes and was not read whole
};

enum class rdapverdict : std::uint8_t {
    free,        // 404: the registry has no such domain
    registered,  // 200 with the domain's own record
    retry,       // 429: ask again, after retryafter where it says
    unknown,     // anything else
};

// Why a verdict is unknown.
enum class rdapdoubt : std::uint8_t {
    none,
    servererror,  // 5xx
    otherstatus,  // any other status: 4xx but 404 and 429, 1xx, 2xx but 200, 3xx
    toolarge,     // a body over rdapbodybytes
    notjson,      // a 200 whose body is no JSON object
    notdomain,    // a JSON object whose objectClassName is not "domain"
    othername,    // a domain's record of another name than the one asked
};

struct rdapjudgement {
    rdapverdict verdict = rdapverdict::unknown;
    rdapdoubt doubt = rdapdoubt::none;
    // The record's status values ("server hold", "redemption period"), for registered: those
    // that are strings of printable ASCII, in the record's order.
    std::vector<std::string> statuses{};
    // For retry: how long Retry-After asks to wait; nothing where it gave no time.
    std::optional<std::chrono::seconds> retryafter{};
};

// The answer judged for the name asked, "NAME.TLD" (its ldhName is compared without regard to
// case, a trailing dot allowed), at `now` (for a Retry-After that is a date).
rdapjudgement judgeanswer(const rdapanswer& answer, std::string_view asked,
                          std::chrono::sys_seconds now);

// How long a Retry-After field's value asks to wait from `now`: delta-seconds, or an HTTP date
// (zero for a date past); nothing where the value is neither.
std::optional<std::chrono::seconds> retryafterof(std::string_view value,
                                                 std::chrono::sys_seconds now);

// The status values as one field: "server hold, redemption period".
std::string joinedstatuses(const std::vector<std::string>& statuses);

}  // namespace kestrune
