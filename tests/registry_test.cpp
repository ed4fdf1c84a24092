// What the registries' RDAP services say, read: IANA's bootstrap file, the answer to a
// domain's query, a Retry-After, and the freshness of a fetched copy, each over a table of
// the answers servers give.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "bootstrap.h"
#include "freshness.h"
#include "rdapanswer.h"

namespace kestrune {
namespace {

using std::chrono::seconds;
using std::chrono::sys_seconds;

// Sun, 06 Nov 1994 08:49:37 GMT, RFC 9110's own example of an HTTP date.
constexpr sys_seconds rfcdate{seconds{784111777}};

// A file shaped as IANA's: the same service for two TLDs, an IDN TLD, a service with an
// https and an http base, one with http only, and malformed services among them.
const char* const ianalike = R"({
  "description": "RDAP bootstrap file for Domain Name System registrations",
  "publication": "2024-05-07T19:00:01Z",
  "services": [
    [["com", "NET"], ["https://rdap.verisign.example/com/v1/"]],
    [["xn--fiq228c5hs"], ["https://rdap.teleinfo.example/"]],
    [["shop"], ["http://rdap.gmo.example/shop/", "https://rdap.gmo.example/shop"]],
    [["plain"], ["http://rdap.plain.example/"]],
    [["ftponly"], ["ftp://rdap.ftp.example/"]],
    [["broken"]],
    "not a service",
    [[7, "seven"], ["https://rdap.seven.example/"]],
    [["com"], ["https://second.example/"]]
  ],
  "version": "1.0"
})";

// One parse of ianalike serves all the lookups. The file mixes good services with malformed ones,
// and the malformed ones must be passed over one by one: a service without a base list, a bare
// string or a number among the TLDs costs only itself, never the services around it.
TEST(Bootstrap, GivesEachTldItsBases) {
    const readbootstrap read = parsebootstrap(ianalike);
    // An ASSERT, since the lookups below would say nothing about basesfor if the parse had failed.
    // It also shows that malformed services alone raise no fault while usable ones remain.
    ASSERT_EQ(read.fault, bootstrapfault::none);
    EXPECT_EQ(read.file.publication, "2024-05-07T19:00:01Z");
    struct lookup {
        const char* tld;
        std::vector<std::string> bases;
    };
    // Each row holds the whole list expected. "com" is named by two services, and the later one's
    // base is neither appended nor put in place of the first. "shop" lists its http base first,
    // yet only the https one comes back, so the choice goes by scheme and not by position.
    // "ftponly" and "broken" give the same empty list as "org", which the file does not name: a
    // TLD without a usable base looks like an unknown one.
    const std::vector<lookup> cases = {
        {"com", {"https://rdap.verisign.example/com/v1/"}},  // the first service to name it
        {"COM", {"https://rdap.verisign.example/com/v1/"}},  // the A-label in any case
        {"net", {"https://rdap.verisign.example/com/v1/"}},  // listed in upper case
        {"XN--FIQ228C5HS", {"https://rdap.teleinfo.example/"}},
        {"shop", {"https://rdap.gmo.example/shop/"}},  // https preferred, a "/" added
        {"plain", {"http://rdap.plain.example/"}},     // http only where there is no https
        {"seven", {"https://rdap.seven.example/"}},    // the entry that is a string kept
        {"ftponly", {}},
        {"broken", {}},
        {"org", {}},
        {"", {}},
        {"co", {}},  // no prefix matching
    };
    for (const lookup& c : cases) {
        // Copied into a vector of strings, so that number, order and text of the bases are
        // compared at once: a base too many fails as surely as a missing one.
        const auto bases = basesfor(read.file, c.tld);
        EXPECT_EQ(std::vector<std::string>(bases.begin(), bases.end()), c.bases) << c.tld;
    }
}

