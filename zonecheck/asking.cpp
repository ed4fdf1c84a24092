// The epoll loop: names in a ring in input order, questions paced out over many UDP sockets,
// answers matched by socket, ID, source address and question, truncated ones asked over TCP,
// timeouts kept in one queue for each timeout (each queue is in deadline order, as every
// query in it waits as long), and the ring's head written as soon as it is decided.
#include "asking.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <span>
#include <system_error>
#include <unordered_map>
#include "ldnsheaders.h"

#include "descriptors.h"
#include "pacing.h"
#include "said.h"
#include "signals.h"
#include "terminal.h"

namespace kestrune {
namespace {

// The names between the first undecided one and the last read: enough for the names of a
// second at full speed, so that a lost answer, waited for a second, does not stall the rest.
constexpr std::size_t ringcapacity = std::size_t{1} << 17;
// UDP sockets for each address family, each on a port of the kernel's choosing.
constexpr std::size_t socketsperfamily = 8;
// Messages one sendmmsg or recvmmsg call carries.
constexpr std::size_t batchmessages = 64;
// Tries of a name: silent timeouts and answers to be asked again; and timeouts while the
// server answers other questions (a dropped answer, as rate limiting drops them).
constexpr std::uint8_t maxtries = 3;
constexpr std::uint8_t maxlosses = 6;
// The timeout of the first try, doubled for each further one up to the third.
constexpr double firsttimeout = 1.0;
constexpr std::size_t timeoutqueues = 3;
// A server that has answered nothing for the three tries' time is down.
constexpr double downafter = firsttimeout * 7;
// Questions over TCP at once.
constexpr std::size_t mosttcp = 64;
// What is read of standard input at a time.
constexpr std::size_t inputchunk = std::size_t{64} << 10;
constexpr std::size_t longestlabel = 63;
constexpr std::int32_t noslot = -1;

double clocknow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

enum class slotstate : std::uint8_t { waiting, inflight, tcpwaiting, tcp, decided };

struct namestate {
    std::array<char, longestlabel> label{};  // as read
    std::uint8_t length = 0;
    slotstate state = slotstate::waiting;
    verdict result = verdict::unknown;
    std::uint8_t tries = 0;
    std::uint8_t losses = 0;
    bool pinned = false;  // a probe: asked of its one server only
    std::uint16_t id = 0;
    std::uint16_t socket = 0;
    std::uint16_t server = 0;
    std::uint32_t sends = 0;  // stamps the timeouts of this send
    int tcpfd = -1;
    double sent = 0;
    answerkind lastkind = answerkind::foreign;
};

struct serverstate {
    serveraddress address;
    bool down = false;
    double lastheard = -1;   // when something last came from it
    double quietsince = -1;  // the first question sent to it since, or -1
};

struct udpsocket {
    int fd = -1;
    int family = 0;
    std::vector<std::int32_t> byid;  // the slot a query of each ID waits in, or noslot
};

struct tcpquery {
    std::int32_t slot = noslot;
    bool connected = false;
    std::vector<std::uint8_t> bytes;  // the framed query, then the answer as it comes
};

struct timeoutentry {
    std::uint32_t slot;
    std::uint32_t sends;
    double deadline;
};

// Epoll's data: what kind of descriptor, and which.
constexpr std::uint64_t udptag = 0;
constexpr std::uint64_t inputtag = 1;
constexpr std::uint64_t tcptag = 2;
std::uint64_t epolldata(std::uint64_t tag, std::uint64_t which) { return (tag << 32) | which; }

struct engine {
    int epoll = -1;
    std::vector<udpsocket> sockets;
    std::vector<serverstate> servers;
    std::size_t nextserver = 0;
    std::size_t nextsocket = 0;
    std::vector<namestate> ring;
    std::uint64_t head = 0;  // the first name not yet written
    std::uint64_t tail = 0;  // one past the last name read
    std::deque<std::uint32_t> sendqueue;
    std::deque<std::uint32_t> tcpqueue;
    std::array<std::deque<timeoutentry>, timeoutqueues> timeouts;
    std::unordered_map<int, tcpquery> tcp;
    std::size_t inflight = 0;
    pacing pace;
    std::string tld;
    checktallies tallies;
    // Random IDs, taken from the kernel a buffer at a time.
    std::array<std::uint16_t, 4096> randoms{};
    std::size_t randomsleft = 0;
};

engine state;

std::uint16_t randomid() {
    if (state.randomsleft == 0) {
        std::size_t got = 0;
        auto* bytes = reinterpret_cast<char*>(state.randoms.data());
        const std::size_t size = sizeof state.randoms;
        while (got < size) {
            const ssize_t n = ::getrandom(bytes + got, size - got, 0);
            if (n > 0) {
                got += static_cast<std::size_t>(n);
            }
        }
        state.randomsleft = state.randoms.size();
    }
    return state.randoms[--state.randomsleft];
}

namestate& slotof(std::uint64_t number) { return state.ring[number % ringcapacity]; }

std::string labelof(const namestate& s) { return {s.label.data(), s.length}; }

std::string lowercase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

bool sameaddress(const sockaddr_storage& a, const serveraddress& b) {
    if (a.ss_family != b.address.ss_family) {
        return false;
    }
    if (a.ss_family == AF_INET) {
        const auto* x = reinterpret_cast<const sockaddr_in*>(&a);
        const auto* y = reinterpret_cast<const sockaddr_in*>(&b.address);
        return x->sin_port == y->sin_port && x->sin_addr.s_addr == y->sin_addr.s_addr;
    }
    const auto* x = reinterpret_cast<const sockaddr_in6*>(&a);
    const auto* y = reinterpret_cast<const sockaddr_in6*>(&b.address);
    return x->sin6_port == y->sin6_port &&
           std::memcmp(&x->sin6_addr, &y->sin6_addr, sizeof x->sin6_addr) == 0;
}

void watch(int fd, std::uint32_t events, std::uint64_t data, int op) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = data;
    (void)::epoll_ctl(state.epoll, op, fd, &event);
}

bool liveserver() {
    return std::ranges::any_of(state.servers, [](const serverstate& s) { return !s.down; });
}

// --- deciding -----------------------------------------------------------------------------

void decide(std::uint32_t index, verdict v) {
    namestate& s = state.ring[index];
    s.state = slotstate::decided;
    s.result = v;
    switch (v) {
        case verdict::taken:
            ++state.tallies.taken;
            break;
        case verdict::notinzone:
            ++state.tallies.notinzone;
            break;
        case verdict::unknown:
            ++state.tallies.unknown;
            break;
    }
}

// Takes the slot's question off the wire, whichever way it went.
void forget(std::uint32_t index) {
    namestate& s = state.ring[index];
    if (s.state == slotstate::inflight) {
        state.sockets[s.socket].byid[s.id] = noslot;
        --state.inflight;
    } else if (s.state == slotstate::tcp) {
        (void)::close(s.tcpfd);  // also takes it out of the epoll set
        state.tcp.erase(s.tcpfd);
        s.tcpfd = -1;
    }
    ++s.sends;  // its timeouts are stale from here on
}

// Asks the name again, or gives it up as unknown once it has had its tries.
void askagain(std::uint32_t index) {
    namestate& s = state.ring[index];
    if (s.tries >= maxtries || s.losses >= maxlosses || !liveserver()) {
        decide(index, verdict::unknown);
        return;
    }
    if (s.pinned && state.servers[s.server].down) {
        decide(index, verdict::unknown);
        return;
    }
    s.state = slotstate::waiting;
    state.sendqueue.push_back(index);
}

// A server is down: the names it was asked go to the others.
void serverdown(std::size_t server) {
    serverstate& down = state.servers[server];
    if (down.down) {
        return;
    }
    down.down = true;
    for (std::uint64_t n = state.head; n < state.tail; ++n) {
        namestate& s = slotof(n);
        const auto index = static_cast<std::uint32_t>(n % ringcapacity);
        if ((s.state == slotstate::inflight || s.state == slotstate::tcp) && s.server == server) {
            forget(index);
            s.tries = 0;
            s.losses = 0;
            askagain(index);
        }
    }
}

// What an answer to the slot's question does.
void takeanswer(std::uint32_t index, answerkind kind, double now) {
    namestate& s = state.ring[index];
    s.lastkind = kind;
    const bool overtcp = s.state == slotstate::tcp;
    const double sent = s.sent;
    forget(index);
    if (const std::optional<verdict> v = decidedby(kind)) {
        answered(state.pace);
        decide(index, *v);
        return;
    }
    if (s.pinned && kind != answerkind::truncated) {
        decide(index, verdict::unknown);  // a probe answered otherwise: the run is refused
        return;
    }
    if (kind == answerkind::truncated || kind == answerkind::refused) {
        trouble(state.pace, sent, now);
    }
    if (kind == answerkind::truncated && !overtcp) {
        s.state = slotstate::tcpwaiting;
        state.tcpqueue.push_back(index);
        return;
    }
    ++s.tries;
    askagain(index);
}

void heardfrom(std::size_t server, double now) {
    state.servers[server].lastheard = now;
    state.servers[server].quietsince = -1;
}

// --- sending ------------------------------------------------------------------------------

double timeoutof(const namestate& s) {
    const std::size_t queue = std::min<std::size_t>(s.tries + s.losses, timeoutqueues - 1);
    return firsttimeout * static_cast<double>(std::size_t{1} << queue);
}

void arm(std::uint32_t index, double now) {
    namestate& s = state.ring[index];
    s.sent = now;
    const std::size_t queue = std::min<std::size_t>(s.tries + s.losses, timeoutqueues - 1);
    state.timeouts[queue].push_back({index, s.sends, now + timeoutof(s)});
    serverstate& server = state.servers[s.server];
    if (server.quietsince < 0) {
        server.quietsince = now;
    }
}

// The next server up for a name, another than the last it was asked where there is one.
std::optional<std::size_t> pickserver(const namestate& s, bool retry) {
    if (s.pinned) {
        return state.servers[s.server].down ? std::nullopt : std::optional<std::size_t>(s.server);
    }
    const std::size_t count = state.servers.size();
    for (std::size_t tried = 0; tried < count; ++tried) {
        const std::size_t next = state.nextserver++ % count;
        if (!state.servers[next].down && (!retry || next != s.server || count == 1)) {
            return next;
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (!state.servers[i].down) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> picksocket(int family) {
    const std::size_t count = state.sockets.size();
    for (std::size_t tried = 0; tried < count; ++tried) {
        const std::size_t next = state.nextsocket++ % count;
        if (state.sockets[next].family == family) {
            return next;
        }
    }
    return std::nullopt;
}

struct sendbatch {
    std::array<mmsghdr, batchmessages> messages{};
    std::array<iovec, batchmessages> pieces{};
    std::array<std::vector<std::uint8_t>, batchmessages> bytes;
    std::array<std::uint32_t, batchmessages> slots{};
    std::size_t count = 0;
};

std::vector<sendbatch> batches;  // one for each socket

// Whether the failure to send says the server cannot be reached from here at all.
bool unreachable(int error) {
    return error == ENETUNREACH || error == EHOSTUNREACH || error == EADDRNOTAVAIL ||
           error == EAFNOSUPPORT || error == EINVAL || error == EPERM || error == EACCES;
}

void unsend(std::uint32_t index) {
    namestate& s = state.ring[index];
    state.sockets[s.socket].byid[s.id] = noslot;
    --state.inflight;
    ++s.sends;
    s.state = slotstate::waiting;
}

void flushbatch(std::size_t socket) {
    sendbatch& batch = batches[socket];
    std::size_t done = 0;
    while (done < batch.count) {
        const int sent = ::sendmmsg(state.sockets[socket].fd, &batch.messages[done],
                                    static_cast<unsigned>(batch.count - done), 0);
        if (sent > 0) {
            done += static_cast<std::size_t>(sent);
            continue;
        }
        const int error = errno;
        if (error == EINTR) {
            continue;
        }
        const std::uint32_t index = batch.slots[done];
        const std::size_t server = state.ring[index].server;
        unsend(index);
        ++done;
        if (unreachable(error)) {
            serverdown(server);
            askagain(index);
        } else {
            // The socket's buffer is full (EAGAIN, ENOBUFS): the rest goes again later.
            state.sendqueue.push_front(index);
            while (done < batch.count) {
                unsend(batch.slots[done]);
                state.sendqueue.push_front(batch.slots[done++]);
            }
        }
    }
    batch.count = 0;
}

// An ID that no question waiting on the socket has.
std::uint16_t freeid(const udpsocket& udp) {
    std::uint16_t id = randomid();
    while (udp.byid[id] != noslot) {
        id = randomid();
    }
    return id;
}

// Adds the question's bytes to the socket's batch, sent when it is full or the turn ends.
void addtobatch(std::size_t socket, std::uint32_t index, std::vector<std::uint8_t> query) {
    sendbatch& batch = batches[socket];
    serverstate& target = state.servers[state.ring[index].server];
    const std::size_t at = batch.count++;
    batch.bytes[at] = std::move(query);
    batch.slots[at] = index;
    batch.pieces[at] = {batch.bytes[at].data(), batch.bytes[at].size()};
    batch.messages[at] = {};
    batch.messages[at].msg_hdr.msg_name = &target.address.address;
    batch.messages[at].msg_hdr.msg_namelen = target.address.length;
    batch.messages[at].msg_hdr.msg_iov = &batch.pieces[at];
    batch.messages[at].msg_hdr.msg_iovlen = 1;
    if (batch.count == batchmessages) {
        flushbatch(socket);
    }
}

// Asks the slot's name over UDP of the next server up, from a socket of its family.
void queueudp(std::uint32_t index, double now) {
    namestate& s = state.ring[index];
    const std::optional<std::size_t> server = pickserver(s, s.tries + s.losses > 0);
    if (!server) {
        decide(index, verdict::unknown);
        return;
    }
    s.server = static_cast<std::uint16_t>(*server);
    const std::optional<std::size_t> socket =
        picksocket(state.servers[*server].address.address.ss_family);
    if (!socket) {
        serverdown(*server);
        askagain(index);
        return;
    }
    udpsocket& udp = state.sockets[*socket];
    const std::uint16_t id = freeid(udp);
    std::optional<std::vector<std::uint8_t>> query =
        querybytes(questionname(lowercase(labelof(s)), state.tld), id);
    if (!query) {
        decide(index, verdict::unknown);
        return;
    }
    s.id = id;
    s.socket = static_cast<std::uint16_t>(*socket);
    s.state = slotstate::inflight;
    udp.byid[id] = static_cast<std::int32_t>(index);
    ++state.inflight;
    arm(index, now);
    addtobatch(*socket, index, std::move(*query));
}

void starttcp(std::uint32_t index, double now) {
    namestate& s = state.ring[index];
    const serverstate& server = state.servers[s.server];
    if (server.down) {
        askagain(index);
        return;
    }
    const int fd =
        ::socket(server.address.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ++s.tries;
        askagain(index);
        return;
    }
    const std::uint16_t id = randomid();
    std::optional<std::vector<std::uint8_t>> query =
        querybytes(questionname(lowercase(labelof(s)), state.tld), id);
    const int connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&server.address.address),
                                    server.address.length);
    if (!query || (connected < 0 && errno != EINPROGRESS)) {
        (void)::close(fd);
        ++s.tries;
        askagain(index);
        return;
    }
    tcpquery q;
    q.slot = static_cast<std::int32_t>(index);
    q.bytes.resize(2 + query->size());
    ldns_write_uint16(q.bytes.data(), static_cast<std::uint16_t>(query->size()));
    std::ranges::copy(*query, q.bytes.begin() + 2);
    state.tcp[fd] = std::move(q);
    s.id = id;
    s.tcpfd = fd;
    s.state = slotstate::tcp;
    arm(index, now);
    watch(fd, EPOLLOUT, epolldata(tcptag, static_cast<std::uint64_t>(fd)), EPOLL_CTL_ADD);
}

void sendwaiting(double now) {
    while (!state.tcpqueue.empty() && state.tcp.size() < mosttcp) {
        const std::uint32_t index = state.tcpqueue.front();
        state.tcpqueue.pop_front();
        starttcp(index, now);
    }
    while (!state.sendqueue.empty() && takequery(state.pace, state.inflight)) {
        const std::uint32_t index = state.sendqueue.front();
        state.sendqueue.pop_front();
        queueudp(index, now);
    }
    for (std::size_t socket = 0; socket < batches.size(); ++socket) {
        if (batches[socket].count > 0) {
            flushbatch(socket);
        }
    }
}

// --- receiving ----------------------------------------------------------------------------

void takedatagram(std::size_t socket, std::span<const std::uint8_t> bytes,
                  const sockaddr_storage& from, double now) {
    for (std::size_t i = 0; i < state.servers.size(); ++i) {
        if (sameaddress(from, state.servers[i].address)) {
            heardfrom(i, now);
        }
    }
    if (bytes.size() < 2) {
        return;
    }
    const std::int32_t index = state.sockets[socket].byid[LDNS_ID_WIRE(bytes.data())];
    if (index == noslot) {
        return;
    }
    const auto at = static_cast<std::uint32_t>(index);
    namestate& s = state.ring[at];
    if (!sameaddress(from, state.servers[s.server].address)) {
        return;
    }
    const answerkind kind =
        judgeanswer(bytes, questionname(lowercase(labelof(s)), state.tld), s.id);
    if (kind != answerkind::foreign) {
        takeanswer(at, kind, now);
    }
}

struct receivebatch {
    std::array<mmsghdr, batchmessages> messages{};
    std::array<iovec, batchmessages> pieces{};
    std::array<sockaddr_storage, batchmessages> from{};
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(batchmessages * udpanswerbytes);
};

receivebatch received;

void receiveudp(std::size_t socket, double now) {
    for (int round = 0; round < 8; ++round) {
        for (std::size_t i = 0; i < batchmessages; ++i) {
            received.pieces[i] = {received.bytes.data() + i * udpanswerbytes, udpanswerbytes};
            received.messages[i] = {};
            received.messages[i].msg_hdr.msg_name = &received.from[i];
            received.messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
            received.messages[i].msg_hdr.msg_iov = &received.pieces[i];
            received.messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int got = ::recvmmsg(state.sockets[socket].fd, received.messages.data(),
                                   batchmessages, MSG_DONTWAIT, nullptr);
        if (got <= 0) {
            return;
        }
        for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) {
            const std::span<const std::uint8_t> bytes(received.bytes.data() + i * udpanswerbytes,
                                                      received.messages[i].msg_len);
            takedatagram(socket, bytes, received.from[i], now);
        }
        if (static_cast<std::size_t>(got) < batchmessages) {
            return;
        }
    }
}

void tcpfailed(std::uint32_t index) {
    namestate& s = state.ring[index];
    forget(index);
    ++s.tries;
    askagain(index);
}

// The connection is made: the query goes out in one call, as one this small does on a new
// connection, and the answer is waited for.
void sendtcpquery(int fd, tcpquery& q, std::uint32_t events) {
    const auto index = static_cast<std::uint32_t>(q.slot);
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0 ||
        (events & (EPOLLERR | EPOLLHUP)) != 0) {
        tcpfailed(index);
        return;
    }
    const ssize_t written = ::send(fd, q.bytes.data(), q.bytes.size(), MSG_NOSIGNAL);
    if (written != static_cast<ssize_t>(q.bytes.size())) {
        tcpfailed(index);
        return;
    }
    q.connected = true;
    q.bytes.clear();  // from here on, the answer as it comes
    watch(fd, EPOLLIN, epolldata(tcptag, static_cast<std::uint64_t>(fd)), EPOLL_CTL_MOD);
}

// Reads what has come of the answer, and judges it once it is whole (its two-byte length
// read by ldns).
void readtcpanswer(int fd, tcpquery& q, double now) {
    const auto index = static_cast<std::uint32_t>(q.slot);
    std::array<std::uint8_t, 4096> chunk{};
    const ssize_t got = ::recv(fd, chunk.data(), chunk.size(), 0);
    if (got < 0 && notready(errno)) {
        return;
    }
    if (got <= 0) {
        tcpfailed(index);
        return;
    }
    q.bytes.insert(q.bytes.end(), chunk.begin(), chunk.begin() + got);
    if (q.bytes.size() < 2) {
        return;
    }
    const std::size_t length = ldns_read_uint16(q.bytes.data());
    if (q.bytes.size() < 2 + length) {
        return;
    }
    namestate& s = state.ring[index];
    heardfrom(s.server, now);
    const answerkind kind = judgeanswer(std::span<const std::uint8_t>(q.bytes).subspan(2, length),
                                        questionname(lowercase(labelof(s)), state.tld), s.id);
    if (kind == answerkind::foreign) {
        tcpfailed(index);
        return;
    }
    takeanswer(index, kind, now);
}

void progresstcp(int fd, std::uint32_t events, double now) {
    const auto found = state.tcp.find(fd);
    if (found == state.tcp.end()) {
        return;
    }
    if (found->second.connected) {
        readtcpanswer(fd, found->second, now);
    } else {
        sendtcpquery(fd, found->second, events);
    }
}

// --- timeouts -----------------------------------------------------------------------------

void timeout(std::uint32_t index, double now) {
    namestate& s = state.ring[index];
    const std::size_t server = s.server;
    const serverstate& asked = state.servers[server];
    const bool silent = asked.lastheard < s.sent;
    const double sent = s.sent;
    forget(index);
    s.state = slotstate::waiting;
    // A server that has answered before and now answers nothing drops what it is sent, as
    // rate limiting that sends nothing back does for as long as the questions come too fast:
    // its silence slows the pace as a dropped answer does, or the pace kept from before would
    // hold the server's limit shut until the server is taken for down.
    if (asked.lastheard >= 0) {
        trouble(state.pace, sent, now);
    }
    if (!silent) {
        ++s.losses;  // the server answers others: this answer was dropped
        askagain(index);
        return;
    }
    ++s.tries;
    if (asked.quietsince >= 0 && now - asked.quietsince >= downafter - firsttimeout / 10) {
        serverdown(server);
        s.tries = 0;  // the name goes to another server, as the others asked of this one
        s.losses = 0;
    }
    askagain(index);
}

void expire(double now) {
    for (std::deque<timeoutentry>& queue : state.timeouts) {
        while (!queue.empty() && queue.front().deadline <= now) {
            const timeoutentry entry = queue.front();
            queue.pop_front();
            namestate& s = state.ring[entry.slot];
            if (s.sends == entry.sends &&
                (s.state == slotstate::inflight || s.state == slotstate::tcp)) {
                timeout(entry.slot, now);
            }
        }
    }
}

double nextdeadline() {
    double next = -1;
    for (const std::deque<timeoutentry>& queue : state.timeouts) {
        if (!queue.empty() && (next < 0 || queue.front().deadline < next)) {
            next = queue.front().deadline;
        }
    }
    return next;
}

// --- input --------------------------------------------------------------------------------

struct inputstate {
    int fd = STDIN_FILENO;
    bool pollable = false;  // epoll can wait for it; a file is always ready
    bool watched = false;   // in the epoll set now
    bool ready = true;      // a read may be tried
    bool ended = false;
    std::vector<char> buffer = std::vector<char>(inputchunk);
    std::size_t begin = 0;  // the unread lines lie in [begin, end)
    std::size_t end = 0;
    bool partial = false;  // what is left there is the start of a line
    std::uint64_t line = 0;
    // A line too long to be a label is kept only in part, its length counted.
    bool overlong = false;
    std::string overlonghead;
    std::uint64_t overlonglength = 0;
};

inputstate input;

bool isldhlabel(std::string_view line) {
    if (line.empty() || line.size() > longestlabel || line.front() == '-' || line.back() == '-') {
        return false;
    }
    return std::ranges::all_of(line, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-';
    });
}

