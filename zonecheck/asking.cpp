// The names and the probe, the two clients of the query engine; what each end of a query
// means for a name and for its server; the pace; and the loop that waits for all of them.
#include "asking.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>

#include "descriptors.h"
#include "engine.h"
#include "health.h"
#include "linereader.h"
#include "namering.h"
#include "pacing.h"
#include "rdapasking.h"
#include "signals.h"
#include "terminal.h"

namespace kestrune {
namespace {

// Answers to a name that decide nothing, and timeouts while its server answers others (a
// dropped answer, as rate limiting drops them), before the name is given up as unknown.
constexpr std::uint8_t mostdoubts = 3;
constexpr std::uint8_t mostlosses = 12;
// Tries of the probe of a server before it is taken for silent.
constexpr int probetries = 3;
// With every server set aside, the names wait this long after the last word from any before
// they are given up.
constexpr double giveupseconds = 120;
constexpr double giveupsaidno = 8;
// Where no server has answered anything at all, not even the probe.
constexpr double giveupunheard = 30;
// Forty random letters: no registry takes a label that long at random.
constexpr std::size_t probeletters = 40;

// The run's clock: the steady clock less the time the process stood stopped, so that a stop
// (Ctrl-Z, SIGSTOP) never counts toward a timeout.
struct runclock {
    double stopped = 0;
    double lastseen = 0;
    std::sig_atomic_t continuesseen = 0;

    static double steady() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    // Looks for a stop since the last look: the time since then is taken as stopped, which
    // may lengthen a timeout, never shorten one.
    double now() {
        const double at = steady();
        if (continues != continuesseen) {
            continuesseen = continues;
            stopped += std::max(0.0, at - lastseen);
        }
        lastseen = at;
        return at - stopped;
    }
};

std::string randomlabel(std::uint16_t (*random)()) {
    std::string label;
    while (label.size() < probeletters) {
        const std::uint16_t r = random();
        if (r < 65520) {  // 65520 is a multiple of 26: every letter as likely
            label += static_cast<char>('a' + r % 26);
        }
    }
    return label;
}

std::uint16_t random16() {
    std::uint16_t r = 0;
    while (::getentropy(&r, sizeof r) != 0) {
    }
    return r;
}

asidewhy lamewhy(answerkind kind) {
    switch (kind) {
        case answerkind::refused:
            return asidewhy::refused;
        case answerkind::servfail:
            return asidewhy::servfail;
        default:
            return asidewhy::notauth;
    }
}

// The cap over all servers: its window is no limit, the servers' own are.
pacing capfor(std::uint64_t rate, double now) {
    pacing p = pacingfor(rate, now);
    p.window = largestwindow * 1024;
    return p;
}

class checker final : public asker, public linetaker {
  public:
    checker(const checkrun& run, queryengine& engine)
        : run(run),
          engine(engine),
          cap(capfor(run.rate, clock.now())),
          paces(run.servers.size(), pacingfor(0, clock.now())),
          input(readerfor(STDIN_FILENO)) {
        tallies.registry = run.registry;
        if (run.registry) {
            registry = std::make_unique<rdapasker>(run.registrysetup, run.registrybase, run.tld,
                                                   run.registryrate, engine.epollfd());
        }
    }

    checkend probe();
    checkend probeprobe();
    checkend names();
    [[nodiscard]] std::uint64_t registrywaiting() const {
        return registry ? registry->backlog() : 0;
    }
    [[nodiscard]] double registrypace() const { return registry ? registry->pace() : 0; }

    // asker
    void ended(std::uint32_t owner, const queryend& end) override;
    // linetaker
    [[nodiscard]] bool roomforline() const override;
    void label(std::string_view line) override;
    void notlabel(std::uint64_t number, std::string_view head, std::uint64_t length) override;

    static checker* current;
    checktallies tallies;

  private:
    // The probe's and the rechecks' queries are told from the names' by their owner.
    static constexpr std::uint32_t probeowner = std::uint32_t{1} << 31;
    struct probestate {
        int tries = 0;
        bool done = false;
        std::optional<judgement> answer;
        asidewhy aside = asidewhy::none;
        int error = 0;
        bool recheck = false;  // a recheck of a server set aside, not the first probe
    };