TEST(Bootstrap, RefusesWhatIsNoBootstrapFile) {
    struct filecase {
        const char* what;
        // A std::string rather than a literal, as some of the texts are built at run time from a
        // length or from a piece of ianalike.
        std::string text;
        bootstrapfault fault;
    };
    // The faults separate text that does not parse (notjson) from JSON that yields no base
    // (noservices), and a file whose only service has an ftp base counts among the latter. The
    // text over the bound is all spaces, which is no JSON either, so toolarge shows that the size
    // is judged ahead of the syntax. The 100,000 open brackets must come back as an ordinary
    // fault, which a parser recursing without a limit on depth could miss by running out of stack.
    const std::vector<filecase> cases = {
        {"empty", "", bootstrapfault::notjson},
        {"cut short", std::string(ianalike).substr(0, 200), bootstrapfault::notjson},
        {"HTML", "<html><body>Service Unavailable</body></html>", bootstrapfault::notjson},
        {"nested too deep to end", std::string(100000, '['), bootstrapfault::notjson},
        {"an array", "[]", bootstrapfault::noservices},
        {"no services", R"({"version": "1.0"})", bootstrapfault::noservices},
        {"services not an array", R"({"services": {"com": 1}})", bootstrapfault::noservices},
        {"no usable service", R"({"services": [[["com"], ["ftp://x/"]]]})",
         bootstrapfault::noservices},
        {"too large", std::string(bootstrapbytes + 1, ' '), bootstrapfault::toolarge},
    };
    for (const filecase& c : cases) {
        const readbootstrap read = parsebootstrap(c.text);
        EXPECT_EQ(read.fault, c.fault) << c.what;
        // A refused file leaves no bases behind, so a caller that goes on to look up a TLD finds
        // nothing rather than part of a list.
        EXPECT_TRUE(read.file.bases.empty()) << c.what;
    }
}

// The base may end in "/" or not, and exactly one "/" must stand before "domain" either way. The
// base's own path, here "/shop", is kept, and the TLD goes in as its A-label.
TEST(Bootstrap, AsksTheDomainBelowTheBase) {
    EXPECT_EQ(domainurl("https://rdap.example/shop/", "shopab", "shop"),
              "https://rdap.example/shop/domain/shopab.shop");
    EXPECT_EQ(domainurl("https://rdap.example", "shopab", "xn--fiq228c5hs"),
              "https://rdap.example/domain/shopab.xn--fiq228c5hs");
}

// One answer and the judgement expected of it. The rows fill the fields by position, so a row may
// stop early and take the defaults, but one that sets a late field has to spell out those before
// it; hence the {} and "" in some rows.
struct answercase {
    const char* what;
    long status;
    std::string body;
    rdapverdict verdict;
    // Set just where the verdict is unknown, to say why; the rows for free, registered and retry
    // expect none.
    rdapdoubt doubt = rdapdoubt::none;
    // Compared in order, so the statuses must come back in the order the server listed them.
    std::vector<std::string> statuses = {};
    std::string retryafter{};
    // Empty where no wait is to be reported, which differs from a wait of zero seconds. The 503
    // row sends "5" and still expects none: the wait belongs to the retry verdict of a 429.
    std::optional<seconds> wait = std::nullopt;
    // Tells that the transport stopped reading the body. The row that sets it carries a complete,
    // matching record and still expects toolarge, so the flag counts even where the body parses.
    bool cut = false;
};

// The status is pasted in as raw JSON, without quotes, so that a row can pass something other than
// an array. The name goes between quotes unescaped and must hold nothing that JSON would need
// escaped.
std::string record(const std::string& name, const std::string& status = R"(["active"])") {
    return R"({"rdapConformance": ["rdap_level_0"], "objectClassName": "domain",
               "handle": "1_DOMAIN", "ldhName": ")" +
           name + R"(", "status": )" + status + "}";
}