// Makes way on standard error for a line, the progress line taken off first.
void saytoerror(const std::string& text);

void notalabel(std::string_view head, std::uint64_t length) {
    ++state.tallies.notlabels;
    saytoerror(notlabelline(input.line, head, length));
}

void admit(std::string_view line, bool pinnedprobe = false) {
    namestate& s = slotof(state.tail);
    const std::uint32_t sends = s.sends;  // the stamps go on, so that no old timeout matches
    s = namestate{};
    s.sends = sends + 1;
    s.length = static_cast<std::uint8_t>(line.size());
    std::ranges::copy(line, s.label.begin());
    s.pinned = pinnedprobe;
    state.sendqueue.push_back(static_cast<std::uint32_t>(state.tail % ringcapacity));
    ++state.tail;
}

void takeline(std::string_view line) {
    ++input.line;
    if (line.empty()) {
        return;
    }
    if (!isldhlabel(line)) {
        notalabel(line, line.size());
        return;
    }
    if (!liveserver()) {
        admit(line);
        state.sendqueue.pop_back();
        decide(static_cast<std::uint32_t>((state.tail - 1) % ringcapacity), verdict::unknown);
        return;
    }
    admit(line);
}

// The part of an overlong line in [from, to), and whether its end is there.
void takeoverlong(const char* from, const char* to, bool ends) {
    const std::size_t room =
        longestquotedline + 1 - std::min(input.overlonghead.size(), longestquotedline + 1);
    input.overlonghead.append(from,
                              std::min<std::size_t>(room, static_cast<std::size_t>(to - from)));
    input.overlonglength += static_cast<std::uint64_t>(to - from);
    if (ends) {
        ++input.line;
        notalabel(input.overlonghead, input.overlonglength);
        input.overlong = false;
        input.overlonghead.clear();
        input.overlonglength = 0;
    }
}