    void probeended(std::size_t server, const queryend& end);
    void askprobe(std::size_t server, bool withtcp);
    void nameended(std::uint32_t index, const queryend& end);
    void decide(std::uint32_t index, verdict v);
    void zonesaid(std::uint32_t index, verdict v);
    void registrysaid(const registryword& word);
    void requeue(std::uint32_t index, bool first);
    void setaside(std::size_t server, asidewhy why, int error);
    void rechecks(double now);
    void noserverleft();
    [[nodiscard]] bool anyinrotation() const;
    [[nodiscard]] double giveupafter() const;
    [[nodiscard]] bool probesettled() const {
        return registryprobing ? registry->probe().done : probed();
    }
    [[nodiscard]] bool probed() const {
        return std::ranges::all_of(probes, [](const probestate& p) { return p.done; });
    }
    std::optional<std::uint16_t> pickserver(const nameslot& slot);
    void sendwaiting(double now);
    void takeinput();
    void watchinput();
    void writedecided();
    [[nodiscard]] double wakeat(double now) const;
    void waitevents(double now);
    bool turn();
    bool workleft() const;
    void giveupundecided();

    const checkrun& run;
    queryengine& engine;
    runclock clock;
    pacing cap;                 // --rate over all the servers: only its tokens count
    std::vector<pacing> paces;  // each server's own pace and window, cut on its trouble
    linereader input;
    namering ring;
    std::deque<std::uint32_t> waiting;  // the names to be asked, in turn
    std::vector<probestate> probes;
    std::string probelabel;
    bool probing = false;
    bool registryprobing = false;
    bool givenup = false;  // no server left: every name is unknown from here on
    double lastword = 0;   // when some server last answered
    std::size_t nextserver = 0;
    std::string pending;  // decided lines not yet written
    std::unique_ptr<rdapasker> registry;
    std::unordered_map<std::uint32_t, std::string> statuses;  // of registered names, by slot
};

checker* checker::current = nullptr;

// --- the servers --------------------------------------------------------------------------

bool checker::anyinrotation() const {
    return std::ranges::any_of(engine.health(),
                               [](const serverhealth& h) { return inrotation(h); });
}

// With every server set aside, how long after the last word from any the names are given up:
// long where one is only silent (paused, or holding its rate limit shut), a few rechecks'
// time where each said no or cannot be reached.
double checker::giveupafter() const {
    const bool silence = std::ranges::any_of(
        engine.health(), [](const serverhealth& h) { return h.aside == asidewhy::silent; });
    const bool answered =
        std::ranges::any_of(engine.health(), [](const serverhealth& h) { return h.answered; });
    if (!silence) {
        return giveupsaidno;
    }
    return answered ? giveupseconds : giveupunheard;
}

void checker::setaside(std::size_t server, asidewhy why, int error) {
    serverhealth& h = engine.health()[server];
    const bool wasin = inrotation(h);
    kestrune::setaside(h, why, clock.now(), error);
    if (!h.named && !probing) {
        h.named = true;
        (void)sayline(serverasideline({engine.servers()[server].shown, why, error}, run.tld));
    }
    if (wasin) {
        // Its questions go to the others: none of them is to wait for it.
        engine.abandon(server, queryoutcome::unsent, 0);
    }
}

// A server set aside is asked the probe's question again once its time comes; it is back in
// rotation when it answers as the zone's authority does.
void checker::rechecks(double now) {
    if (probing || givenup) {
        return;
    }
    for (std::size_t server = 0; server < engine.health().size(); ++server) {
        serverhealth& h = engine.health()[server];
        if (recheckdue(h, now) && engine.inflightto(server) == 0) {
            recheckasked(h, now);
            probes[server].recheck = true;
            probes[server].tries = probetries - 1;  // one try each time
            askprobe(server, false);
        }
    }
}

void checker::noserverleft() {
    if (givenup) {
        return;
    }
    givenup = true;
    std::vector<serveraside> servers;
    for (std::size_t i = 0; i < engine.health().size(); ++i) {
        const serverhealth& h = engine.health()[i];
        servers.push_back({engine.servers()[i].shown, h.aside, h.error});
    }
    (void)sayline(noserverleftline(servers, run.tld));
    while (!waiting.empty()) {
        const std::uint32_t index = waiting.front();
        waiting.pop_front();
        decide(index, verdict::unknown);
    }
}

// The next server in rotation; for a name asked before, another than the last where there is
// one. Over TCP, the server whose answer was truncated.
std::optional<std::uint16_t> checker::pickserver(const nameslot& slot) {
    const std::vector<serverhealth>& health = engine.health();
    if (slot.overtcp && inrotation(health[slot.server])) {
        if (!mayquery(paces[slot.server], engine.inflightto(slot.server))) {
            paces[slot.server].heldback = true;
            return std::nullopt;
        }
        return slot.server;
    }
    const std::size_t count = health.size();
    std::optional<std::uint16_t> fallback;
    for (std::size_t tried = 0; tried < count; ++tried) {
        const auto next = static_cast<std::uint16_t>(nextserver++ % count);
        if (!inrotation(health[next])) {
            continue;
        }
        if (!mayquery(paces[next], engine.inflightto(next))) {
            // A name waits for this server's pace: the pace is in use, and may grow.
            paces[next].heldback |= windowroom(paces[next], engine.inflightto(next));
            continue;
        }
        if (!slot.asked || next != slot.server || count == 1) {
            return next;
        }
        fallback = next;
    }
    return fallback;
}

// --- the probe ----------------------------------------------------------------------------

void checker::askprobe(std::size_t server, bool withtcp) {
    probestate& p = probes[server];
    ++p.tries;
    question q;
    q.label = probelabel;
    q.server = static_cast<std::uint16_t>(server);
    q.overtcp = withtcp;
    q.repeated = p.tries > 1;
    q.learncase = true;
    engine.ask(*this, probeowner | static_cast<std::uint32_t>(server), q, clock.now());
}

void checker::probeended(std::size_t server, const queryend& end) {
    probestate& p = probes[server];
    serverhealth& h = engine.health()[server];
    if (end.outcome == queryoutcome::answered) {
        const answerkind kind = end.judged.kind;
        if (kind == answerkind::noedns && h.edns) {
            h.edns = false;
            --p.tries;
            askprobe(server, end.overtcp);
            return;
        }
        if (kind == answerkind::truncated) {
            askprobe(server, true);
            return;
        }
        p.answer = end.judged;
        if (!p.recheck) {
            h.keepscase = end.judged.caseechoed;
        }
        if (lameanswer(kind)) {
            p.aside = lamewhy(kind);
        } else {
            h.answered = true;
            lastword = clock.now();
        }
    } else if (end.outcome == queryoutcome::unreachable) {
        p.aside = asidewhy::unreachable;
        p.error = end.error;
    } else if (p.tries < probetries) {
        askprobe(server, end.overtcp);
        return;
    } else {
        p.aside = asidewhy::silent;
    }
    p.done = true;
    if (p.recheck) {
        p.recheck = false;
        if (p.aside == asidewhy::none && p.answer && decidedby(p.answer->kind)) {
            backinrotation(h);
        } else if (p.aside != asidewhy::none && p.aside != h.aside) {
            h.aside = p.aside;  // set aside still, for its new reason
        }
        p = probestate{};
    }
}

checkend checker::probe() {
    probing = true;
    lastword = clock.now();
    probelabel = randomlabel(random16);
    probes.assign(engine.health().size(), probestate{});
    for (std::size_t server = 0; server < probes.size(); ++server) {
        askprobe(server, false);
    }
    checkend end;
    while (!probed()) {
        if (!turn()) {
            end.interrupted = true;
            return end;
        }
    }
    probing = false;
    std::vector<serveraside> lame;
    std::vector<serveraside> aside;
    for (std::size_t server = 0; server < probes.size(); ++server) {
        const probestate& p = probes[server];
        const std::string& shown = engine.servers()[server].shown;
        // A name that no registry takes, said to exist: a wildcard, and every name would be
        // told taken. The run is refused.
        if (p.answer && decidedby(p.answer->kind) == verdict::taken) {
            end.refused = true;
            end.refusal =
                proberefusedtext(shown, questionname(probelabel, run.tld), p.answer->kind);
            return end;
        }
        if (p.aside != asidewhy::none) {
            (lameanswer(p.answer ? p.answer->kind : answerkind::foreign) ? lame : aside)
                .push_back({shown, p.aside, p.error});
        }
    }
    if (!lame.empty() && lame.size() == probes.size()) {
        end.refused = true;
        end.refusal = nonecananswertext(lame, run.tld);
        return end;
    }
    for (std::size_t server = 0; server < probes.size(); ++server) {
        if (probes[server].aside != asidewhy::none) {
            setaside(server, probes[server].aside, probes[server].error);
        }
        probes[server] = probestate{};
    }
    // Silence at the probe may be a server holding its rate limit shut against other jobs
    // of ours: the names wait for it, as for a server fallen silent later. Servers that said
    // no, or cannot be reached, are not waited for.
    const bool silence = std::ranges::any_of(
        engine.health(), [](const serverhealth& h) { return h.aside == asidewhy::silent; });
    if (!anyinrotation() && !silence) {
        noserverleft();
    }
    return end;
}

// --- the names ----------------------------------------------------------------------------

void checker::decide(std::uint32_t index, verdict v) {
    nameslot& slot = ring.slots[index];
    slot.stage = namestage::decided;
    slot.result = v;
    switch (v) {
        case verdict::taken:
            ++tallies.taken;
            break;
        case verdict::notinzone:
            switch (slot.registry) {
                case registrysays::registered:
                    ++tallies.registered;
                    break;
                case registrysays::free:
                    ++tallies.free;
                    break;
                case registrysays::none:
                    ++tallies.notinzone;
                    break;
            }
            break;
        case verdict::unknown:
            ++tallies.unknown;
            break;
    }
}

// The zone's verdict: final, but for a name the zone lacks where the registry is to be asked.
void checker::zonesaid(std::uint32_t index, verdict v) {
    if (v != verdict::notinzone || !registry) {
        decide(index, v);
        return;
    }
    nameslot& slot = ring.slots[index];
    slot.stage = namestage::asking;
    registry->ask(index, slot.text());
}

// The registry's word: free only where it says it has no such domain and the zone agrees.
void checker::registrysaid(const registryword& word) {
    nameslot& slot = ring.slots[word.owner];
    if (slot.stage == namestage::decided) {
        return;  // given up already, as the run ends
    }
    switch (word.verdict) {
        case rdapverdict::registered:
            slot.registry = registrysays::registered;
            statuses[word.owner] = word.statuses;
            decide(word.owner, verdict::notinzone);
            return;
        case rdapverdict::free:
            slot.registry = registrysays::free;
            decide(word.owner, verdict::notinzone);
            return;
        case rdapverdict::retry:
        case rdapverdict::unknown:
            break;
    }
    decide(word.owner, verdict::unknown);
}

void checker::requeue(std::uint32_t index, bool first) {
    nameslot& slot = ring.slots[index];
    if (givenup) {
        decide(index, verdict::unknown);
        return;
    }
    slot.stage = namestage::waiting;
    if (first) {
        waiting.push_front(index);
    } else {
        waiting.push_back(index);
    }
}

void checker::nameended(std::uint32_t index, const queryend& end) {
    nameslot& slot = ring.slots[index];
    serverhealth& h = engine.health()[end.server];
    const double now = clock.now();
    switch (end.outcome) {
        case queryoutcome::answered: {
            lastword = now;
            const answerkind kind = end.judged.kind;
            if (const std::optional<verdict> v = decidedby(kind)) {
                answered(paces[end.server]);
                zonesaid(index, *v);
                return;
            }
            if (kind == answerkind::truncated) {
                // Too large for a datagram: one question over TCP, no loss.
                slot.overtcp = true;
                requeue(index, true);
                return;
            }
            if (kind == answerkind::noedns) {
                h.edns = false;
                requeue(index, true);
                return;
            }
            if (lameanswer(kind)) {
                setaside(end.server, lamewhy(kind), 0);
                requeue(index, true);
                return;
            }
            if (++slot.doubts >= mostdoubts) {
                decide(index, verdict::unknown);
                return;
            }
            requeue(index, false);
            return;
        }
        case queryoutcome::timedout: {
            // A server that answers others dropped this answer, as rate limiting does: the
            // name is asked again, and the pace slows. A server that has answered before and
            // now answers nothing slows it too, or the pace kept from before would hold its
            // limit shut; once it has been silent long enough, it is set aside.
            const bool heardsince = h.lastheard >= end.sent;
            if (heardsince) {
                trouble(paces[end.server], end.sent, now);
            } else if (h.answered) {
                silence(paces[end.server], end.sent, now);
            }
            if (heardsince && ++slot.losses >= mostlosses) {
                decide(index, verdict::unknown);
                return;
            }
            if (end.overtcp && ++slot.losses >= mostlosses) {
                decide(index, verdict::unknown);
                return;
            }
            if (!heardsince && inrotation(h) && silentnow(h, now)) {
                setaside(end.server, asidewhy::silent, 0);
            }
            requeue(index, false);
            return;
        }
        case queryoutcome::unreachable:
            if (inrotation(h)) {
                setaside(end.server, asidewhy::unreachable, end.error);
            }
            requeue(index, true);
            return;
        case queryoutcome::lost:
            if (++slot.losses >= mostlosses) {
                decide(index, verdict::unknown);
                return;
            }
            requeue(index, true);
            return;
        case queryoutcome::unsent:
            if (end.error == ENOBUFS) {
                // The socket had no room: the pace is too much for this machine.
                trouble(paces[end.server], now, now);
            }
            requeue(index, true);
            return;
    }
}

void checker::ended(std::uint32_t owner, const queryend& end) {
    if ((owner & probeowner) != 0) {
        probeended(owner & ~probeowner, end);
    } else {
        nameended(owner, end);
    }
}

void checker::sendwaiting(double now) {
    while (!waiting.empty()) {
        nameslot& slot = ring.slots[waiting.front()];
        const std::optional<std::uint16_t> server = pickserver(slot);
        if (!server) {
            break;  // no server may be asked now: the names wait for one
        }
        if (!takequery(cap, engine.inflight())) {
            break;
        }
        (void)takequery(paces[*server], engine.inflightto(*server));
        const std::uint32_t index = waiting.front();
        waiting.pop_front();
        question q;
        q.label = slot.text();
        q.server = *server;
        q.overtcp = slot.overtcp && *server == slot.server;
        q.repeated = slot.asked;
        slot.overtcp = q.overtcp;
        slot.server = *server;
        slot.asked = true;
        slot.stage = namestage::asking;
        engine.ask(*this, index, q, now);
    }
    engine.send(now);
}

// --- input and output ---------------------------------------------------------------------

// Whether another name may be read: the ring has room, and few enough wait to be sent, about
// a twentieth of a second's worth at the pace, so that the names read and not yet asked stay
// few (an interrupted run gives them up as unknown).
bool checker::roomforline() const {
    if (probing) {
        return false;
    }
    double window = 0;
    for (std::size_t server = 0; server < paces.size(); ++server) {
        window += inrotation(engine.health()[server]) ? paces[server].window : 0;
    }
    const double ahead = cap.pace > 0 ? std::clamp(cap.pace / 20, 16.0, std::max(16.0, window))
                                      : std::max(16.0, window);
    // The names that wait for the registry, a minute's worth at its pace: an interrupted run
    // gives them up as unknown.
    const double registryahead = registry ? std::max(16.0, registry->pace() * 60) : 0;
    if (registry && static_cast<double>(registry->backlog()) >= registryahead) {
        return false;
    }
    return !ringfull(ring) && (givenup || static_cast<double>(waiting.size()) < ahead);
}

void checker::label(std::string_view line) {
    const std::uint32_t index = admit(ring, line);
    if (givenup) {
        decide(index, verdict::unknown);
        return;
    }
    waiting.push_back(index);
}

void checker::notlabel(std::uint64_t number, std::string_view head, std::uint64_t length) {
    ++tallies.notlabels;
    (void)sayline(notlabelline(number, head, length));
}

// The epoll set holds the input only while there is room for it. Not watched, it is taken out
// of the set, not left there with no events: epoll reports a hang-up whatever is asked for,
// and the writer's end, come while the ring is full, would wake every wait.
void checker::watchinput() {
    if (!input.pollable || input.ended) {
        return;
    }
    const bool wanted = wantsread(input, *this);
    if (wanted != input.watched) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = callertag;
        (void)::epoll_ctl(engine.epollfd(), wanted ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, input.fd,
                          &event);
        input.watched = wanted;
    }
}

void checker::takeinput() {
    if (probing) {
        return;
    }
    takelines(input, *this);
    if (input.ready && wantsread(input, *this)) {
        readlines(input, *this);
    }
    if (input.ended && input.watched) {
        (void)::epoll_ctl(engine.epollfd(), EPOLL_CTL_DEL, input.fd, nullptr);
        input.watched = false;
    }
    watchinput();
}

// Writes the lines waiting. When a signal ends the run midway, the open line is finished
// where the output takes it, and what was not written stays for the end.
void checker::writedecided() {
    collectdecided(ring, {run.all, run.registry, &statuses}, pending);
    if (pending.empty()) {
        return;
    }
    const std::uint64_t before = listingbytes;
    try {
        writewholelines(STDOUT_FILENO, pending, false);
    } catch (const interruption&) {
        pending.erase(0, std::min<std::size_t>(pending.size(), listingbytes - before));
        throw;
    }
    pending.clear();
}

// --- the loop -----------------------------------------------------------------------------

bool checker::workleft() const { return ring.head < ring.tail || !input.ended; }

// When the loop must look again: the next timeout, the next token for a name that waits, the
// next recheck of a server set aside, at once for a file to read; -1 for no time of its own.
double checker::wakeat(double now) const {
    double until = engine.nextdeadline();
    const auto sooner = [&until](double at) { until = until < 0 ? at : std::min(until, at); };
    if (!waiting.empty()) {
        // The soonest a server in rotation with room in its window has a token, and the cap
        // has one too; a server whose window is full waits for answers, not for time.
        double soonest = -1;
        for (std::size_t server = 0; server < paces.size(); ++server) {
            if (inrotation(engine.health()[server]) &&
                windowroom(paces[server], engine.inflightto(server))) {
                const double at = now + tokenwait(paces[server]);
                soonest = soonest < 0 ? at : std::min(soonest, at);
            }
        }
        if (soonest >= 0) {
            sooner(std::max(soonest, now + tokenwait(cap)));
        }
    }
    if (!probing && !givenup) {
        // A recheck goes once nothing is in flight to the server: while a question to it is,
        // its timeout wakes the loop, and the recheck's time would wake it for nothing.
        for (std::size_t server = 0; server < engine.health().size(); ++server) {
            const serverhealth& h = engine.health()[server];
            if (!inrotation(h) && engine.inflightto(server) == 0) {
                sooner(h.recheckat);
            }
        }
        if (!anyinrotation()) {
            sooner(lastword + giveupafter());
        }
    }
    if (registry) {
        if (const double at = registry->wakeat(now); at >= 0) {
            sooner(at);
        }
    }
    if (!probing && input.ready && !input.pollable && wantsread(input, *this)) {
        sooner(now);
    }
    return until;
}

void checker::waitevents(double now) {
    const double until = wakeat(now);
    timespec wait{};
    const timespec* timeout = nullptr;
    if (until >= 0) {
        const double seconds = std::max(0.0, until - now);
        wait.tv_sec = static_cast<time_t>(seconds);
        wait.tv_nsec = static_cast<long>((seconds - static_cast<double>(wait.tv_sec)) * 1e9);
        timeout = &wait;
    }
    std::array<epoll_event, 256> events{};
    const int got =
        waitepoll(engine.epollfd(), events.data(), static_cast<int>(events.size()), timeout);
    const double after = clock.now();
    for (int i = 0; i < got; ++i) {
        const epoll_event& event = events[static_cast<std::size_t>(i)];
        if (event.data.u64 == callertag) {
            input.ready = true;
        } else if ((event.data.u64 & rdaptagmask) == rdaptag && registry) {
            registry->onevent(event);
        } else {
            engine.dispatch(event, after);
        }
    }
}

// One turn: the answers that came, the timeouts, the input, the sending, the output; then the
// wait. False once an ending signal ends the run.
bool checker::turn() {
    checkflags();
    if (endingsignal != 0) {
        return false;
    }
    double now = clock.now();
    engine.readall(now);  // before any timeout: what came while the process stood stopped
    now = clock.now();
    advance(cap, now);
    for (pacing& p : paces) {
        advance(p, now);
    }
    engine.expire(now);
    rechecks(now);
    if (!probing && !givenup && !anyinrotation() && now - lastword >= giveupafter()) {
        noserverleft();
    }
    takeinput();
    sendwaiting(now);
    if (registry) {
        registry->turn(now);
        for (const registryword& word : registry->takewords()) {
            registrysaid(word);
        }
    }
    if (!probing) {
        writedecided();
    }
    if (probing ? probesettled() : !workleft()) {
        return true;
    }
    checkflags();
    if (endingsignal != 0) {
        return false;
    }
    waitevents(clock.now());
    return true;
}

// After an ending signal: every name read and undecided is unknown, written as such.
void checker::giveupundecided() {
    for (std::uint64_t n = ring.head; n < ring.tail; ++n) {
        nameslot& slot = ring.slots[slotindex(n)];
        if (slot.stage != namestage::decided) {
            decide(slotindex(n), verdict::unknown);
        }
    }
    collectdecided(ring, {run.all, run.registry, &statuses}, pending);
}

// The registry's probe: a label no one can register must be a 404, or its 404s say nothing.
checkend checker::probeprobe() {
    checkend end;
    if (!registry) {
        return end;
    }
    probing = true;
    registryprobing = true;
    registry->startprobe(randomlabel(random16));
    while (!registry->probe().done) {
        if (!turn()) {
            end.interrupted = true;
            return end;
        }
    }
    probing = false;
    registryprobing = false;
    const rdapprobe& said = registry->probe();
    if (!said.passed) {
        end.refused = true;
        const std::string what =
            said.failure == rdapfailure::none
                ? "HTTP " + std::to_string(said.status)
                : (said.detail.empty() ? std::string("no answer") : said.detail);
        end.refusal = rdaprefusedtext(said.url, what);
    }
    return end;
}

checkend checker::names() {
    (void)openoutput(STDOUT_FILENO);  // the pipe enlarged, as kestrune's own output is
    // A pipe into kestrune-check is made as large as kestrune makes its own output, so that
    // whatever writes the names can run ahead of the questions by that much.
    (void)::fcntl(STDIN_FILENO, F_SETPIPE_SZ, static_cast<int>(largestpipe));
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = callertag;
    input.pollable = ::epoll_ctl(engine.epollfd(), EPOLL_CTL_ADD, input.fd, &event) == 0;
    input.watched = input.pollable;  // a file is always ready
    checkend end;
    try {
        while (workleft()) {
            if (!turn()) {
                end.interrupted = true;
                break;
            }
        }
    } catch (const interruption&) {
        end.interrupted = true;
    }
    if (end.interrupted) {
        giveupundecided();
        writewholelines(STDOUT_FILENO, pending, true);  // within the grace time
        pending.clear();
    }
    end.tallies = tallies;
    return end;
}

std::uint64_t decidedsofar() { return checker::current->tallies.names(); }

std::string progressnow(double rate, std::size_t width) {
    const checker& c = *checker::current;
    if (c.tallies.registry) {
        return registryprogressline(c.tallies, rate, c.registrywaiting(), c.registrypace(), width);
    }
    return checkprogressline(c.tallies, rate, width);
}

}  // namespace

checkend runcheck(const checkrun& run) {
    queryengine engine(run.servers, run.tld);
    checker check(run, engine);
    checker::current = &check;
    startprogress({decidedsofar, progressnow});
    checkend end = check.probe();
    if (!end.interrupted && !end.refused) {
        end = check.probeprobe();
    }
    if (end.interrupted || end.refused) {
        endprogress();
        return end;
    }
    end = check.names();
    endprogress();
    return end;
}

}  // namespace kestrune
