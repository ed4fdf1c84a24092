/*
 * Turns an HTTP answer about one domain into a verdict, with a reason when that verdict is
 * unknown. judgeanswer settles what the status code alone decides and hands only a 200 with a body
 * within the limit to judgerecord, which parses it and checks object, class and name before it
 * takes the statuses. No state is kept between calls, and the current time is passed in, so a
 * Retry-After date can be judged against a chosen clock.
 */
#include "rdapanswer.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "asciicase.h"
#include "freshness.h"
#include "headervalues.h"

namespace kestrune {
namespace {

using json = nlohmann::json;

// HTTP's status codes as RFC 9110 section 15 numbers them.
constexpr long httpok = 200;
constexpr long httpnotfound = 404;
constexpr long httptoomany = 429;  // RFC 6585 section 4

rdapjudgement unknownfor(rdapdoubt doubt) {
    rdapjudgement judgement;
    judgement.doubt = doubt;
    return judgement;
}

bool printable(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c >= ' ' && c <= '~'; });
}

// Whether ldhName names the domain asked: the same letters, a trailing dot allowed.
bool samedomain(std::string_view ldhname, std::string_view asked) {
    if (ldhname.ends_with('.')) {
        ldhname.remove_suffix(1);
    }
    // With the dot gone, an ldhName of "." is empty and names nothing; "Shop.COM." matches
    // "shop.com".
    return !ldhname.empty() && sameascii(ldhname, asked);
}

std::vector<std::string> statusesof(const json& record) {
    std::vector<std::string> statuses;
    const auto found = record.find("status");
    if (found == record.end() || !found->is_array()) {
        return statuses;
    }
    for (const json& status : *found) {
        // The cap counts values kept, not values seen: skipped entries use none of the 32 places.
        if (statuses.size() == rdapstatuses) {
            break;
        }
        if (status.is_string()) {
            const auto& text = status.get_ref<const std::string&>();
            if (!text.empty() && text.size() <= rdapstatusbytes && printable(text)) {
                statuses.push_back(text);
            }
        }
    }
    return statuses;
}

rdapjudgement judgerecord(std::string_view body, std::string_view asked) {
    json record;
    try {
        record = json::parse(body);
    } catch (const json::exception&) {
        return unknownfor(rdapdoubt::notjson);
    }
    if (!record.is_object()) {
        return unknownfor(rdapdoubt::notjson);
    }
    const auto kind = record.find("objectClassName");
    // The type test must come before get_ref, which throws on a value that is not a string, and
    // this code is outside the try block.
    if (kind == record.end() || !kind->is_string() ||
        kind->get_ref<const std::string&>() != "domain") {
        return unknownfor(rdapdoubt::notdomain);
    }
    const auto name = record.find("ldhName");
    if (name == record.end() || !name->is_string() ||
        !samedomain(name->get_ref<const std::string&>(), asked)) {
        return unknownfor(rdapdoubt::othername);
    }
    rdapjudgement judgement;
    judgement.verdict = rdapverdict::registered;
    judgement.statuses = statusesof(record);
    return judgement;
}

}  // namespace

rdapjudgement judgeanswer(const rdapanswer& answer, std::string_view asked,
                          std::chrono::sys_seconds now) {
    if (answer.status == httpnotfound) {
        return {.verdict = rdapverdict::free};
    }
    if (answer.status == httptoomany) {
        return {.verdict = rdapverdict::retry, .retryafter = retryafterof(answer.retryafter, now)};
    }
    if (answer.status >= 500 && answer.status <= 599) {
        return unknownfor(rdapdoubt::servererror);
    }
    if (answer.status != httpok) {
        return unknownfor(rdapdoubt::otherstatus);
    }
    // Size is tested after the status, so an oversized 404 is still free; cut is tested too
    // because a shortened body may itself be within the limit.
    if (answer.cut || answer.body.size() > rdapbodybytes) {
        return unknownfor(rdapdoubt::toolarge);
    }
    return judgerecord(answer.body, asked);
}

std::optional<std::chrono::seconds> retryafterof(std::string_view value,
                                                 std::chrono::sys_seconds now) {
    // Digits are tried first because libcurl's date parser also accepts an all-digit string such
    // as 20300101 as a date; here that is a number of seconds.
    if (const auto delta = deltaseconds(value)) {
        return delta;
    }
    if (const auto date = httpdate(value)) {
        return std::max(std::chrono::seconds{0}, *date - now);
    }
    return std::nullopt;
}

std::string joinedstatuses(const std::vector<std::string>& statuses) {
    std::string joined;
    for (const std::string& status : statuses) {
        if (!joined.empty()) {
            joined += ", ";
        }
        joined += status;
    }
    return joined;
}

}  // namespace kestrune