bool roomforname();

// Takes the whole lines read, as long as there is room for them.
void takelines() {
    input.partial = false;
    while (input.begin < input.end && roomforname()) {
        const char* from = input.buffer.data() + input.begin;
        const char* to = input.buffer.data() + input.end;
        const char* feed = std::find(from, to, '\n');
        if (input.overlong) {
            takeoverlong(from, feed, feed != to);
            input.begin =
                static_cast<std::size_t>((feed != to ? feed + 1 : to) - input.buffer.data());
            continue;
        }
        if (feed == to) {
            input.partial = true;  // the rest of the line is still to be read
            break;
        }
        takeline(std::string_view(from, static_cast<std::size_t>(feed - from)));
        input.begin = static_cast<std::size_t>(feed + 1 - input.buffer.data());
    }
    if (input.begin == input.end) {
        input.begin = input.end = 0;
    }
}

// The open line at the end of the buffer, moved to its front; a line too long to be a label
// is taken from here in part.
void compactinput() {
    if (input.begin > 0) {
        std::copy(input.buffer.begin() + static_cast<std::ptrdiff_t>(input.begin),
                  input.buffer.begin() + static_cast<std::ptrdiff_t>(input.end),
                  input.buffer.begin());
        input.end -= input.begin;
        input.begin = 0;
    }
    if (!input.overlong && input.end > longestquotedline + 2) {
        input.overlong = true;
        takeoverlong(input.buffer.data(), input.buffer.data() + input.end, false);
        input.end = 0;
    }
}

