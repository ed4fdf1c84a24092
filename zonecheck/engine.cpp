/*
 * Sends questions over shared UDP sockets and TCP connections, matches what comes back to the
 * query waiting for it, and tells each client how its query ended. ask() only queues; send() gives
 * a query its ID, socket or connection, and timer; dispatch() and readall() take in answers and
 * errors; expire() ends what is overdue. Whichever of them ends a query does so through finish(),
 * which only lists the end, and deliver() calls the clients afterwards, when the tables are
 * consistent again.
 */
#include "engine.h"

#include <netinet/in.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "asking.h"
#include "ldnsheaders.h"
#include "transport.h"

namespace kestrune {
namespace {

// UDP sockets for each address family.
constexpr std::size_t socketsperfamily = 8;
// A TCP connection with nothing waiting on it is closed after this long.
constexpr double tcpidleseconds = 10;
// The top four bits of an epoll event's data give the kind of descriptor, the rest its index:
// connection 5 is registered as tcptag | 5. The header's callertag lies in the same four bits and
// must stay different from both tags here.
constexpr std::uint64_t udptag = 0;
constexpr std::uint64_t tcptag = std::uint64_t{2} << 60;
constexpr std::uint64_t tagmask = std::uint64_t{0xf} << 60;
// One entry for each value of a 16-bit ID, so a table of this size can be indexed by an ID off the
// wire without a bounds check.
constexpr std::size_t ids = std::size_t{1} << 16;

// A timer stays in the heap when its query ends early; its generation then no longer matches the
// slot's, and expire() drops it when its time comes.
struct armed {
    double deadline;
    std::uint32_t query;
    std::uint32_t generation;
    // The standard heaps keep the greatest on top, so std::greater turns the order round: of
    // deadlines 3.0, 1.5 and 2.0, the front is 1.5.
    bool operator>(const armed& other) const { return deadline > other.deadline; }
};

}  // namespace

// Queries, sockets and connections name one another by index, not by pointer, because the vectors
// move their elements when they grow.
struct queryengine::state {
    // A slot, used again by later queries. Either socket or connection is 0 or above only while
    // the query holds an ID in that one's byid; finish() goes by this to know what to give back.
    struct query {
        bool live = false;
        bool onwire = false;
        // Not reset for the slot's next query, or old timers and sending entries could pass for
        // its own.
        std::uint32_t generation = 0;
        asker* client = nullptr;
        std::uint32_t owner = 0;
        std::uint16_t server = 0;
        std::uint16_t id = 0;
        std::int32_t socket = -1;
        std::int32_t connection = -1;
        bool overtcp = false;
        bool edns = true;
        bool exactcase = false;
        bool repeated = false;
        double sent = 0;
        std::string name;  // as sent
    };
    // An end waiting to be told, copied whole because its slot may serve another query by then.
    struct told {
        asker* client;
        std::uint32_t owner;
        queryend end;
    };

    int epoll = -1;
    std::string tld;
    // Indexed by server number, as are health, inflightto and connectionof. Batched messages hold
    // pointers into it, so it must not change after construction.
    std::vector<serveraddress> addresses;
    std::vector<serverhealth> health;
    std::vector<std::size_t> inflightto;
    std::vector<query> queries;
    std::vector<std::uint32_t> spare;
    std::vector<armed> timers;                                    // a heap, the soonest on top
    std::vector<std::pair<std::uint32_t, std::uint32_t>> tosend;  // query, generation
    std::vector<told> ends;
    std::size_t live = 0;
    std::vector<udpsocket> sockets;
    // batches[i] holds what is to leave through sockets[i]; the two grow together.
    std::vector<sendbatch> batches;
    std::size_t nextsocket = 0;
    // One buffer for all the sockets. Taking a datagram from it may list an end but calls no
    // client, so nothing overwrites it while it is gone through.
    receivebatch received;
    std::vector<tcpconnection> connections;
    std::vector<std::int32_t> connectionof;  // each server's connection, or -1
    std::array<std::uint16_t, 4096> randoms{};
    std::size_t randomsleft = 0;