TEST(RdapAnswer, JudgesEachAnswer) {
    // The padding goes in right after the opening brace, so the body stays valid JSON with the
    // right class and name, and its size alone can be the reason to refuse it. The pad's value is
    // already rdapbodybytes long, so the whole is surely over the bound.
    const std::string huge =
        record("shopab.shop").insert(1, R"("pad": ")" + std::string(rdapbodybytes, 'x') + R"(",)");
    // The status code is judged first: a 404 means free whatever its body holds, and a 500 stays
    // unknown though it carries the domain's own record. A 200 counts as registered only if the
    // body is a JSON object of class "domain", in that exact case, whose ldhName is the name asked
    // for, give or take letter case and one trailing dot. Malformed statuses are dropped without
    // harm to the verdict. The date in the 429 row gives 08:50:07 less 08:49:37, so 30 seconds.
    const std::vector<answercase> cases = {
        {"404", 404, "", rdapverdict::free},
        {"404 with an error body", 404, R"({"errorCode": 404, "title": "Not Found"})",
         rdapverdict::free},
        {"404 with a body that is no JSON", 404, "<html>not found</html>", rdapverdict::free},
        {"the domain's record",
         200,
         record("shopab.shop", R"(["server hold", "redemption period"])"),
         rdapverdict::registered,
         rdapdoubt::none,
         {"server hold", "redemption period"}},
        {"its name in upper case",
         200,
         record("SHOPAB.SHOP"),
         rdapverdict::registered,
         rdapdoubt::none,
         {"active"}},
        {"its name with a trailing dot",
         200,
         record("shopab.shop."),
         rdapverdict::registered,
         rdapdoubt::none,
         {"active"}},
        {"no status", 200, R"({"objectClassName": "domain", "ldhName": "shopab.shop"})",
         rdapverdict::registered},
        {"statuses that are no text kept out",
         200,
         record("shopab.shop", R"(["client hold", 7, null, "tab\there", "", "pending delete"])"),
         rdapverdict::registered,
         rdapdoubt::none,
         {"client hold", "pending delete"}},
        {"status not an array", 200, record("shopab.shop", R"("active")"), rdapverdict::registered},
        {"another name's record", 200, record("shopac.shop"), rdapverdict::unknown,
         rdapdoubt::othername},
        {"the label alone", 200, record("shopab"), rdapverdict::unknown, rdapdoubt::othername},
        {"a longer name", 200, record("www.shopab.shop"), rdapverdict::unknown,
         rdapdoubt::othername},
        {"a dot for a name", 200, record("."), rdapverdict::unknown, rdapdoubt::othername},
        {"no ldhName", 200, R"({"objectClassName": "domain", "unicodeName": "shopab.shop"})",
         rdapverdict::unknown, rdapdoubt::othername},
        {"ldhName a number", 200, R"({"objectClassName": "domain", "ldhName": 5})",
         rdapverdict::unknown, rdapdoubt::othername},
        {"an entity's record", 200, R"({"objectClassName": "entity", "ldhName": "shopab.shop"})",
         rdapverdict::unknown, rdapdoubt::notdomain},
        {"objectClassName in upper case", 200,
         R"({"objectClassName": "DOMAIN", "ldhName": "shopab.shop"})", rdapverdict::unknown,
         rdapdoubt::notdomain},
        {"a search's answer", 200, R"({"domainSearchResults": []})", rdapverdict::unknown,
         rdapdoubt::notdomain},
        {"a body cut short", 200, record("shopab.shop").substr(0, 60), rdapverdict::unknown,
         rdapdoubt::notjson},
        {"an HTML page", 200, "<html>Welcome</html>", rdapverdict::unknown, rdapdoubt::notjson},
        {"an empty body", 200, "", rdapverdict::unknown, rdapdoubt::notjson},
        {"a JSON array", 200, R"([{"objectClassName": "domain", "ldhName": "shopab.shop"}])",
         rdapverdict::unknown, rdapdoubt::notjson},
        {"a body over the bound", 200, huge, rdapverdict::unknown, rdapdoubt::toolarge},
        {"a body the transport cut",
         200,
         record("shopab.shop"),
         rdapverdict::unknown,
         rdapdoubt::toolarge,
         {},
         "",
         std::nullopt,
         true},
        {"500", 500, record("shopab.shop"), rdapverdict::unknown, rdapdoubt::servererror},
        {"503 with a Retry-After", 503, "", rdapverdict::unknown, rdapdoubt::servererror, {}, "5"},
        {"400", 400, "", rdapverdict::unknown, rdapdoubt::otherstatus},
        {"403", 403, "", rdapverdict::unknown, rdapdoubt::otherstatus},
        {"410", 410, "", rdapverdict::unknown, rdapdoubt::otherstatus},
        {"a redirect not followed", 301, "", rdapverdict::unknown, rdapdoubt::otherstatus},
        {"204", 204, "", rdapverdict::unknown, rdapdoubt::otherstatus},
        {"no answer at all", 0, "", rdapverdict::unknown, rdapdoubt::otherstatus},
        {"429 with seconds", 429, "", rdapverdict::retry, rdapdoubt::none, {}, "7", seconds{7}},
        {"429 with a date",
         429,
         "",
         rdapverdict::retry,
         rdapdoubt::none,
         {},
         "Sun, 06 Nov 1994 08:50:07 GMT",
         seconds{30}},
        {"429 without a Retry-After", 429, "", rdapverdict::retry},
        {"429 with a Retry-After of nothing known",
         429,
         "",
         rdapverdict::retry,
         rdapdoubt::none,
         {},
         "soon"},
    };
    for (const answercase& c : cases) {
        const rdapanswer answer{
            .status = c.status, .body = c.body, .retryafter = c.retryafter, .cut = c.cut};
        // The name asked for is the same in every row, and rfcdate stands in for the current time,
        // so waits given as dates do not depend on the clock of the machine.
        const rdapjudgement judged = judgeanswer(answer, "shopab.shop", rfcdate);
        EXPECT_EQ(judged.verdict, c.verdict) << c.what;
        EXPECT_EQ(judged.doubt, c.doubt) << c.what;
        EXPECT_EQ(judged.statuses, c.statuses) << c.what;
        EXPECT_EQ(judged.retryafter, c.wait) << c.what;
    }
}

