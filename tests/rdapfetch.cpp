// A test's driver of the RDAP transport: GETs each URL given on the command line on an epoll
// loop of its own (as kestrune-check's engine drives the transport), and writes one JSON line
// for each reply, in the order they finish: what came, and what the registry's rules make of
// it. For the end-to-end tests against nginx.
//
//   rdapfetch [--cacert FILE] [--system-capath DIR] [--connect-timeout MS] [--timeout MS]
//             [--http] [--one-by-one] [--first-alone] [--bootstrap TLD] URL...
//
// --one-by-one starts each request once the one before has finished, where otherwise all start
// at once; --first-alone starts the first alone and all the others once it has finished;
// --bootstrap reads each body as a bootstrap file and gives the TLD's bases.
#include <sys/epoll.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <deque>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bootstrap.h"
#include "freshness.h"
#include "rdapanswer.h"
#include "rdaptransport.h"

namespace {

using namespace kestrune;
using json = nlohmann::json;

struct options {
    // Handed to the transport once, when the loop is built, so all the requests of a run share it.
    rdapsettings settings;
    bool plainhttp = false;
    bool onebyone = false;
    bool firstalone = false;
    std::string bootstraptld;
    std::vector<std::string> urls;
};

const char* nameof(rdapfailure failure) {
    switch (failure) {
        case rdapfailure::none:
            return "none";
        case rdapfailure::resolve:
            return "resolve";
        case rdapfailure::connect:
            return "connect";
        case rdapfailure::certificate:
            return "certificate";
        case rdapfailure::tls:
            return "tls";
        case rdapfailure::timeout:
            return "timeout";
        case rdapfailure::toolarge:
            return "toolarge";
        case rdapfailure::redirects:
            return "redirects";
        case rdapfailure::scheme:
            return "scheme";
        case rdapfailure::broken:
            return "broken";
        case rdapfailure::other:
            return "other";
    }
    // The switch has no default, so a compiler that checks switches over enums can point out an
    // enumerator left without a name; only a value outside the listed ones gets here.
    return "?";
}

const char* nameof(rdapverdict verdict) {
    switch (verdict) {
        case rdapverdict::free:
            return "free";
        case rdapverdict::registered:
            return "registered";
        case rdapverdict::retry:
            return "retry";
        case rdapverdict::unknown:
            return "unknown";
    }
    return "?";
}

const char* nameof(rdapdoubt doubt) {
    switch (doubt) {
        case rdapdoubt::none:
            return "none";
        case rdapdoubt::servererror:
            return "servererror";
        case rdapdoubt::otherstatus:
            return "otherstatus";
        case rdapdoubt::toolarge:
            return "toolarge";
        case rdapdoubt::notjson:
            return "notjson";
        case rdapdoubt::notdomain:
            return "notdomain";
        case rdapdoubt::othername:
            return "othername";
    }
    return "?";
}

const char* nameof(bootstrapfault fault) {
    switch (fault) {
        case bootstrapfault::none:
            return "none";
        case bootstrapfault::toolarge:
            return "toolarge";
        case bootstrapfault::notjson:
            return "notjson";
        case bootstrapfault::noservices:
            return "noservices";
    }
    return "?";
}

// A command line the driver cannot follow.
struct usageerror {
    std::string why;
};

// Throws rather than exits, so main alone prints the reason and gives status 2. Being noreturn, it
// lets callers go on as if the fault were ruled out.
[[noreturn]] void usage(const std::string& why) { throw usageerror{why}; }

// Options and URLs may be mixed in any order, and an option given twice keeps its last value. The
// URLs keep their order, and the index of each later serves as its request's tag.
options readoptions(int argc, char** argv) {
    options o;
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Steps the loop's own index past the value, so that it is not read again as an option or
        // URL: for "--timeout 500 URL" the call at index 0 returns "500" and the loop goes on at
        // index 2.
        const auto value = [&]() -> std::string {
            if (i + 1 == args.size()) {
                usage(std::string(args[i]) + " wants a value");
            }
            return std::string(args[++i]);
        };
        if (args[i] == "--cacert") {
            o.settings.cacert = value();
        } else if (args[i] == "--system-capath") {
            o.settings.systemcapath = value();
        } else if (args[i] == "--connect-timeout") {
            // stol throws invalid_argument for text that does not begin with a number and
            // out_of_range for one too large; both are logic_errors, which main reports with
            // status 2.
            o.settings.connecttimeout = std::chrono::milliseconds{std::stol(value())};
        } else if (args[i] == "--timeout") {
            o.settings.wholetimeout = std::chrono::milliseconds{std::stol(value())};
        } else if (args[i] == "--http") {
            o.plainhttp = true;
        } else if (args[i] == "--one-by-one") {
            o.onebyone = true;
        } else if (args[i] == "--first-alone") {
            o.firstalone = true;
        } else if (args[i] == "--bootstrap") {
            o.bootstraptld = value();
        } else if (args[i].starts_with("--")) {
            usage("no option " + std::string(args[i]));
        } else {
            o.urls.emplace_back(args[i]);
        }
    }
    if (o.urls.empty()) {
        usage("no URL");
    }
    return o;
}