    // Hands out numbers from a store of 4096, the last first, and refills it from the kernel when
    // empty, which spares a system call for each ID.
    std::uint16_t random16() {
        if (randomsleft == 0) {
            auto* bytes = reinterpret_cast<char*>(randoms.data());
            std::size_t got = 0;
            while (got < sizeof randoms) {
                const ssize_t n = ::getrandom(bytes + got, sizeof randoms - got, 0);
                got += n > 0 ? static_cast<std::size_t>(n) : 0;
            }
            randomsleft = randoms.size();
        }
        return randoms[--randomsleft];
    }

    void watch(int fd, std::uint32_t events, std::uint64_t data, int op) const {
        epoll_event event{};
        event.events = events;
        event.data.u64 = data;
        (void)::epoll_ctl(epoll, op, fd, &event);
    }

    // May grow the vector and move its elements: a reference to a query taken before this call
    // must not be used after it.
    std::uint32_t newquery() {
        if (spare.empty()) {
            queries.emplace_back();
            spare.push_back(static_cast<std::uint32_t>(queries.size() - 1));
        }
        const std::uint32_t index = spare.back();
        spare.pop_back();
        return index;
    }

    // The one door: whichever way a query ends, its ID, its socket or connection and its
    // timer are given up here, and its client is told once.
    void finish(std::uint32_t index, queryoutcome outcome, int error, judgement judged = {}) {
        query& q = queries[index];
        // Ending a query twice changes nothing, so the counts below go down once.
        if (!q.live) {
            return;
        }
        if (q.socket >= 0) {
            udpsocket& udp = sockets[static_cast<std::size_t>(q.socket)];
            udp.byid[q.id] = noquery;
            --udp.waiting;
        }
        if (q.connection >= 0) {
            tcpconnection& c = connections[static_cast<std::size_t>(q.connection)];
            c.byid[q.id] = noquery;
            --c.waiting;
        }
        q.live = false;
        ++q.generation;  // its timer and its place in the sending list are stale from here
        --live;
        --inflightto[q.server];
        spare.push_back(index);
        queryend end;
        end.outcome = outcome;
        end.judged = judged;
        end.error = error;
        end.server = q.server;
        end.overtcp = q.overtcp;
        end.edns = q.edns;
        end.sent = q.sent;
        ends.push_back({q.client, q.owner, end});
        q.socket = -1;
        q.connection = -1;
        q.onwire = false;
    }

    // The list is swapped out first, since a client may abandon a server from within ended() and
    // so add to it. Ends added meanwhile are told by the nested call or on the next turn.
    void deliver() {
        while (!ends.empty()) {
            std::vector<told> now;
            now.swap(ends);
            for (const told& t : now) {
                t.client->ended(t.owner, t.end);
            }
        }
    }

    // Starts the clock: at 100.0 with a timeout of 0.5, the query is due at 100.5. The same `now`
    // is the start of the round trip that judged() measures.
    void arm(std::uint32_t index, double now) {
        query& q = queries[index];
        q.sent = now;
        q.onwire = true;
        serverhealth& h = health[q.server];
        askedat(h, now);
        // Over TCP the connection resends what is lost itself, and the answer is large: it is
        // given the longest timeout, not the datagrams' round trip.
        const double timeout = q.overtcp ? longesttimeout : timeoutof(h.rtt);
        timers.push_back({now + timeout, index, q.generation});
        std::ranges::push_heap(timers, std::greater<>());
    }