void endinput() {
    input.ended = true;
    if (input.watched) {
        (void)::epoll_ctl(state.epoll, EPOLL_CTL_DEL, input.fd, nullptr);
        input.watched = false;
    }
    // The last line, without a line feed.
    if (input.overlong) {
        takeoverlong(input.buffer.data(), input.buffer.data() + input.end, true);
    } else if (input.end > input.begin) {
        takeline(std::string_view(input.buffer.data() + input.begin, input.end - input.begin));
    }
    input.begin = input.end = 0;
}

// Whether another name may be read: the ring has room, and few enough wait to be sent, about
// a twentieth of a second's worth at the pace, so that the names read and not yet asked stay
// few (an interrupted run gives them up as unknown).
bool roomforname() {
    const double pace = state.pace.pace;
    const double ahead = pace > 0 ? std::clamp(pace / 20, 16.0, std::max(16.0, state.pace.window))
                                  : state.pace.window;
    return state.tail - state.head < ringcapacity &&
           static_cast<double>(state.sendqueue.size()) < ahead;
}

bool wantsinput() {
    return !input.ended && (input.begin == input.end || input.partial) && roomforname();
}

void readinput() {
    compactinput();
    const ssize_t got = ::read(input.fd, input.buffer.data() + input.end, inputchunk - input.end);
    if (got < 0) {
        if (errno == EINTR || notready(errno)) {
            return;
        }
        throw inputfailed(errno, std::generic_category(), "read");
    }
    if (got == 0) {
        endinput();
        return;
    }
    input.end += static_cast<std::size_t>(got);
    input.ready = !input.pollable;
    takelines();
}