// The name a URL asks about: what follows its last "/domain/".
std::string askedname(const std::string& url) {
    // The 8 is the length of "/domain/": a path of "/rdap/domain/shop.example" gives
    // "shop.example". Without that part the name is empty.
    const std::size_t at = url.rfind("/domain/");
    return at == std::string::npos ? std::string() : url.substr(at + 8);
}

json described(const rdapreply& reply, const options& o, std::chrono::sys_seconds requested) {
    const std::string& asked = o.urls.at(reply.tag);
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    // These keys stand in every line, whatever became of the request; those added below depend on
    // the outcome. "url" is the one given on the command line, found by the tag, and "last" the
    // one the reply names.
    json line = {{"url", asked},
                 {"last", reply.url},
                 {"status", reply.status},
                 {"failure", nameof(reply.failure)},
                 {"detail", reply.detail},
                 {"retryafter", reply.retryafter},
                 {"bodybytes", reply.body.size()},
                 {"reused", reply.reused}};
    if (reply.failure == rdapfailure::none) {
        const rdapanswer answer{
            .status = reply.status, .body = reply.body, .retryafter = reply.retryafter};
        // Judged against the name in the URL first asked, not in reply.url, so a redirect does not
        // change which name the answer has to be about.
        const rdapjudgement judged = judgeanswer(answer, askedname(asked), now);
        line["verdict"] = nameof(judged.verdict);
        line["doubt"] = nameof(judged.doubt);
        line["statuses"] = joinedstatuses(judged.statuses);
        // Null where the judgement holds no wait, which keeps that apart from a wait of zero.
        line["wait"] = judged.retryafter ? json(judged.retryafter->count()) : json(nullptr);
    } else {
        // Without an answer there is nothing to judge, so "doubt", "statuses" and "wait" are left
        // out.
        line["verdict"] = "unknown";
    }
    if (!o.bootstraptld.empty() && reply.failure == rdapfailure::none) {
        const readbootstrap read = parsebootstrap(reply.body);
        const auto bases = basesfor(read.file, o.bootstraptld);
        line["bootstrapfault"] = nameof(read.fault);
        line["bases"] = std::vector<std::string>(bases.begin(), bases.end());
        const freshness copy = freshnessof(reply.caching, requested, now);
        line["storable"] = copy.storable;
        // Counted from now rather than from the request, so it is negative once freshuntil has
        // passed.
        line["freshseconds"] = (copy.freshuntil - now).count();
    }
    return line;
}

// The loop: the transport's watches applied to epoll, its events and its deadline given back.
class loop {
  public:
    explicit loop(options o) : o_(std::move(o)), transport_(o_.settings) {
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        if (epoll_ < 0) {
            usage("no epoll");
        }
    }

    int run() {
        // Taken once, before the first start, so freshness is reckoned from the start of the run
        // even for requests that start later.
        requested_ = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        for (std::size_t i = 0; i < o_.urls.size(); ++i) {
            waiting_.push_back(i);
        }
        startmore();
        while (transport_.inflight() > 0 || !waiting_.empty()) {
            wait();
            applywatches();
            for (const rdapreply& reply : transport_.takereplies()) {
                // endl flushes, so a test reading the output gets each line as soon as its reply
                // is taken.
                std::cout << described(reply, o_, requested_).dump() << std::endl;
            }
            startmore();
        }
        return 0;
    }