    // Puts the name in lower case, then, if mixed, spends one random bit on each letter, lowest
    // first: bits 101 turn abc into AbC. Digits, hyphens and dots use up no bit, and 16 new bits
    // are drawn after every 16 letters.
    std::string casedname(std::string_view label, bool mixed) {
        std::string name = questionname(label, tld);
        std::uint16_t bits = 0;
        std::size_t left = 0;
        for (char& c : name) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
            if (!mixed || c < 'a' || c > 'z') {
                continue;
            }
            if (left == 0) {
                bits = random16();
                left = 16;
            }
            if ((bits & 1U) != 0) {
                c = static_cast<char>(c - 'a' + 'A');
            }
            bits >>= 1U;
            --left;
        }
        return name;
    }

    void opensocket(int family) {
        const int fd = openudp(family);
        if (fd < 0) {
            throw socketsfailed(errno, std::generic_category(), "socket");
        }
        udpsocket udp;
        udp.fd = fd;
        udp.family = family;
        udp.byid.assign(ids, noquery);
        watch(fd, EPOLLIN, udptag | sockets.size(), EPOLL_CTL_ADD);
        sockets.push_back(std::move(udp));
        batches.emplace_back();
    }

    // A socket given up once it has carried its share and nothing waits on it: another on a
    // fresh port takes its place.
    void renew(std::size_t index) {
        // Needs waiting to be 0: byid is kept as it stands, and answers on their way to the old
        // port are lost. The new socket is opened before the old is closed, so a failure leaves a
        // working one.
        udpsocket& udp = sockets[index];
        const int fd = openudp(udp.family);
        if (fd < 0) {
            return;  // it carries on where no other can be had
        }
        (void)::close(udp.fd);
        udp.fd = fd;
        udp.uses = 0;
        watch(fd, EPOLLIN, udptag | index, EPOLL_CTL_ADD);
    }

    // The next socket of the family in turn, passing over those that are due to be renewed
    // while answers still come to them.
    std::int32_t socketfor(int family) {
        std::int32_t fallback = -1;
        for (std::size_t tried = 0; tried < sockets.size(); ++tried) {
            // The counter serves both families. With IPv4 on sockets 0 to 7, IPv6 on 8 to 15 and
            // the counter at 8, an IPv4 query passes over 8 to 15, takes socket 0 and leaves the
            // counter at 17.
            const std::size_t i = nextsocket++ % sockets.size();
            udpsocket& udp = sockets[i];
            if (udp.family != family) {
                continue;
            }
            if (udp.uses >= socketuses && udp.waiting == 0) {
                renew(i);
            }
            if (udp.uses < socketuses) {
                return static_cast<std::int32_t>(i);
            }
            // Past its share but still awaited, or not replaceable: used only if the round finds
            // nothing better. With no socket of the family, the result stays -1.
            fallback = static_cast<std::int32_t>(i);
        }
        return fallback;
    }

    // Draws until it meets an ID not held, so the table must have a free entry or the loop would
    // not end. As no two queries share an ID on one socket, an answer's ID leads to a single
    // query.
    std::uint16_t freeid(const std::vector<std::int32_t>& byid) {
        std::uint16_t id = random16();
        while (byid[id] != noquery) {
            id = random16();
        }
        return id;
    }

    // The query's question under an ID free on its socket or connection, which it then holds
    // there; nothing, and the query ended unsent, where the question cannot be made.
    std::optional<std::vector<std::uint8_t>> claim(std::uint32_t index,
                                                   std::vector<std::int32_t>& byid,
                                                   std::uint32_t& waiting) {
        query& q = queries[index];
        q.id = freeid(byid);
        // Made before the ID is entered in byid: on failure the caller has not yet set socket or
        // connection, and finish() rightly gives nothing back.
        std::optional<std::vector<std::uint8_t>> bytes = querybytes(q.name, q.id, q.edns);
        if (!bytes) {
            finish(index, queryoutcome::unsent, EINVAL);
            return std::nullopt;
        }
        byid[q.id] = static_cast<std::int32_t>(index);
        ++waiting;
        return bytes;
    }