TEST(RdapAnswer, ReadsRetryAfter) {
    struct waitcase {
        const char* value;
        // No value means the text could not be read; zero seconds means it was read and the wait
        // is over.
        std::optional<seconds> wait;
    };
    // Dates count from 08:49:37, so 08:51:37 is 120 seconds in each of the three forms, and a date
    // gone by gives zero, not a negative wait. Blanks around a number are allowed, but the rest
    // must be digits throughout: "12 s" and "1.5" are refused whole, not read as 12 and 1.
    const std::vector<waitcase> cases = {
        {"0", seconds{0}},
        {"120", seconds{120}},
        {" 120\t", seconds{120}},
        {"99999999999999999999999", seconds{2147483648}},  // overflow: the largest delta
        {"Sun, 06 Nov 1994 08:51:37 GMT", seconds{120}},   // IMF-fixdate
        {"Sunday, 06-Nov-94 08:51:37 GMT", seconds{120}},  // RFC 850's form
        {"Sun Nov  6 08:51:37 1994", seconds{120}},        // asctime's form
        {"Sun, 06 Nov 1994 08:00:00 GMT", seconds{0}},     // past
        {"", std::nullopt},
        {"-5", std::nullopt},
        {"1.5", std::nullopt},
        {"12 s", std::nullopt},
        {"later", std::nullopt},
    };
    for (const waitcase& c : cases) {
        // The quotation marks in the message make an empty value or blanks at its ends visible
        // when a row fails.
        EXPECT_EQ(retryafterof(c.value, rfcdate), c.wait) << '"' << c.value << '"';
    }
}

// The separator stands only between statuses: none gives an empty text, and a single one stands
// bare.
TEST(RdapAnswer, JoinsTheStatusesForOneField) {
    EXPECT_EQ(joinedstatuses({}), "");
    EXPECT_EQ(joinedstatuses({"active"}), "active");
    EXPECT_EQ(joinedstatuses({"server hold", "redemption period"}),
              "server hold, redemption period");
}

