#include "bootstrapfetch.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "bootstrap.h"
#include "descriptors.h"
#include "freshness.h"
#include "rdapasking.h"
#include "signals.h"

namespace kestrune {
namespace {

constexpr const char* cachedname = "rdap-dns.json";
constexpr const char* freshname = "rdap-dns.json.fresh";

std::chrono::sys_seconds wallnow() {
    return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): one thread
    return value == nullptr ? std::string() : std::string(value);
}

// A file read whole, at most bootstrapbytes and one more (so that a larger one is told).
bool readfile(const std::string& path, std::string& text) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    text.assign(bootstrapbytes + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    return !file.bad();
}

// What is kept beside the copy: until when it is fresh, and what names it to the server in a
// conditional request once it is not (RFC 9110 section 13), a line each.
struct keptcopy {
    long long until = 0;
    std::string etag;
    std::string lastmodified;
};

// A validator as it may go back in a header line: no control character, which could end the
// line; otherwise none.
std::string headervalue(const std::string& value) {
    const bool plain = std::ranges::none_of(value, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
    return plain ? value : std::string();
}

keptcopy readkept(const std::string& dir) {
    keptcopy kept;
    std::ifstream fresh(dir + "/" + freshname);
    std::string line;
    if (!std::getline(fresh, line)) {
        return kept;
    }
    kept.until = std::strtoll(line.c_str(), nullptr, 10);
    if (std::getline(fresh, line)) {
        kept.etag = headervalue(line);
    }
    if (std::getline(fresh, line)) {
        kept.lastmodified = headervalue(line);
    }
    return kept;
}

bool fresh(const keptcopy& kept) {
    return std::chrono::sys_seconds(std::chrono::seconds(kept.until)) > wallnow();
}

// Writes a file of the cache whole or not at all: a temporary beside it, then renamed.
bool writeatomically(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const bool written = writemessage(fd, text) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
        (void)::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// Makes the cache directory and its parents, only the user's own to read.
bool makedirectory(const std::string& dir) {
    for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        const std::string part = dir.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) {
            return true;
        }
    }
}

bool keepfreshness(const std::string& dir, const freshness& fresh, const cachingheaders& fields) {
    return writeatomically(dir + "/" + freshname,
                           std::to_string(fresh.freshuntil.time_since_epoch().count()) + "\n" +
                               headervalue(fields.etag) + "\n" + headervalue(fields.lastmodified) +
                               "\n");
}

// Keeps a fetched copy where its headers allow; a cache that cannot be written is no fault.
void keepcopy(const std::string& dir, const std::string& text, const freshness& fresh,
              const cachingheaders& fields) {
    if (dir.empty() || !fresh.storable || !makedirectory(dir)) {
        return;
    }
    if (writeatomically(dir + "/" + cachedname, text)) {
        (void)keepfreshness(dir, fresh, fields);
    }
}

// A 304's header fields update those kept (RFC 9111 section 4.3.4): a validator it does not
// send is the one kept.
cachingheaders updated(cachingheaders fields, const keptcopy& kept) {
    if (fields.etag.empty()) {
        fields.etag = kept.etag;
    }
    if (fields.lastmodified.empty()) {
        fields.lastmodified = kept.lastmodified;
    }
    return fields;
}

// The header lines that ask the server for the file only if it is not the copy kept.
std::vector<std::string> conditions(const keptcopy& kept) {
    std::vector<std::string> lines;
    if (!kept.etag.empty()) {
        lines.push_back("If-None-Match: " + kept.etag);
    }
    if (!kept.lastmodified.empty()) {
        lines.push_back("If-Modified-Since: " + kept.lastmodified);
    }
    return lines;
}

std::string failurewords(const rdapreply& reply) {
    if (reply.failure == rdapfailure::none) {
        return "HTTP " + std::to_string(reply.status);
    }
    return reply.detail.empty() ? std::string("no answer") : reply.detail;
}

// One GET on a loop of its own, before the work: the signals' flags looked at between waits.
// With a stale copy kept that the server can name, the GET is conditional, and a 304 gives the
// copy a new lease.
gotbootstrap fetch(const bootstrapsource& source, const keptcopy& kept, const std::string& copy) {
    gotbootstrap got;
    rdaptransport transport(source.settings);
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) {
        got.fault = std::generic_category().message(errno);
        return got;
    }
    rdaprequest request;
    request.url = source.url;
    request.plainhttp = source.url.starts_with("http:");
    if (!copy.empty()) {
        request.headers = conditions(kept);
    }
    const auto requested = wallnow();
    transport.start(request);
    std::vector<int> watched;
    std::vector<rdapreply> replies;
    while (replies.empty()) {
        if (endingsignal != 0) {
            got.interrupted = true;
            break;
        }
        applywatches(epoll, transport, watched, 0);
        timespec wait{0, 100'000'000};
        if (const auto due = transport.deadline()) {
            const auto left = std::max(std::chrono::steady_clock::duration::zero(),
                                       *due - std::chrono::steady_clock::now());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            wait = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        }
        std::array<epoll_event, 16> events{};
        const int count = waitepoll(epoll, events.data(), static_cast<int>(events.size()), &wait);
        for (int i = 0; i < count; ++i) {
            const epoll_event& e = events[static_cast<std::size_t>(i)];
            transport.onready(e.data.fd, (e.events & EPOLLIN) != 0, (e.events & EPOLLOUT) != 0,
                              (e.events & (EPOLLERR | EPOLLHUP)) != 0);
        }
        if (const auto due = transport.deadline();
            due && *due <= std::chrono::steady_clock::now()) {
            transport.ontime();
        }
        replies = transport.takereplies();
    }
    (void)::close(epoll);
    if (got.interrupted) {
        return got;
    }
    const rdapreply& reply = replies.front();
    if (reply.failure == rdapfailure::none && reply.status == 304 && !request.headers.empty()) {
        const cachingheaders fields = updated(reply.caching, kept);
        const freshness lease = freshnessof(fields, requested, wallnow());
        if (lease.storable) {
            (void)keepfreshness(source.cachedir, lease, fields);
        }
        got.text = copy;
        return got;
    }
    if (reply.failure != rdapfailure::none || reply.status != 200) {
        got.fault = failurewords(reply);
        return got;
    }
    got.text = reply.body;
    keepcopy(source.cachedir, got.text, freshnessof(reply.caching, requested, wallnow()),
             reply.caching);
    return got;
}

}  // namespace

