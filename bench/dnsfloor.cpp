// The floor of one thread asking a server over UDP on this machine: the questions built
// beforehand, sent and read as kestrune-check sends and reads them (8 sockets on ports of the
// kernel's choosing, batches of 64 through sendmmsg and recvmmsg, a window of questions in
// flight), each answer matched to its question by socket and ID and nothing more done with
// it: no judging, no pacing, no retries. What one thread can do here with nothing to do but the
// system calls, the yardstick of kestrune-check's own cost per name.
//
//     dnsfloor ADDRESS PORT TLD WINDOW < NAMES
//
// Prints "answered A of N in S s: Q a second" once no question is left or none was answered
// for a second.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "zonequestion.h"

namespace {

constexpr std::size_t sockets = 8;
constexpr std::size_t batch = 64;
constexpr std::size_t ids = 65536;
constexpr std::size_t datagram = 4096;
constexpr int quietmilliseconds = 1000;

struct floorrun {
    std::vector<std::vector<std::uint8_t>> queries;
    std::vector<int> fds;
    std::vector<std::int32_t> asked;  // by socket and ID: the query in flight there, or -1
    sockaddr_in to{};
    std::size_t sent = 0;
    std::size_t answered = 0;
    std::size_t inflight = 0;
};

int boundsocket() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int bytes = 4 << 20;
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        std::perror("dnsfloor: socket");
        std::exit(1);
    }
    return fd;
}

// Fills the window, a batch a socket at a time; the query's place in the table is its socket
// and ID, so that a window below 8 x 65,536 never has two questions in one place.
void sendsome(floorrun& r, std::size_t window) {
    while (r.sent < r.queries.size() && r.inflight < window) {
        const std::size_t socket = (r.sent / batch) % sockets;
        std::array<mmsghdr, batch> headers{};
        std::array<iovec, batch> pieces{};
        std::size_t count = 0;
        for (; count < batch && r.sent + count < r.queries.size() && r.inflight + count < window;
             ++count) {
            std::vector<std::uint8_t>& query = r.queries[r.sent + count];
            const std::size_t id = (r.sent + count) % ids;
            query[0] = static_cast<std::uint8_t>(id >> 8U);
            query[1] = static_cast<std::uint8_t>(id & 0xffU);
            r.asked[socket * ids + id] = static_cast<std::int32_t>(r.sent + count);
            pieces[count] = {query.data(), query.size()};
            headers[count].msg_hdr.msg_name = &r.to;
            headers[count].msg_hdr.msg_namelen = sizeof r.to;
            headers[count].msg_hdr.msg_iov = &pieces[count];
            headers[count].msg_hdr.msg_iovlen = 1;
        }
        const int went = ::sendmmsg(r.fds[socket], headers.data(), static_cast<unsigned>(count), 0);
        if (went <= 0) {
            return;  // no room: the answers make some
        }
        r.sent += static_cast<std::size_t>(went);
        r.inflight += static_cast<std::size_t>(went);
    }
}

void readsome(floorrun& r, std::size_t socket) {
    static std::vector<std::uint8_t> bytes(batch * datagram);
    std::array<mmsghdr, batch> headers{};
    std::array<iovec, batch> pieces{};
    for (;;) {
        for (std::size_t i = 0; i < batch; ++i) {
            pieces[i] = {bytes.data() + i * datagram, datagram};
            headers[i] = {};
            headers[i].msg_hdr.msg_iov = &pieces[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
        const int got = ::recvmmsg(r.fds[socket], headers.data(), batch, MSG_DONTWAIT, nullptr);
        if (got <= 0) {
            return;
        }
        for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) {
            const std::uint8_t* answer = bytes.data() + i * datagram;
            if (headers[i].msg_len < 2) {
                continue;
            }
            const std::size_t id = (std::size_t{answer[0]} << 8U) | answer[1];
            std::int32_t& place = r.asked[socket * ids + id];
            if (place >= 0) {
                place = -1;
                ++r.answered;
                --r.inflight;
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: dnsfloor ADDRESS PORT TLD WINDOW < NAMES\n";
        return 2;
    }
    floorrun r;
    r.to.sin_family = AF_INET;
    r.to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(argv[2])));
    if (::inet_pton(AF_INET, argv[1], &r.to.sin_addr) != 1) {
        std::cerr << "dnsfloor: not an IPv4 address: " << argv[1] << '\n';
        return 2;
    }
    const std::string tld = argv[3];
    const std::size_t window = std::stoul(argv[4]);
    for (std::string name; std::getline(std::cin, name);) {
        auto bytes = kestrune::querybytes(name + "." + tld, 0, true);
        if (!bytes) {
            std::cerr << "dnsfloor: no question for " << name << '\n';
            return 2;
        }
        r.queries.push_back(std::move(*bytes));
    }
    r.asked.assign(sockets * ids, -1);
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    for (std::size_t i = 0; i < sockets; ++i) {
        r.fds.push_back(boundsocket());
        epoll_event watch{};
        watch.events = EPOLLIN;
        watch.data.u64 = i;
        (void)::epoll_ctl(epoll, EPOLL_CTL_ADD, r.fds.back(), &watch);
    }
    const auto started = std::chrono::steady_clock::now();
    auto last = started;
    while (r.answered < r.queries.size()) {
        sendsome(r, window);
        std::array<epoll_event, sockets> ready{};
        const int count = ::epoll_wait(epoll, ready.data(), sockets, quietmilliseconds);
        if (count <= 0) {
            break;  // a second with no answer: the rest are lost
        }
        for (int i = 0; i < count; ++i) {
            readsome(r, ready[static_cast<std::size_t>(i)].data.u64);
        }
        last = std::chrono::steady_clock::now();
    }
    const double seconds = std::chrono::duration<double>(last - started).count();
    std::printf("answered %zu of %zu in %.3f s: %.0f a second\n", r.answered, r.queries.size(),
                seconds, static_cast<double>(r.answered) / seconds);
    return 0;
}
