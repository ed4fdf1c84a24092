// The wire: UDP sockets on ports the kernel draws at random, each given up for a fresh one
// after a number of questions (as Unbound's outgoing range), questions sent in batches
// (sendmmsg) and answers read in batches (recvmmsg); the network's word that a server cannot
// be reached (ICMP, through IP_RECVERR); and TCP connections to each server, reused, with
// questions pipelined on them (RFC 7766). Bytes in, bytes out: what they mean is the caller's.
#pragma once

#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestrune {

inline constexpr std::int32_t noquery = -1;
// Messages one sendmmsg or recvmmsg call carries.
inline constexpr std::size_t batchmessages = 64;
// A socket is given up for another once it has carried this many questions.
inline constexpr std::uint32_t socketuses = 2048;
// The most a UDP answer is read with.
inline constexpr std::size_t datagrambytes = 4096;

struct udpsocket {
    int fd = -1;
    int family = 0;
    std::uint32_t uses = 0;          // questions it has carried
    std::uint32_t waiting = 0;       // questions whose answers it waits for
    std::vector<std::int32_t> byid;  // the query each ID waits for, or noquery
};

// One message of a batch: the bytes, where they go, and the query they ask for.
struct outgoing {
    std::vector<std::uint8_t> bytes;
    const sockaddr_storage* to = nullptr;
    socklen_t tolength = 0;
    std::int32_t query = noquery;
};

struct sendbatch {
    std::array<outgoing, batchmessages> messages;
    std::size_t count = 0;
};

// What a batch's send from its message `from` on did: `sent` messages went out; where fewer
// than all went, the next one failed with `error` (0 where the socket only had no room).
struct sendresult {
    std::size_t sent = 0;
    int error = 0;
};

// Opens a UDP socket of the family on a port of the kernel's choosing, non-blocking, with a
// large receive buffer and the network's errors queued; -1 with errno where it cannot.
int openudp(int family);
// Sends the batch's messages, as many as the socket takes.
sendresult sendbatched(int fd, sendbatch& batch, std::size_t from);

// A batch of datagrams read from one socket.
struct receivebatch {
    std::array<mmsghdr, batchmessages> headers{};
    std::array<iovec, batchmessages> pieces{};
    std::array<sockaddr_storage, batchmessages> from{};
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(batchmessages * datagrambytes);
    std::size_t count = 0;
    [[nodiscard]] std::span<const std::uint8_t> datagram(std::size_t i) const;
};
// Reads what the socket has, a batch at most; false when it had nothing.
bool receivebatched(int fd, receivebatch& batch);

// The network's word on a datagram sent from the socket: where it was going and why it
// could not get there (ECONNREFUSED for a port that nothing listens on, EHOSTUNREACH...).
struct networkerror {
    sockaddr_storage to{};
    int error = 0;
};
// Reads one such word from the socket's error queue; false when there is none.
bool readnetworkerror(int fd, networkerror& word);

bool sameaddress(const sockaddr_storage& a, const sockaddr_storage& b);

// A TCP connection to one server, on which questions are pipelined.
struct tcpconnection {
    int fd = -1;
    std::uint16_t server = 0;
    bool connected = false;
    std::vector<std::uint8_t> out;   // framed questions not yet sent
    std::vector<std::uint8_t> in;    // what has come of the answers
    std::vector<std::int32_t> byid;  // the query each ID waits for, or noquery
    std::uint32_t waiting = 0;
    double lastused = 0;
};

// Starts a connection to the address, non-blocking; -1 with errno where it cannot.
int connecttcp(const sockaddr_storage& to, socklen_t length);
// Adds a question to the connection's output, framed with its length.
void frametcp(tcpconnection& c, std::span<const std::uint8_t> message);
// Sends what the connection takes of its output; false once it has failed.
bool flushtcp(tcpconnection& c);
// Reads what the connection has; false once it has ended or failed.
bool filltcp(tcpconnection& c);
// The next whole answer that has come on the connection, taken off its input; nothing where
// none is whole yet.
std::optional<std::vector<std::uint8_t>> nexttcpmessage(tcpconnection& c);

}  // namespace kestrune
