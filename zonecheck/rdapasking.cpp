/*
 * Takes names through RDAP lookups at one server, from a queue to a final verdict. ask() only
 * queues; turn() starts what the pace, the window and any hold allow, and passes each reply to
 * answered(), which either records a word for takewords() or puts the name back in the queue.
 * onevent() feeds socket activity to the transport but judges nothing, so a turn() must follow it
 * before results show. The probe shares the transport, the hold and the count in `asking` with the
 * names.
 */
#include "rdapasking.h"

#include <algorithm>
#include <chrono>

#include "bootstrap.h"

namespace kestrune {
namespace {

// Tries of a name whose answers say nothing (a 5xx, a failure), before it is unknown.
constexpr int mosttries = 3;
// Requests in flight to the one server at most, whatever the pace.
constexpr std::size_t mostinflight = 4;
// The pace never falls below one request a minute, whatever the 429s say.
constexpr double floorrdap = 1.0 / 60;
// The back-off after a 429 without a Retry-After: from a second, doubling, up to this.
constexpr double firstbackoff = 1;
constexpr double longestbackoff = 300;
constexpr std::uint64_t probetag = std::uint64_t{1} << 40;

// Calendar time in whole seconds, for judging answers; the `now` passed around elsewhere is the
// run's own clock and can't stand in for it.
std::chrono::sys_seconds wallnow() {
    return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
}

}  // namespace

rdapasker::rdapasker(const rdapsettings& settings, std::string base, std::string tld,
                     std::uint64_t rate, int epoll)
    : transport(settings),
      baseurl(std::move(base)),
      tld(std::move(tld)),
      epoll(epoll),
      paced(pacingfor(rate, 0)) {
    // A given rate can lower the floor further but not raise it above floorrdap.
    paced.floor = rate > 0 ? std::min(paced.floor, floorrdap) : floorrdap;
    paced.window = static_cast<double>(mostinflight);
}

rdapasker::~rdapasker() = default;

// Goes out without asking takequery(), yet counts in `asking`, so it takes up room in the window.
// Its tag lies far above the slot numbers that names use as tags, which is how answered() tells
// them apart.
void rdapasker::startprobe(std::string_view label) {
    probelabel = label;
    rdaprequest request;
    request.tag = probetag;
    request.url = domainurl(baseurl, label, tld);
    request.plainhttp = baseurl.starts_with("http:");
    probing.url = request.url;
    transport.start(request);
    ++asking;
    applywatches();
}

void rdapasker::ask(std::uint32_t owner, std::string_view label) {
    waiting.push_back({owner, std::string(label), 0});
}

void applywatches(int epoll, rdaptransport& transport, std::vector<int>& watched,
                  std::uint64_t tag) {
    for (const rdapwatch& w : transport.takewatches()) {
        const bool known = std::ranges::find(watched, w.fd) != watched.end();
        epoll_event event{};
        event.events = (w.read ? EPOLLIN : 0U) | (w.write ? EPOLLOUT : 0U);
        // The descriptor fills the low 32 bits and the tag the top four, so onevent() gets the
        // number back by masking the tag off.
        event.data.u64 = tag | static_cast<std::uint32_t>(w.fd);
        // epoll refuses to add a descriptor it already has or to modify one it lacks, so `watched`
        // decides which call is made.
        if (w.read || w.write) {
            (void)::epoll_ctl(epoll, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, w.fd, &event);
            if (!known) {
                watched.push_back(w.fd);
            }
        } else if (known) {
            (void)::epoll_ctl(epoll, EPOLL_CTL_DEL, w.fd, nullptr);
            std::erase(watched, w.fd);
        }
    }
}

void rdapasker::applywatches() { kestrune::applywatches(epoll, transport, watched, rdaptag); }

void rdapasker::onevent(const epoll_event& event) {
    const auto fd = static_cast<int>(event.data.u64 & ~rdaptagmask);
    transport.onready(fd, (event.events & EPOLLIN) != 0, (event.events & EPOLLOUT) != 0,
                      (event.events & (EPOLLERR | EPOLLHUP)) != 0);
    applywatches();
}

// A 429 (or a probe's): nothing more goes to the server for `seconds`, and the pace halves.
void rdapasker::held(double now, double seconds) {
    // A later, shorter wait can't cut an earlier one: held until 50, a 429 at 20 asking for 10
    // seconds leaves it at 50.
    holduntil = std::max(holduntil, now + seconds);
    trouble(paced, now - 1e-6, now);
}

void rdapasker::answered(const rdapreply& reply, double now) {
    if (reply.tag == probetag) {
        const std::string asked = probelabel + "." + tld;
        rdapanswer answer{reply.status, reply.body, reply.retryafter, false};
        const rdapjudgement judged = reply.failure == rdapfailure::none
                                         ? judgeanswer(answer, asked, wallnow())
                                         : rdapjudgement{};
        if (judged.verdict == rdapverdict::retry) {
            // Without a Retry-After the waits run 1, 2, 4 and so on to 256, then 300.
            // `probing.done` stays false meanwhile.
            backoff = std::clamp(backoff * 2, firstbackoff, longestbackoff);
            held(now,
                 judged.retryafter ? static_cast<double>(judged.retryafter->count()) : backoff);
            probeagain = true;  // asked again once the hold is over
            return;
        }
        probing.done = true;
        probing.passed = judged.verdict == rdapverdict::free;
        probing.status = reply.status;
        probing.failure = reply.failure;
        probing.detail = reply.detail;
        return;
    }
    // The name is moved out before its slot number is given back, as the next request started may
    // overwrite that slot.
    pendingname name = std::move(inflight[reply.tag]);
    sparetags.push_back(reply.tag);
    const std::string asked = name.label + "." + tld;
    rdapjudgement judged;
    if (reply.failure == rdapfailure::none) {
        judged = judgeanswer({reply.status, reply.body, reply.retryafter, false}, asked, wallnow());
    }
    switch (judged.verdict) {
        case rdapverdict::free:
        case rdapverdict::registered:
            // A real answer ends the run of back-offs, so the next one starts from a second again.
            backoff = 0;
            kestrune::answered(paced);
            words.push_back({name.owner, judged.verdict, joinedstatuses(judged.statuses)});
            return;
        case rdapverdict::retry:
            // The server asks for less: the name waits its turn again, without a try spent.
            backoff = std::clamp(backoff * 2, firstbackoff, longestbackoff);
            held(now,
                 judged.retryafter ? static_cast<double>(judged.retryafter->count()) : backoff);
            waiting.push_front(std::move(name));
            return;
        case rdapverdict::unknown:
            break;
    }
    // The first and second empty answers send the name to the back of the queue; the third makes
    // it unknown.
    if (++name.tries >= mosttries) {
        words.push_back({name.owner, rdapverdict::unknown, {}});
        return;
    }
    trouble(paced, now - 1e-6, now);
    waiting.push_back(std::move(name));
}

// Each reply undoes one `++asking`, including that of a request that failed as it started.
void rdapasker::takereplies(double now) {
    for (const rdapreply& reply : transport.takereplies()) {
        --asking;
        answered(reply, now);
    }
}

void rdapasker::turn(double now) {
    advance(paced, now);
    if (probeagain && now >= holduntil) {
        probeagain = false;
        startprobe(probelabel);
    }
    if (const auto due = transport.deadline(); due && *due <= std::chrono::steady_clock::now()) {
        transport.ontime();
    }
    // Replies come before new requests, so that a 429 among them holds the loop below and finished
    // requests free their room.
    takereplies(now);
    // takequery() comes last, so it isn't called while the queue is empty or the server is on
    // hold.
    while (!waiting.empty() && now >= holduntil && takequery(paced, asking)) {
        std::uint64_t tag = 0;
        // Freed slots are used first, so `inflight` grows no longer than the most names ever in
        // flight together.
        if (sparetags.empty()) {
            tag = inflight.size();
            inflight.emplace_back();
        } else {
            tag = sparetags.back();
            sparetags.pop_back();
        }
        inflight[tag] = std::move(waiting.front());
        waiting.pop_front();
        rdaprequest request;
        request.tag = tag;
        request.url = domainurl(baseurl, inflight[tag].label, tld);
        request.plainhttp = baseurl.starts_with("http:");
        transport.start(request);
        ++asking;
    }
    // Starting a request makes the transport's deadline due, so this second look sends the new
    // ones out in the same turn.
    if (const auto due = transport.deadline(); due && *due <= std::chrono::steady_clock::now()) {
        transport.ontime();
        takereplies(now);
    }
    applywatches();
}

double rdapasker::wakeat(double now) const {
    double until = -1;
    const auto sooner = [&until](double at) { until = until < 0 ? at : std::min(until, at); };
    if (const auto due = transport.deadline()) {
        // The deadline is on the steady clock, so only the time left is carried over: 0.25 seconds
        // ahead at `now` 12 gives 12.25, and one already past gives 12.
        const double in =
            std::chrono::duration<double>(*due - std::chrono::steady_clock::now()).count();
        sooner(now + std::max(0.0, in));
    }
    // With the window full, waiting names need no wake-up of their own, since a reply has to come
    // first.
    if ((!waiting.empty() && windowroom(paced, asking)) || probeagain) {
        sooner(std::max(holduntil, now + tokenwait(paced)));
    }
    return until;
}

std::vector<registryword> rdapasker::takewords() {
    std::vector<registryword> taken;
    taken.swap(words);
    return taken;
}

double rdapasker::pace() const { return paced.pace; }

}  // namespace kestrune