    void sendudp(std::uint32_t index, double now) {
        query& q = queries[index];
        const serveraddress& to = addresses[q.server];
        const std::int32_t socket = socketfor(to.address.ss_family);
        if (socket < 0) {
            finish(index, queryoutcome::unreachable, EAFNOSUPPORT);
            return;
        }
        udpsocket& udp = sockets[static_cast<std::size_t>(socket)];
        std::optional<std::vector<std::uint8_t>> bytes = claim(index, udp.byid, udp.waiting);
        if (!bytes) {
            return;
        }
        q.socket = socket;
        ++udp.uses;
        sendbatch& batch = batches[static_cast<std::size_t>(socket)];
        outgoing& message = batch.messages[batch.count++];
        message.bytes = std::move(*bytes);
        message.to = &to.address;
        message.tolength = to.length;
        message.query = static_cast<std::int32_t>(index);
        // Must come before the flush, which may end this very query: armed afterwards, a dead slot
        // would be marked as on the wire and given a timer under its new generation.
        arm(index, now);
        if (batch.count == batchmessages) {
            flush(static_cast<std::size_t>(socket));
        }
    }

    // Sends the socket's batch. A message to a server that cannot be reached ends as such and
    // the rest still go; where the socket has no room, what is left ends unsent, to be asked
    // again.
    void flush(std::size_t socket) {
        // Say 5 messages wait and 2 go. With an error, the third ends as unreachable and sending
        // resumes at the fourth; with none, the third to fifth all end as unsent.
        sendbatch& batch = batches[socket];
        std::size_t done = 0;
        while (done < batch.count) {
            const sendresult result = sendbatched(sockets[socket].fd, batch, done);
            done += result.sent;
            if (done == batch.count) {
                break;
            }
            if (result.error == 0) {
                for (; done < batch.count; ++done) {
                    finish(static_cast<std::uint32_t>(batch.messages[done].query),
                           queryoutcome::unsent, ENOBUFS);
                }
                break;
            }
            finish(static_cast<std::uint32_t>(batch.messages[done].query),
                   queryoutcome::unreachable, result.error);
            ++done;
        }
        batch.count = 0;
    }

    // Gives the server's one connection, opening it if need be. That may grow the vector, so take
    // a reference to a connection only after this call. On -1, sendtcp() reads the reason from
    // errno.
    std::int32_t connectionfor(std::uint16_t server, double now) {
        const std::int32_t known = connectionof[server];
        if (known >= 0) {
            return known;
        }
        const serveraddress& to = addresses[server];
        const int fd = connecttcp(to.address, to.length);
        if (fd < 0) {
            return -1;
        }
        std::size_t slot = 0;
        while (slot < connections.size() && connections[slot].fd >= 0) {
            ++slot;
        }
        if (slot == connections.size()) {
            connections.emplace_back();
        }
        tcpconnection& c = connections[slot];
        c = tcpconnection{};
        c.fd = fd;
        c.server = server;
        c.byid.assign(ids, noquery);
        c.lastused = now;
        // Epoll reports a finished connection attempt as writability, so that is watched from the
        // start, and readtcp() acts on it.
        watch(fd, EPOLLIN | EPOLLOUT, tcptag | slot, EPOLL_CTL_ADD);
        connectionof[server] = static_cast<std::int32_t>(slot);
        return static_cast<std::int32_t>(slot);
    }

    void sendtcp(std::uint32_t index, double now) {
        query& q = queries[index];
        const std::int32_t slot = connectionfor(q.server, now);
        if (slot < 0) {
            finish(index, queryoutcome::lost, errno);
            return;
        }
        tcpconnection& c = connections[static_cast<std::size_t>(slot)];
        std::optional<std::vector<std::uint8_t>> bytes = claim(index, c.byid, c.waiting);
        if (!bytes) {
            return;
        }
        q.connection = slot;
        c.lastused = now;
        frametcp(c, *bytes);
        arm(index, now);
        // Before the connection is made, the framed bytes wait for readtcp() to send them. If
        // sending fails here, closetcp() finds this query in byid and ends it with the others.
        if (c.connected) {
            if (!flushtcp(c)) {
                closetcp(static_cast<std::size_t>(slot), errno);
            } else if (!c.out.empty()) {
                // Writability is watched only while output is left over; otherwise an idle
                // connection would end every wait at once.
                watch(c.fd, EPOLLIN | EPOLLOUT, tcptag | static_cast<std::size_t>(slot),
                      EPOLL_CTL_MOD);
            }
        }
    }