// The epoll set holds the input only while the ring has room for it. Not watched, it is taken
// out of the set, not left there with no events: epoll reports a hang-up whatever events were
// asked for, and the writer's end, come while the ring is full, would wake every wait until
// the input was read to its end.
void watchinput() {
    if (!input.pollable || input.ended) {
        return;
    }
    const bool wanted = wantsinput();
    if (wanted && !input.watched) {
        watch(input.fd, EPOLLIN, epolldata(inputtag, 0), EPOLL_CTL_ADD);
    } else if (!wanted && input.watched) {
        (void)::epoll_ctl(state.epoll, EPOLL_CTL_DEL, input.fd, nullptr);
    }
    input.watched = wanted;
}

// --- output and the terminal --------------------------------------------------------------

std::string pending;  // decided lines not yet written
bool writeall = false;
bool probing = false;

struct progressboard {
    bool shown = false;  // the progress is drawn at all
    bool escapes = true;
    std::string standing;  // the progress line on the screen
    double started = 0;
    int fd = -1;         // standard error's terminal opened anew, whose writes never block
    std::string unsent;  // the end of a drawing the terminal has not taken yet
};

progressboard board;

int drawingfd() {
    if (board.fd < 0) {
        board.fd = openwriteready(STDERR_FILENO);
        board.fd = board.fd < 0 ? STDERR_FILENO : board.fd;
    }
    return board.fd;
}