TEST(Freshness, FollowsTheCachingHeaders) {
    struct freshcase {
        const char* what;
        cachingheaders fields;
        // Kept apart from the lifetime: the no-store row may not be stored and still reports its
        // 600 seconds.
        bool storable;
        seconds fresh;              // from receipt on: negative where stale already
        // Moves the request back before the receipt. Time spent fetching counts as age, so 3600
        // seconds with a fetch of 10 leave 3590.
        seconds took = seconds{0};  // from the request to the receipt
    };
    const std::string date = "Sun, 06 Nov 1994 08:49:37 GMT";
    // The receipt is at 08:49:37. A Date of 08:39:37 makes the copy 600 seconds old already, so
    // 3600 leaves 3000. Expires at 08:59:37 without a Date gives 600 from the receipt.
    // Last-Modified two hours back gives a tenth of 7200, so 720, and ten years back meets the
    // cap. Unreadable values differ by field: a bad max-age or Expires leaves no lifetime, while a
    // bad Age is ignored.
    const std::vector<freshcase> cases = {
        {"max-age", {.cachecontrol = "max-age=3600", .date = date}, true, seconds{3600}},
        {"max-age among others",
         {.cachecontrol = "public, max-age=600, must-revalidate"},
         true,
         seconds{600}},
        {"directives in any case", {.cachecontrol = "Max-Age=600"}, true, seconds{600}},
        {"max-age quoted", {.cachecontrol = R"(max-age="600")"}, true, seconds{600}},
        {"the first max-age", {.cachecontrol = "max-age=60, max-age=600"}, true, seconds{60}},
        {"max-age over Expires",
         {.cachecontrol = "max-age=60", .expires = "Sun, 06 Nov 1994 09:49:37 GMT", .date = date},
         true,
         seconds{60}},
        {"a max-age that is no number", {.cachecontrol = "max-age=soon"}, true, seconds{0}},
        {"a comma in a quoted string",
         {.cachecontrol = R"(private="Set-Cookie, X-A", max-age=90)"},
         true,
         seconds{90}},
        {"no-cache", {.cachecontrol = "no-cache, max-age=600"}, true, seconds{0}},
        {"no-store", {.cachecontrol = "max-age=600, no-store"}, false, seconds{600}},
        {"Expires against Date",
         {.expires = "Sun, 06 Nov 1994 09:49:37 GMT", .date = date},
         true,
         seconds{3600}},
        {"Expires before Date",
         {.expires = "Sun, 06 Nov 1994 07:49:37 GMT", .date = date},
         true,
         seconds{0}},
        {"Expires that is no date", {.expires = "0", .date = date}, true, seconds{0}},
        {"Expires against the time of receipt",
         {.expires = "Sun, 06 Nov 1994 08:59:37 GMT"},
         true,
         seconds{600}},
        {"Age taken off",
         {.cachecontrol = "max-age=3600", .date = date, .age = "600"},
         true,
         seconds{3000}},
        {"the time the fetch took taken off",
         {.cachecontrol = "max-age=3600", .date = date},
         true,
         seconds{3590},
         seconds{10}},
        {"an Age that is no number",
         {.cachecontrol = "max-age=3600", .age = "old"},
         true,
         seconds{3600}},
        {"a Date behind the receipt",  // the server's clock, or a copy kept on the way
         {.cachecontrol = "max-age=3600", .date = "Sun, 06 Nov 1994 08:39:37 GMT"},
         true,
         seconds{3000}},
        {"Last-Modified alone: a tenth of its age",
         {.date = date, .lastmodified = "Sun, 06 Nov 1994 06:49:37 GMT"},
         true,
         seconds{720}},
        {"Last-Modified long ago: at most a day",
         {.date = date, .lastmodified = "Sun, 06 Nov 1984 08:49:37 GMT"},
         true,
         longestheuristic},
        {"nothing said", {}, true, seconds{0}},
    };
    for (const freshcase& c : cases) {
        const freshness copy = freshnessof(c.fields, rfcdate - c.took, rfcdate);
        EXPECT_EQ(copy.storable, c.storable) << c.what;
        // freshuntil is a point in time, so taking off the receipt gives the lifetime that the
        // table states.
        EXPECT_EQ(copy.freshuntil - rfcdate, c.fresh) << c.what;
        // Asked at the very moment of receipt. A lifetime of zero is stale at once, and a copy
        // that may not be stored is never fresh, however long its lifetime.
        EXPECT_EQ(stillfresh(copy, rfcdate), c.storable && c.fresh > seconds{0}) << c.what;
    }
}

}  // namespace
}  // namespace kestrune
