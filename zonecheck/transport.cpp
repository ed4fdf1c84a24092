/*
 * Moves bytes over non-blocking sockets and leaves both waiting and meaning to the caller. For
 * UDP, a socket from openudp carries batches out and in, and its error queue is read separately
 * for destinations that could not be reached. For TCP, questions are framed into a connection's
 * output buffer and flushed as the socket takes them, while arriving bytes gather in its input
 * buffer until whole messages can be cut off the front. Partial sends and reads are normal on both
 * paths, so the counts and buffers record where to go on.
 */
#include "transport.h"

#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ldnsheaders.h"

namespace kestrune {
namespace {

// Room for the answers of a full window while the loop is busy elsewhere.
constexpr int receivebuffer = 4 << 20;
constexpr std::size_t tcpchunk = 16 << 10;
constexpr std::size_t framebytes = 2;

// The option is set at the level of the socket's own family, and readnetworkerror looks for
// control messages of the same two levels.
bool errorqueued(int fd, int family) {
    const int on = 1;
    if (family == AF_INET6) {
        return ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on) == 0;
    }
    return ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on) == 0;
}

}  // namespace

int openudp(int family) {
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receivebuffer, sizeof receivebuffer);
    (void)errorqueued(fd, family);
    // Bound now to a port of the kernel's choosing, which it draws at random among the
    // ephemeral ones, so that every socket has its own from the start.
    sockaddr_storage any{};
    // The rest stays zero, which means any local address and, as port 0, a port picked by the
    // kernel.
    any.ss_family = static_cast<sa_family_t>(family);
    const socklen_t length = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), length) != 0) {
        // close may change errno, so the bind's error is kept and put back for the caller.
        const int error = errno;
        (void)::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Starts at message `from`, so a caller can go on after an earlier call stopped part way, at
// `from` plus what was sent.
sendresult sendbatched(int fd, sendbatch& batch, std::size_t from) {
    std::array<mmsghdr, batchmessages> headers{};
    std::array<iovec, batchmessages> pieces{};
    // Headers are built for the whole batch, even those before `from`, so that a header and its
    // message share one index.
    for (std::size_t i = 0; i < batch.count; ++i) {
        outgoing& message = batch.messages[i];
        pieces[i] = {message.bytes.data(), message.bytes.size()};
        // msg_name is not const because receiving writes to it; sending only reads the address.
        headers[i].msg_hdr.msg_name = const_cast<sockaddr_storage*>(message.to);
        headers[i].msg_hdr.msg_namelen = message.tolength;
        headers[i].msg_hdr.msg_iov = &pieces[i];
        headers[i].msg_hdr.msg_iovlen = 1;
    }
    sendresult result;
    // With 10 messages, `from` 4 and a first call that takes 3, the next call starts at header 7
    // with 3 left.
    while (from + result.sent < batch.count) {
        const int sent = ::sendmmsg(fd, &headers[from + result.sent],
                                    static_cast<unsigned>(batch.count - from - result.sent), 0);
        if (sent > 0) {
            result.sent += static_cast<std::size_t>(sent);
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        // A full socket or queue is a reason to try later, not a failure of the message, so it is
        // reported as 0.
        const bool noroom = errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS;
        result.error = noroom ? 0 : errno;
        break;
    }
    return result;
}

// The span points into the batch's own buffer, datagram 2 at byte 8192, so it holds only until the
// next receivebatched on that batch. The index must be below count.
std::span<const std::uint8_t> receivebatch::datagram(std::size_t i) const {
    return {bytes.data() + i * datagrambytes, headers[i].msg_len};
}

bool receivebatched(int fd, receivebatch& batch) {
    // The kernel writes lengths and flags back into the headers, so they are set afresh before
    // every read.
    for (std::size_t i = 0; i < batchmessages; ++i) {
        batch.pieces[i] = {batch.bytes.data() + i * datagrambytes, datagrambytes};
        batch.headers[i] = {};
        batch.headers[i].msg_hdr.msg_name = &batch.from[i];
        batch.headers[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
        batch.headers[i].msg_hdr.msg_iov = &batch.pieces[i];
        batch.headers[i].msg_hdr.msg_iovlen = 1;
    }
    const int got = ::recvmmsg(fd, batch.headers.data(), batchmessages, MSG_DONTWAIT, nullptr);
    // A failed call gives -1, which must not become a huge unsigned count; it is treated as
    // nothing read.
    batch.count = got > 0 ? static_cast<std::size_t>(got) : 0;
    return batch.count > 0;
}

bool readnetworkerror(int fd, networkerror& word) {
    std::array<char, 512> control{};
    std::array<std::uint8_t, 512> returned{};
    iovec piece{returned.data(), returned.size()};
    msghdr header{};
    // On the error queue the name filled in is the destination of the datagram that failed, not a
    // sender.
    header.msg_name = &word.to;
    header.msg_namelen = sizeof word.to;
    header.msg_iov = &piece;
    header.msg_iovlen = 1;
    header.msg_control = control.data();
    header.msg_controllen = control.size();
    if (::recvmsg(fd, &header, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
        return false;
    }
    // Stays 0 if no control message below carries an error, though the function still returns true
    // for the entry it took.
    word.error = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
        const bool ipv4 = c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR;
        const bool ipv6 = c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR;
        if (ipv4 || ipv6) {
            sock_extended_err extended{};
            // Copied out because the control data need not be aligned for the struct.
            std::memcpy(&extended, CMSG_DATA(c), sizeof extended);
            word.error = static_cast<int>(extended.ee_errno);
        }
    }
    return true;
}

// Compares family, port and address field by field, as padding and unused bytes of the storage may
// differ between equal addresses.
bool sameaddress(const sockaddr_storage& a, const sockaddr_storage& b) {
    if (a.ss_family != b.ss_family) {
        return false;
    }
    if (a.ss_family == AF_INET) {
        const auto* x = reinterpret_cast<const sockaddr_in*>(&a);
        const auto* y = reinterpret_cast<const sockaddr_in*>(&b);
        return x->sin_port == y->sin_port && x->sin_addr.s_addr == y->sin_addr.s_addr;
    }
    const auto* x = reinterpret_cast<const sockaddr_in6*>(&a);
    const auto* y = reinterpret_cast<const sockaddr_in6*>(&b);
    return x->sin6_port == y->sin6_port &&
           std::memcmp(&x->sin6_addr, &y->sin6_addr, sizeof x->sin6_addr) == 0;
}

int connecttcp(const sockaddr_storage& to, socklen_t length) {
    const int fd = ::socket(to.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    // EINPROGRESS is the usual result on a non-blocking socket, so a returned descriptor may still
    // be connecting.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), length) != 0 &&
        errno != EINPROGRESS) {
        const int error = errno;
        (void)::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// A message of 300 bytes adds 302: the length as 1 and 44, high byte first, then the message. The
// length has 16 bits, so a message may have at most 65535 bytes.
void frametcp(tcpconnection& c, std::span<const std::uint8_t> message) {
    const std::size_t at = c.out.size();
    c.out.resize(at + framebytes + message.size());
    ldns_write_uint16(c.out.data() + at, static_cast<std::uint16_t>(message.size()));
    std::ranges::copy(message, c.out.begin() + static_cast<std::ptrdiff_t>(at + framebytes));
}

bool flushtcp(tcpconnection& c) {
    while (!c.out.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error here instead of a
        // SIGPIPE that could end the process.
        const ssize_t sent = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            // A full socket is no failure: true is returned with the unsent bytes still in out, so
            // a caller checks out to see whether more remains.
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        // Only what was taken is removed, so a frame cut in the middle goes on from the right
        // byte.
        c.out.erase(c.out.begin(), c.out.begin() + sent);
    }
    return true;
}

// Reads until the socket is empty or closed. Bytes that came before an end or error are already in
// c.in, so whole messages may be waiting there even when this returns false.
bool filltcp(tcpconnection& c) {
    std::array<std::uint8_t, tcpchunk> chunk{};
    for (;;) {
        const ssize_t got = ::recv(c.fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (got > 0) {
            c.in.insert(c.in.end(), chunk.begin(), chunk.begin() + got);
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero bytes means the peer has closed its side, which gives false just as an error does.
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// One call takes one message, and several may have come together, so a caller repeats it until it
// gives nothing.
std::optional<std::vector<std::uint8_t>> nexttcpmessage(tcpconnection& c) {
    if (c.in.size() < framebytes) {
        return std::nullopt;
    }
    const std::size_t length = ldns_read_uint16(c.in.data());
    // A message still in part stays untouched, length and all, until filltcp brings the rest.
    if (c.in.size() < framebytes + length) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> message(
        c.in.begin() + framebytes, c.in.begin() + static_cast<std::ptrdiff_t>(framebytes + length));
    // With 310 bytes held and a length of 300, bytes 2 to 301 are the message and the 8 left over
    // begin the next frame.
    c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(framebytes + length));
    return message;
}

}  // namespace kestrune