    void closetcp(std::size_t slot, int error) {
        tcpconnection& c = connections[slot];
        if (c.fd < 0) {
            return;
        }
        (void)::close(c.fd);  // also takes it out of the epoll set
        c.fd = -1;
        connectionof[c.server] = -1;
        // finish() lowers waiting, so the search stops at the last ID held. It also writes to
        // byid, which is why the table is cleared only after the loop.
        for (std::size_t id = 0; id < ids && c.waiting > 0; ++id) {
            if (c.byid[id] != noquery) {
                finish(static_cast<std::uint32_t>(c.byid[id]), queryoutcome::lost, error);
            }
        }
        c.byid.clear();
        c.in.clear();
        c.out.clear();
    }

    // A foreign message leaves the query's ID and timer in place, so the true answer can still
    // come.
    void judged(std::uint32_t index, std::span<const std::uint8_t> bytes, double now) {
        query& q = queries[index];
        askedquestion asked;
        asked.name = q.name;
        asked.tld = tld;
        asked.id = q.id;
        asked.edns = q.edns;
        asked.exactcase = q.exactcase;
        asked.overtcp = q.overtcp;
        const judgement judgement = judgeanswer(bytes, asked);
        if (judgement.kind == answerkind::foreign) {
            return;  // not an answer to it: as if nothing had come
        }
        // Sent at 10.00 and answered at 10.05, a first asking gives a round trip of 0.05; -1
        // stands for no measurement.
        heardfrom(health[q.server], now, q.repeated ? -1 : now - q.sent);
        finish(index, queryoutcome::answered, 0, judgement);
    }

    // Three tests come before judging, in this order: the datagram is long enough to hold an ID,
    // that ID is held on this very socket, and the sender is the server asked.
    void takedatagram(std::size_t socket, std::span<const std::uint8_t> bytes,
                      const sockaddr_storage& from, double now) {
        if (bytes.size() < headerbytes) {
            return;
        }
        const std::int32_t index = sockets[socket].byid[LDNS_ID_WIRE(bytes.data())];
        if (index == noquery) {
            return;
        }
        const query& q = queries[static_cast<std::size_t>(index)];
        if (!sameaddress(from, addresses[q.server].address)) {
            return;
        }
        judged(static_cast<std::uint32_t>(index), bytes, now);
    }

    void readudp(std::size_t socket, double now) {
        // A few batches a turn, so that one busy socket does not keep the others waiting.
        for (int round = 0; round < 8; ++round) {
            if (!receivebatched(sockets[socket].fd, received)) {
                return;
            }
            for (std::size_t i = 0; i < received.count; ++i) {
                takedatagram(socket, received.datagram(i), received.from[i], now);
            }
            // A batch that is not full means the socket was drained. What is left after eight full
            // ones is reported by the next wait, as the epoll set is level-triggered.
            if (received.count < batchmessages) {
                return;
            }
        }
    }

    // The network says a server cannot be reached: nothing sent to it will be answered.
    void readerrors(std::size_t socket) {
        networkerror word;
        while (readnetworkerror(sockets[socket].fd, word)) {
            for (std::size_t server = 0; server < addresses.size(); ++server) {
                if (sameaddress(word.to, addresses[server].address)) {
                    abandon(server, queryoutcome::unreachable, word.error);
                }
            }
        }
    }