  private:
    void startmore() {
        while (!waiting_.empty() && (!o_.onebyone || transport_.inflight() == 0)) {
            // True when exactly one URL has been taken off the queue. With three URLs and
            // --first-alone: 3 + 1 is not 3, so the first starts; then 2 + 1 is 3, which holds the
            // rest back while it is in flight; once it is done the second starts, and 1 + 1 no
            // longer stops the third.
            const bool firstgoing = waiting_.size() + 1 == o_.urls.size();
            if (o_.firstalone && firstgoing && transport_.inflight() > 0) {
                break;
            }
            const std::size_t tag = waiting_.front();
            waiting_.pop_front();
            transport_.start({.tag = tag, .url = o_.urls[tag], .plainhttp = o_.plainhttp});
        }
        // Starting a request can bring new watches, and epoll has to know them before the next
        // wait blocks.
        applywatches();
    }

    void applywatches() {
        for (const rdapwatch& w : transport_.takewatches()) {
            if (!w.read && !w.write) {
                epoll_ctl(epoll_, EPOLL_CTL_DEL, w.fd, nullptr);  // a closed one is gone already
                continue;
            }
            epoll_event event{};
            event.events = (w.read ? EPOLLIN : 0U) | (w.write ? EPOLLOUT : 0U);
            event.data.fd = w.fd;
            // No record is kept of which sockets epoll knows: a change is tried first, and ENOENT
            // shows that the socket has to be added. This also covers a descriptor number used
            // again after a close.
            if (epoll_ctl(epoll_, EPOLL_CTL_MOD, w.fd, &event) != 0 && errno == ENOENT) {
                epoll_ctl(epoll_, EPOLL_CTL_ADD, w.fd, &event);
            }
        }
    }

    void wait() {
        // Without a deadline epoll_wait blocks until a socket is ready.
        int timeout = -1;
        if (const auto deadline = transport_.deadline()) {
            // Rounded up so as not to wake before the deadline: 2.3 ms left waits 3 ms, where
            // rounding down would turn the last fraction into a busy loop of zero waits.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            // A deadline already past must give 0, since epoll_wait takes -1 as waiting without
            // end.
            timeout = static_cast<int>(std::max<long>(0, left.count()));
        }
        std::array<epoll_event, 16> events{};
        // A failed call, such as one broken off by a signal, returns -1: the loop below then makes
        // no turn, and the deadline is still looked at. Sockets beyond the 16 are reported by the
        // next call.
        const int ready =
            epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), timeout);
        // The sockets first, then the time: an answer that came is never taken for a timeout.
        for (int i = 0; i < ready; ++i) {
            const std::uint32_t e = events.at(i).events;
            transport_.onready(events.at(i).data.fd, (e & EPOLLIN) != 0, (e & EPOLLOUT) != 0,
                               (e & (EPOLLERR | EPOLLHUP)) != 0);
        }
        // Asked for again because handling the sockets may have moved or removed the deadline.
        const auto deadline = transport_.deadline();
        if (deadline && *deadline <= std::chrono::steady_clock::now()) {
            transport_.ontime();
        }
    }

    // Must stay declared before transport_: members are initialised in this order, and the
    // transport is built from o_.settings.
    options o_;
    rdaptransport transport_;
    int epoll_ = -1;
    std::deque<std::size_t> waiting_;
    std::chrono::sys_seconds requested_{};
};

}  // namespace

int main(int argc, char** argv) {
    try {
        loop fetch(readoptions(argc, argv));
        // Status 0 means that the run came to its end, not that the requests succeeded; their
        // failures stand in the JSON lines.
        return fetch.run();
    } catch (const usageerror& error) {
        std::cerr << "rdapfetch: " << error.why << '\n';
        return 2;
    } catch (const std::logic_error& error) {  // a number that is none
        std::cerr << "rdapfetch: " << error.what() << '\n';
        return 2;
    }
}