bootstrapsource bootstrapfromenvironment(std::string file, const rdapsettings& settings) {
    bootstrapsource source;
    source.file = std::move(file);
    source.settings = settings;
    source.url = environment("KESTRUNE_RDAP_BOOTSTRAP");
    if (source.url.empty()) {
        source.url = ianabootstrap;
    }
    std::string base = environment("XDG_CACHE_HOME");
    if (!base.starts_with('/')) {  // the XDG rule: a relative path is to be ignored
        const std::string home = environment("HOME");
        base = home.starts_with('/') ? home + "/.cache" : std::string();
    }
    source.cachedir = base.empty() ? std::string() : base + "/kestrune";
    return source;
}

gotbootstrap getbootstrap(const bootstrapsource& source) {
    gotbootstrap got;
    if (!source.file.empty()) {
        if (!readfile(source.file, got.text)) {
            got.fault = source.file + ": " + std::generic_category().message(errno);
        }
        return got;
    }
    keptcopy kept;
    std::string copy;
    if (!source.cachedir.empty()) {
        kept = readkept(source.cachedir);
        if (!readfile(source.cachedir + "/" + cachedname, copy) || copy.size() > bootstrapbytes) {
            copy.clear();
        }
        if (!copy.empty() && fresh(kept)) {
            got.text = std::move(copy);
            return got;
        }
    }
    return fetch(source, kept, copy);
}

}  // namespace kestrune
