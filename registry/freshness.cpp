#include "freshness.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <string>

#include "asciicase.h"
#include "headervalues.h"

namespace kestrune {

std::string_view trimmed(std::string_view value) {
    const auto first = value.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return value.substr(first, value.find_last_not_of(" \t") - first + 1);
}

std::optional<std::chrono::seconds> deltaseconds(std::string_view value) {
    value = trimmed(value);
    if (value.empty() || !std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int64_t seconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (error == std::errc::result_out_of_range || seconds > largestdelta) {
        seconds = largestdelta;
    }
    return std::chrono::seconds{seconds};
}

std::optional<std::chrono::sys_seconds> httpdate(std::string_view text) {
    const std::string terminated(trimmed(text));
    if (terminated.empty()) {
        return std::nullopt;
    }
    const time_t when = curl_getdate(terminated.c_str(), nullptr);
    if (when == -1) {
        return std::nullopt;
    }
    return std::chrono::sys_seconds{std::chrono::seconds{when}};
}

namespace {

using std::chrono::seconds;
using std::chrono::sys_seconds;

// What Cache-Control says of a private cache's copy.
struct cacheorders {
    bool nostore = false;
    bool nocache = false;
    std::optional<seconds> maxage;  // the first max-age, zero where its value is none
};

// The next directive of a Cache-Control value from `at`: up to a comma outside a quoted string.
std::string_view nextdirective(std::string_view value, std::size_t& at) {
    const std::size_t start = at;
    bool quoted = false;
    for (; at < value.size(); ++at) {
        if (value[at] == '"') {
            quoted = !quoted;
        } else if (value[at] == '\\' && quoted) {
            ++at;
        } else if (value[at] == ',' && !quoted) {
            break;
        }
    }
    const std::string_view directive = value.substr(start, std::min(at, value.size()) - start);
    ++at;
    return trimmed(directive);
}

cacheorders readcachecontrol(std::string_view value) {
    cacheorders orders;
    for (std::size_t at = 0; at < value.size();) {
        const std::string_view directive = nextdirective(value, at);
        const std::size_t equals = directive.find('=');
        const std::string name = asciilowered(trimmed(directive.substr(0, equals)));
        std::string_view argument = equals == std::string_view::npos
                                        ? std::string_view{}
                                        : trimmed(directive.substr(equals + 1));
        if (argument.size() >= 2 && argument.front() == '"' && argument.back() == '"') {
            argument = argument.substr(1, argument.size() - 2);
        }
        if (name == "no-store") {
            orders.nostore = true;
        } else if (name == "no-cache") {
            orders.nocache = true;
        } else if (name == "max-age" && !orders.maxage) {
            // A max-age that is no number leaves the copy stale, as RFC 9111 section 4.2.1 asks.
            orders.maxage = deltaseconds(argument).value_or(seconds{0});
        }
    }
    return orders;
}

// How long the response is fresh from its Date on (RFC 9111 section 4.2.1 and 4.2.2).
seconds lifetime(const cachingheaders& fields, const cacheorders& orders, sys_seconds date) {
    if (orders.nocache) {
        return seconds{0};
    }
    if (orders.maxage) {
        return *orders.maxage;
    }
    if (!trimmed(fields.expires).empty()) {
        // An Expires that is no date ("0") means already expired.
        const auto expires = httpdate(fields.expires);
        return expires ? std::max(seconds{0}, *expires - date) : seconds{0};
    }
    if (const auto modified = httpdate(fields.lastmodified); modified && *modified < date) {
        return std::min<seconds>((date - *modified) / 10, longestheuristic);
    }
    return seconds{0};
}

}  // namespace

freshness freshnessof(const cachingheaders& fields, sys_seconds requested, sys_seconds received) {
    const cacheorders orders = readcachecontrol(fields.cachecontrol);
    const sys_seconds date = httpdate(fields.date).value_or(received);
    // The copy's age when it came (RFC 9111 section 4.2.3): what the server's clock and the
    // caches on the way say, and the time the fetch took.
    const seconds apparentage = std::max(seconds{0}, received - date);
    const seconds correctedage =
        deltaseconds(fields.age).value_or(seconds{0}) + (received - requested);
    const seconds initialage = std::max(apparentage, correctedage);
    freshness copy;
    copy.storable = !orders.nostore;
    copy.freshuntil = received + lifetime(fields, orders, date) - initialage;
    return copy;
}

}  // namespace kestrune