// Whether the terminal has taken all of the drawings so far; offers it the rest.
bool terminaltookall() {
    if (!board.unsent.empty()) {
        board.unsent.erase(0, writewhatittakes(drawingfd(), board.unsent));
    }
    return board.unsent.empty();
}

// Sends what must be on the terminal before a report or an end, after what it has not taken
// yet, and waits for it (until an ending signal's grace time is over).
void drawbeforereport(const std::string& text) {
    board.unsent += text;
    if (!board.unsent.empty()) {
        (void)writemessage(drawingfd(), board.unsent);
        board.unsent.clear();
    }
}

std::string erasestanding() {
    if (board.standing.empty()) {
        return {};
    }
    const std::size_t drawn = columns(board.standing);
    board.standing.clear();
    return board.escapes ? std::string("\r\x1b[K") : '\r' + std::string(drawn, ' ') + '\r';
}

// Takes the progress line off the terminal, where it stands and may be taken off.
void takeoffprogress() {
    if (board.shown && drawingallowed()) {
        drawbeforereport(erasestanding());
    }
    board.standing.clear();
}

void saytoerror(const std::string& text) {
    takeoffprogress();
    (void)writemessage(STDERR_FILENO, text);
}

std::size_t stderrwidth() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

// The progress, drawn only where it is allowed and the terminal has taken the last drawing:
// a terminal stopped with Ctrl-S holds up no work, and keeps at most one drawing waiting.
void drawprogress() {
    const double seconds = clocknow() - board.started;
    if (!board.shown || probing || seconds < 1.0 || !drawingallowed() || !terminaltookall()) {
        return;
    }
    board.unsent = erasestanding();
    board.standing = checkprogressline(state.tallies, seconds, stderrwidth() - 1);
    board.unsent += board.standing + "\r";
    (void)terminaltookall();
}