    // Goes by the server alone, so queries over TCP and those not yet sent end too; send() later
    // skips their entries. The search stops when finish() has brought inflightto down to 0.
    void abandon(std::size_t server, queryoutcome outcome, int error) {
        for (std::size_t i = 0; i < queries.size() && inflightto[server] > 0; ++i) {
            if (queries[i].live && queries[i].server == server) {
                finish(static_cast<std::uint32_t>(i), outcome, error);
            }
        }
    }

    void readtcp(std::size_t slot, std::uint32_t events, double now) {
        tcpconnection& c = connections[slot];
        if (c.fd < 0) {
            return;
        }
        // The event says that the connection attempt is over, not how it went: SO_ERROR gives 0
        // for success or else the reason.
        if (!c.connected && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0) {
            int error = 0;
            socklen_t size = sizeof error;
            if (::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
                closetcp(slot, error != 0 ? error : errno);
                return;
            }
            c.connected = true;
        }
        if (c.connected && !flushtcp(c)) {
            closetcp(slot, errno);
            return;
        }
        watch(c.fd, c.out.empty() ? EPOLLIN : EPOLLIN | EPOLLOUT, tcptag | slot, EPOLL_CTL_MOD);
        const bool open = filltcp(c);
        // Kept now, because the calls in the loop below may change errno.
        const int error = open ? 0 : errno;
        // Whole messages already read are judged before the close below, so answers that came just
        // ahead of it count as answered, not lost.
        while (std::optional<std::vector<std::uint8_t>> message = nexttcpmessage(c)) {
            if (message->size() < headerbytes) {
                continue;
            }
            const std::int32_t index = c.byid[LDNS_ID_WIRE(message->data())];
            if (index != noquery) {
                c.lastused = now;
                judged(static_cast<std::uint32_t>(index), *message, now);
            }
        }
        if (!open) {
            closetcp(slot, error != 0 && error != EAGAIN ? error : ECONNRESET);
        }
    }

    // Last used at 50.0, a connection goes at the first expire() from 60.0 on. The error 0 reaches
    // no client, as nothing waits on it.
    void closeidle(double now) {
        for (std::size_t slot = 0; slot < connections.size(); ++slot) {
            const tcpconnection& c = connections[slot];
            if (c.fd >= 0 && c.waiting == 0 && now - c.lastused >= tcpidleseconds) {
                closetcp(slot, 0);
            }
        }
    }
};

// A server's number is its position in `servers`. Only families found there get sockets: with IPv4
// servers alone, eight are opened.
queryengine::queryengine(const std::vector<serveraddress>& servers, std::string tld)
    : s(std::make_unique<state>()) {
    s->epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (s->epoll < 0) {
        throw socketsfailed(errno, std::generic_category(), "epoll_create1");
    }
    s->tld = std::move(tld);
    s->addresses = servers;
    s->health.resize(servers.size());
    s->inflightto.assign(servers.size(), 0);
    s->connectionof.assign(servers.size(), -1);
    for (const int family : {AF_INET, AF_INET6}) {
        const bool needed = std::ranges::any_of(
            servers, [family](const serveraddress& a) { return a.address.ss_family == family; });
        for (std::size_t i = 0; needed && i < socketsperfamily; ++i) {
            s->opensocket(family);
        }
    }
}

// Queries still in flight are dropped without their clients being told.
queryengine::~queryengine() {
    for (const udpsocket& udp : s->sockets) {
        (void)::close(udp.fd);
    }
    for (const tcpconnection& c : s->connections) {
        if (c.fd >= 0) {
            (void)::close(c.fd);
        }
    }
    (void)::close(s->epoll);
}

