// HTTP GETs of RDAP queries (RFC 7480) through libcurl's multi interface, driven by the
// caller's own event loop: no thread and no loop here. The caller watches the descriptors this
// asks it to, calls onready() with what they show and ontime() once the deadline has come, and
// takes each finished request's reply. Every request ends in exactly one reply.
//
// Politeness and bounds: one connection to each server (host and port), kept alive between
// requests and shared by HTTP/2's streams where the server speaks it (a server that has
// answered over HTTP/1 is given its requests one at a time, the others held here, so that a
// request's time counts from when it goes out, not while it waits for the connection); redirects
// followed a few times, https only unless the base is http; timeouts for the connection (TLS
// included) and for the whole request; a body over rdapbodybytes refused as it comes. Certificates
// are checked against the system's store, and a --cacert file trusted beside it, not instead.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "freshness.h"

namespace kestrune {

struct rdapsettings {
    std::string cacert{};        // a PEM file of certificates trusted beside the system's store
    std::string systemcapath{};  // the system's store, a hashed directory; empty for libcurl's own
    std::chrono::milliseconds connecttimeout{10000};  // TCP and TLS
    std::chrono::milliseconds wholetimeout{30000};    // from the start to the last byte
    long redirects = 3;
    std::string useragent = "kestrune-check";
};

struct rdaprequest {
    std::uint64_t tag = 0;  // the caller's, given back with the reply
    std::string url{};
    bool plainhttp = false;              // the base is http: http allowed for it and its redirects
    std::vector<std::string> headers{};  // header lines to send beside Accept ("Name: value")
};

// Why a request got no whole answer.
enum class rdapfailure : std::uint8_t {
    none,         // an answer came, whatever its status
    resolve,      // the server's name did not resolve
    connect,      // no connection (refused, unreachable)
    certificate,  // the server's certificate is not trusted or not for its name
    tls,          // the TLS handshake failed otherwise
    timeout,      // the connection or the whole request took too long
    toolarge,     // the body went over rdapbodybytes
    redirects,    // more redirects than allowed
    scheme,       // a URL or redirect to a scheme not allowed (http where https only)
    broken,       // the answer ended early or was no HTTP (a body cut short)
    other,        // anything else libcurl reports
};

struct rdapreply {
    std::uint64_t tag = 0;
    rdapfailure failure = rdapfailure::none;
    std::string detail{};  // libcurl's own words for a failure, for a report
    long status = 0;       // the last answer's HTTP status; 0 where none came
    std::string body{};    // at most rdapbodybytes
    std::string retryafter{};
    cachingheaders caching{};
    std::string url{};    // the last URL asked, redirects followed
    bool reused = false;  // no new connection was made for it
};

// What to watch a descriptor for; neither read nor write: watch it no more. A descriptor's
// changes come in the order libcurl made them: a number closed and opened again comes as its
// end and then as the new one's watch.
struct rdapwatch {
    int fd = -1;
    bool read = false;
    bool write = false;
};

class rdaptransport {
  public:
    explicit rdaptransport(rdapsettings settings);
    ~rdaptransport();
    rdaptransport(const rdaptransport&) = delete;
    rdaptransport& operator=(const rdaptransport&) = delete;

    // Starts a GET with Accept: application/rdap+json; it goes out once the caller gives time
    // (the deadline is then due at once). A request that cannot be started ends at once with
    // its reply among the finished ones.
    void start(const rdaprequest& request);
    // The watches that changed since last asked, to apply in order.
    std::vector<rdapwatch> takewatches();
    // When ontime() is to be called; nothing while no time is wanted.
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> deadline() const;
    // A watched descriptor is readable, writable, or in error (EPOLLERR, EPOLLHUP).
    void onready(int fd, bool readable, bool writable, bool error);
    // The deadline has come.
    void ontime();
    // The replies of the requests finished since last asked.
    std::vector<rdapreply> takereplies();
    // Requests started and not yet finished.
    [[nodiscard]] std::size_t inflight() const;

  private:
    struct state;
    std::unique_ptr<state> s{};
};

}  // namespace kestrune