void actonflags() {
    if (stopasked != 0) {
        stopasked = 0;
        takeoffprogress();
        stopjob();
        continued = 1;
    }
    if (continued != 0) {
        continued = 0;
        drawprogress();
    }
    if (drawingdue != 0) {
        drawingdue = 0;
        drawprogress();
    }
}

void checkflags() {
    if (attention != 0) {
        attention = 0;
        actonflags();
    }
}

void addline(const namestate& s) {
    if (!writeall && s.result != verdict::notinzone) {
        return;
    }
    pending.append(s.label.data(), s.length);
    if (writeall) {
        pending += '\t';
        pending += s.result == verdict::taken       ? "taken"
                   : s.result == verdict::notinzone ? "not-in-zone"
                                                    : "unknown";
    }
    pending += '\n';
}

// The decided names at the ring's head, in input order.
void collectdecided() {
    while (state.head < state.tail && slotof(state.head).state == slotstate::decided) {
        if (!probing) {
            addline(slotof(state.head));
        }
        ++state.head;
    }
}

output out{STDOUT_FILENO, false, 0};

// Writes the lines waiting. When a signal ends the run midway, the open line is finished
// where the output takes it, and what was not written stays for the end.
void writepending() {
    if (pending.empty()) {
        return;
    }
    const std::uint64_t before = listingbytes;
    iovec piece{pending.data(), pending.size()};
    try {
        writepieces(out, &piece, 1);
    } catch (const interruption&) {
        pending.erase(0, std::min<std::size_t>(pending.size(), listingbytes - before));
        throw;
    }
    pending.clear();
}

// --- the loop -----------------------------------------------------------------------------

bool workleft() { return state.head < state.tail || (!input.ended && !probing); }

// When the loop must look again: the next timeout, the next token for a question that waits,
// at once for a file to read; -1 for no time of its own.
double wakeat(double now) {
    double until = nextdeadline();
    if (!state.sendqueue.empty() && static_cast<double>(state.inflight) < state.pace.window) {
        const double token = now + tokenwait(state.pace);
        until = until < 0 ? token : std::min(until, token);
    }
    if (!probing && input.ready && !input.pollable && wantsinput()) {
        until = now;
    }
    return until;
}

void dispatch(const epoll_event& event, double now) {
    const std::uint64_t tag = event.data.u64 >> 32;
    const auto which = static_cast<std::uint32_t>(event.data.u64 & 0xffffffffU);
    if (tag == udptag) {
        receiveudp(which, now);
    } else if (tag == tcptag) {
        progresstcp(static_cast<int>(which), event.events, now);
    } else if (tag == inputtag) {
        input.ready = true;
    }
}

// Waits for the sockets, the input, the next timeout or token, or a signal, which only the
// wait lets in, so that one that comes before it breaks it off at once.
void waitevents(double now) {
    const double until = wakeat(now);
    timespec wait{};
    const timespec* timeout = nullptr;
    if (until >= 0) {
        const double seconds = std::max(0.0, until - now);
        wait.tv_sec = static_cast<time_t>(seconds);
        wait.tv_nsec = static_cast<long>((seconds - static_cast<double>(wait.tv_sec)) * 1e9);
        timeout = &wait;
    }
    sigset_t open{};
    const sigset_t handled = handledsignals();
    (void)pthread_sigmask(SIG_BLOCK, &handled, &open);
    std::array<epoll_event, 256> events{};
    int got = 0;
    if (attention == 0 && endingsignal == 0) {
        got = ::epoll_pwait2(state.epoll, events.data(), static_cast<int>(events.size()), timeout,
                             &open);
    }
    (void)pthread_sigmask(SIG_SETMASK, &open, nullptr);
    const double after = clocknow();
    for (int i = 0; i < got; ++i) {
        dispatch(events[static_cast<std::size_t>(i)], after);
    }
}

