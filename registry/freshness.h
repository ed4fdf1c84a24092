// How long a fetched copy may be used without asking again, from the response's HTTP caching
// header fields as RFC 9111 has them for a private cache: Cache-Control's no-store, no-cache
// and max-age, else Expires against Date, else a tenth of the time since Last-Modified; the
// copy's age (Age, and the time the fetch took) taken off. Plain data: the values come from
// whoever fetched them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

// The response's caching header fields, as they came; an empty one was not there. Several
// Cache-Control fields are given joined with ", ", as RFC 9110 section 5.3 allows.
struct cachingheaders {
    std::string cachecontrol{};
    std::string expires{};
    std::string date{};
    std::string age{};
    std::string lastmodified{};
    std::string etag{};  // not for freshness: what a later conditional request names
};

// A heuristic freshness (from Last-Modified alone) never runs past this: the bootstrap file
// gains TLDs a few times a month.
inline constexpr std::chrono::seconds longestheuristic{std::chrono::hours{24}};

struct freshness {
    bool storable = true;                   // false for no-store: keep no copy
    std::chrono::sys_seconds freshuntil{};  // used without asking before this time
};

// The freshness of a response asked for at `requested` and received at `received`.
freshness freshnessof(const cachingheaders& fields, std::chrono::sys_seconds requested,
                      std::chrono::sys_seconds received);

// Whether a copy is still fresh at `now`.
inline bool stillfresh(const freshness& copy, std::chrono::sys_seconds now) {
    return copy.storable && now < copy.freshuntil;
}

// An HTTP date (IMF-fixdate, or the obsolete forms RFC 9110 section 5.6.7 still accepts), read
// by libcurl; nothing where it is none.
std::optional<std::chrono::sys_seconds> httpdate(std::string_view text);

}  // namespace kestrune
