// The query engine: a query is one object that owns its ID, its socket or TCP connection and
// its timer, and leaves by one door only, answered (with what the judge made of the answer)
// or failed (with why), so that what is in flight is right by construction. Its clients (the
// names, the probe) ask and are told the end; the servers' health is kept beside it, the
// policy of what a failure means is the clients'. One epoll set, one thread.
#pragma once

#include <sys/epoll.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "health.h"
#include "servers.h"
#include "zonequestion.h"

namespace kestrune {

// How a query left.
enum class queryoutcome : std::uint8_t {
    answered,     // an answer to it came: `judged` says what it is
    timedout,     // none came within its timeout
    unsent,       // it never left: the socket had no room, or no socket could be had
    unreachable,  // the network says the server cannot be reached (`error`)
    lost,         // its TCP connection failed or ended before the answer (`error`)
};

struct queryend {
    queryoutcome outcome = queryoutcome::answered;
    judgement judged;
    int error = 0;
    std::uint16_t server = 0;
    bool overtcp = false;
    bool edns = true;
    double sent = 0;
};

// A client of the engine, told each of its queries' end once.
class asker {
  public:
    virtual void ended(std::uint32_t owner, const queryend& end) = 0;

  protected:
    ~asker() = default;
};

struct question {
    std::string label;  // as read, any case
    std::uint16_t server = 0;
    bool overtcp = false;
    bool repeated = false;   // asked before: its answer measures no round trip (Karn's rule)
    bool learncase = false;  // the letters sent in random case, to learn whether it keeps them
};

// The epoll set's data for a descriptor of the caller's own (the input): the engine's own
// are told apart by it.
inline constexpr std::uint64_t callertag = std::uint64_t{1} << 62;

class queryengine {
  public:
    // Opens the epoll set and the sockets for the servers' families; throws std::system_error.
    queryengine(const std::vector<serveraddress>& servers, std::string tld);
    ~queryengine();
    queryengine(const queryengine&) = delete;
    queryengine& operator=(const queryengine&) = delete;

    // Asks; the end comes to the client through its door, never from within this call.
    void ask(asker& client, std::uint32_t owner, const question& q, double now);
    // Sends what was asked since the last call.
    void send(double now);
    // Reads every descriptor that has something, after a wait.
    void dispatch(const epoll_event& event, double now);
    // Reads every socket once without waiting: what came while the process stood stopped is
    // taken before any timeout is expired.
    void readall(double now);
    // Ends the queries whose time is up.
    void expire(double now);
    // The next time a query's time is up, or -1.
    [[nodiscard]] double nextdeadline() const;
    // Queries in flight, over UDP and TCP.
    [[nodiscard]] std::size_t inflight() const;
    // Queries in flight to one server.
    [[nodiscard]] std::size_t inflightto(std::size_t server) const;
    // Ends every query of a server at once as failed `outcome` (the server set aside).
    void abandon(std::size_t server, queryoutcome outcome, int error);

    [[nodiscard]] int epollfd() const;
    // What is known of each server, in the order given.
    [[nodiscard]] std::vector<serverhealth>& health();
    [[nodiscard]] const std::vector<serveraddress>& servers() const;

  private:
    struct state;
    std::unique_ptr<state> s;
};

}  // namespace kestrune