// One turn: timeouts, input, sending, output.
void turn() {
    const double now = clocknow();
    advance(state.pace, now);
    expire(now);
    if (!probing) {
        takelines();
        if (input.ready && wantsinput()) {
            readinput();
        }
        watchinput();
    }
    sendwaiting(now);
    collectdecided();
    writepending();
}

// Runs the loop until every name is decided, or a signal ends the run.
bool runloop() {
    while (workleft()) {
        checkflags();
        if (endingsignal != 0) {
            return false;
        }
        turn();
        if (!workleft()) {
            break;
        }
        checkflags();
        if (endingsignal != 0) {
            return false;
        }
        waitevents(clocknow());
    }
    return true;
}

// After an ending signal: every name read and undecided is unknown, written as such.
void giveupundecided() {
    for (std::uint64_t n = state.head; n < state.tail; ++n) {
        namestate& s = slotof(n);
        if (s.state != slotstate::decided) {
            decide(static_cast<std::uint32_t>(n % ringcapacity), verdict::unknown);
        }
    }
    collectdecided();
}

int opensocket(int family) {
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    // Room for the answers of a full window while the loop is busy.
    const int buffer = 4 << 20;
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    return fd;
}

}  // namespace

void opensockets(const checkrun& run) {
    state.epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (state.epoll < 0) {
        throw std::system_error(errno, std::generic_category(), "epoll_create1");
    }
    state.tld = run.tld;
    state.pace = pacingfor(run.rate, clocknow());
    state.ring.resize(ringcapacity);
    writeall = run.all;
    for (const serveraddress& address : run.servers) {
        state.servers.push_back({address, false, -1, -1});
    }
    int error = 0;
    for (const int family : {AF_INET, AF_INET6}) {
        const bool needed = std::ranges::any_of(run.servers, [family](const serveraddress& s) {
            return s.address.ss_family == family;
        });
        for (std::size_t i = 0; needed && i < socketsperfamily; ++i) {
            const int fd = opensocket(family);
            if (fd < 0) {
                error = errno;
                break;
            }
            udpsocket udp;
            udp.fd = fd;
            udp.family = family;
            udp.byid.assign(std::size_t{1} << 16, noslot);
            watch(fd, EPOLLIN, epolldata(udptag, state.sockets.size()), EPOLL_CTL_ADD);
            state.sockets.push_back(std::move(udp));
        }
    }
    if (state.sockets.empty()) {
        throw std::system_error(error, std::generic_category(), "socket");
    }
    batches.resize(state.sockets.size());
    board.shown = showslisting() && terminalescapes();
    board.escapes = terminalescapes();
}

proberesult probeservers(const checkrun& run) {
    proberesult result;
    // Forty random letters: no registry takes a label that long at random, and none is
    // likely ever to be registered.
    std::string probe;
    while (probe.size() < 40) {
        const std::uint16_t r = randomid();
        if (r < 65520) {  // 65520 is a multiple of 26: every letter as likely
            probe += static_cast<char>('a' + r % 26);
        }
    }
    result.probe = questionname(probe, run.tld);
    probing = true;
    for (std::size_t i = 0; i < state.servers.size(); ++i) {
        admit(probe, true);
        slotof(state.tail - 1).server = static_cast<std::uint16_t>(i);
    }
    const std::uint64_t first = state.head;
    const std::uint64_t last = state.tail;
    // The ring's head is only moved once the loop is done, to read the probes' ends.
    if (!runloop()) {
        giveupundecided();
        probing = false;
        return result;
    }
    for (std::uint64_t n = first; n < last; ++n) {
        const namestate& s = slotof(n);
        if (s.result != verdict::notinzone && s.lastkind != answerkind::foreign) {
            result.refused = true;
            result.server = state.servers[s.server].address.shown;
            result.what = s.lastkind;
            break;
        }
    }
    // Servers that never answered were told down; the probes were counted, not names.
    state.tallies = checktallies{};
    probing = false;
    return result;
}

checkend checknames(const checkrun& /*run*/) {
    onflags = actonflags;
    out = openoutput(STDOUT_FILENO);
    // A pipe into kestrune-check is made as large as kestrune makes its own output, so that
    // whatever writes the names can run ahead of the questions by that much.
    (void)::fcntl(STDIN_FILENO, F_SETPIPE_SZ, static_cast<int>(largestpipe));
    input.pollable = true;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = epolldata(inputtag, 0);
    if (::epoll_ctl(state.epoll, EPOLL_CTL_ADD, input.fd, &event) != 0) {
        input.pollable = false;  // a file: always ready
    }
    input.watched = input.pollable;
    board.started = clocknow();
    if (board.shown) {
        starttimer();
    }
    checkend end;
    try {
        end.interrupted = !runloop();
    } catch (const interruption&) {
        end.interrupted = true;
    }
    if (end.interrupted) {
        giveupundecided();
        (void)writemessage(STDOUT_FILENO, pending);  // within the grace time
        pending.clear();
    } else {
        writepending();
    }
    takeoffprogress();  // for the tallies line
    end.tallies = state.tallies;
    return end;
}

}  // namespace kestrune