// The client's address is kept, so it must live until its query has ended. q.server must be a
// position in the list of servers.
void queryengine::ask(asker& client, std::uint32_t owner, const question& q, double /*now*/) {
    const std::uint32_t index = s->newquery();
    state::query& made = s->queries[index];
    const serverhealth& h = s->health[q.server];
    made.live = true;
    made.onwire = false;
    made.client = &client;
    made.owner = owner;
    made.server = q.server;
    made.overtcp = q.overtcp;
    made.edns = h.edns;
    // Mixed letters must come back exactly only from a server known to keep them; when the query
    // is there to learn this, a changed case does not count against the answer.
    made.exactcase = h.keepscase && !q.learncase;
    made.repeated = q.repeated;
    made.name = s->casedname(q.label, h.keepscase || q.learncase);
    made.socket = -1;
    made.connection = -1;
    ++s->live;
    ++s->inflightto[q.server];
    s->tosend.emplace_back(index, made.generation);
}

void queryengine::send(double now) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> going;
    going.swap(s->tosend);
    for (const auto& [index, generation] : going) {
        const state::query& q = s->queries[index];
        // If slot 3 is asked at generation 0, abandoned and asked again, the list holds (3, 0) and
        // (3, 1), and only the second is sent.
        if (!q.live || q.generation != generation) {
            continue;
        }
        if (q.overtcp) {
            s->sendtcp(index, now);
        } else {
            s->sendudp(index, now);
        }
    }
    for (std::size_t socket = 0; socket < s->batches.size(); ++socket) {
        if (s->batches[socket].count > 0) {
            s->flush(socket);
        }
    }
    s->deliver();
}

void queryengine::dispatch(const epoll_event& event, double now) {
    const std::uint64_t tag = event.data.u64 & tagmask;
    // An event with the caller's tag matches neither branch and reads nothing.
    const std::size_t which = event.data.u64 & ~tagmask;
    if (tag == udptag && which < s->sockets.size()) {
        if ((event.events & EPOLLERR) != 0) {
            s->readerrors(which);
        }
        s->readudp(which, now);
    } else if (tag == tcptag && which < s->connections.size()) {
        s->readtcp(which, event.events, now);
    }
    s->deliver();
}

void queryengine::readall(double now) {
    for (std::size_t socket = 0; socket < s->sockets.size(); ++socket) {
        s->readerrors(socket);
        s->readudp(socket, now);
    }
    for (std::size_t slot = 0; slot < s->connections.size(); ++slot) {
        // A connection still being made is left to dispatch(), since EPOLLIN alone would not
        // complete it.
        if (s->connections[slot].fd >= 0 && s->connections[slot].connected) {
            s->readtcp(slot, EPOLLIN, now);
        }
    }
    s->deliver();
}

void queryengine::expire(double now) {
    while (!s->timers.empty() && s->timers.front().deadline <= now) {
        std::ranges::pop_heap(s->timers, std::greater<>());
        const armed due = s->timers.back();
        s->timers.pop_back();
        const state::query& q = s->queries[due.query];
        if (q.live && q.generation == due.generation && q.onwire) {
            // Only a lost datagram counts against the server's health here; an overdue TCP query
            // ends without that.
            if (!q.overtcp) {
                timedout(s->health[q.server]);
            }
            s->finish(due.query, queryoutcome::timedout, 0);
        }
    }
    s->closeidle(now);
    s->deliver();
}

// May be the deadline of a query already ended: the caller then wakes early, and expire() merely
// drops the timer.
double queryengine::nextdeadline() const {
    return s->timers.empty() ? -1 : s->timers.front().deadline;
}

std::size_t queryengine::inflight() const { return s->live; }

std::size_t queryengine::inflightto(std::size_t server) const { return s->inflightto[server]; }

// Tells the clients before returning, so ended() runs within this call.
void queryengine::abandon(std::size_t server, queryoutcome outcome, int error) {
    s->abandon(server, outcome, error);
    s->deliver();
}

int queryengine::epollfd() const { return s->epoll; }

// The caller may change these. ask() copies the EDNS and letter-case settings into the query, so a
// change to them touches only later ones.
std::vector<serverhealth>& queryengine::health() { return s->health; }

const std::vector<serveraddress>& queryengine::servers() const { return s->addresses; }

}  // namespace kestrune
