"""Small name servers for the tests of kestrune-check, for what a real server will not do: a
proxy in front of NSD that passes each query on and NSD's answer back, dropping, holding or
bending what it is told to; and servers that answer by themselves, with lies a careful client
must never believe. Each runs in threads of the test on 127.0.0.1, UDP and TCP on one port,
keeps every query it gets (when, the name, over what), and stops with the test.

    proxy = Proxy(self, upstream=nsd, drop={2, 3})
    ... kestrune-check --server {proxy.server} shop ...
    proxy.queries  # every query, in the order it came

Messages are made and read with dnspython; an answer NSD gave is passed on as it came, byte
for byte, unless the fault bends it."""
import dataclasses
import heapq
import selectors
import socket
import threading
import time

import dns.exception
import dns.flags
import dns.message
import dns.name
import dns.opcode
import dns.query
import dns.rcode
import dns.rdataclass
import dns.rdatatype
import dns.rrset

# How long NSD may take to answer one relayed query on the loopback before it counts as lost.
UPSTREAM = 2.0
# The most a socket's buffer is made to hold, so that a burst at full speed waits in the kernel
# rather than being dropped before the proxy's thread reads it.
BUFFER = 4 << 20


@dataclasses.dataclass
class Query:
    when: float      # time.monotonic() when it was read
    name: str        # the question's name as asked, case kept, with its final dot
    transport: str   # "udp" or "tcp"
    edns: bool       # whether it carried an OPT record

    @property
    def label(self) -> str:
        """The first label, lower case: the name kestrune-check was asked about."""
        return self.name.split(".", 1)[0].lower()


def soa(tld: str, owner: str = None, rdclass: str = "IN") -> dns.rrset.RRset:
    """The SOA record of a TLD's zone as tldzone writes it, owned by owner (the TLD unless
    given)."""
    return dns.rrset.from_text(owner or f"{tld}.", 86400, rdclass, "SOA",
                               f"a.nic.{tld}. hostmaster.{tld}. 1 1800 900 604800 86400")


def nxdomain(query: dns.message.Message, *authority: dns.rrset.RRset,
             rcode: int = dns.rcode.NXDOMAIN) -> dns.message.Message:
    """An authoritative answer to the query with the RCODE given (which may need EDNS's upper
    bits) and the authority section given."""
    answer = dns.message.make_response(query)
    answer.flags |= dns.flags.AA
    if rcode > 15 and answer.edns < 0:
        answer.use_edns(0)
    answer.set_rcode(rcode)
    answer.authority = list(authority)
    return answer


class Server:
    """A name server on 127.0.0.1 (a free port, UDP and TCP), answering each query as answer()
    says, in threads of the test. The UDP side is one thread, which also sends the answers
    held back until a given time; each TCP connection is a thread of its own, answering its
    queries in turn."""

    def __init__(self, test):
        self.queries = []  # every Query, in the order they came
        self.lock = threading.Lock()
        self.stopping = False
        self.later = []  # (when, order, wire, client) answers held back
        self.udp, self.tcp = self.bind()
        self.port = self.udp.getsockname()[1]
        self.upstream_udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.upstream_udp.settimeout(UPSTREAM)
        self.threads = [threading.Thread(target=self.serve_udp, daemon=True),
                        threading.Thread(target=self.serve_tcp, daemon=True)]
        test.addCleanup(self.stop)

    @staticmethod
    def bind():
        while True:
            udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            udp.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, BUFFER)
            udp.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, BUFFER)
            udp.bind(("127.0.0.1", 0))
            tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                tcp.bind(("127.0.0.1", udp.getsockname()[1]))
            except OSError:
                udp.close()
                tcp.close()
                continue
            tcp.listen(64)
            return udp, tcp

    @property
    def server(self) -> str:
        """The --server argument that names this server."""
        return f"127.0.0.1:{self.port}"

    def start(self):
        for thread in self.threads:
            thread.start()
        return self

    def stop(self):
        self.stopping = True
        for thread in self.threads:
            if thread.is_alive():
                thread.join(timeout=5)
        for sock in (self.udp, self.tcp, self.upstream_udp):
            sock.close()

    # What a fault says of a query: an answer (a message, or bytes to send as they are), or
    # None for none.
    def answer(self, query: dns.message.Message, wire: bytes, number: int, transport: str):
        raise NotImplementedError

    def seen(self, transport: str):
        """The queries that came over the transport."""
        with self.lock:
            return [q for q in self.queries if q.transport == transport]

    def take(self, wire: bytes, transport: str):
        """Reads a query and keeps it; None for what is no query."""
        try:
            query = dns.message.from_wire(wire)
        except dns.exception.DNSException:
            return None, 0
        if query.flags & dns.flags.QR or len(query.question) != 1:
            return None, 0
        with self.lock:
            self.queries.append(Query(time.monotonic(), query.question[0].name.to_text(),
                                      transport, query.edns >= 0))
            number = len(self.queries)
        self.heard(query, transport)
        return query, number

    def heard(self, query: dns.message.Message, transport: str):
        """Called for each query as it comes, before it is answered."""

    # --- UDP ------------------------------------------------------------------------------

    def serve_udp(self):
        with selectors.DefaultSelector() as watch:
            watch.register(self.udp, selectors.EVENT_READ)
            while not self.stopping:
                wait = 0.05 if not self.later else max(0, min(0.05, self.later[0][0] -
                                                               time.monotonic()))
                for _ in watch.select(wait):
                    self.receive_udp()
                while self.later and self.later[0][0] <= time.monotonic():
                    _, _, wire, client = heapq.heappop(self.later)
                    self.reply_udp(wire, client)

    def receive_udp(self):
        for _ in range(64):
            try:
                wire, client = self.udp.recvfrom(65535, socket.MSG_DONTWAIT)
            except BlockingIOError:
                return
            query, number = self.take(wire, "udp")
            if query is None:
                continue
            said = self.answer(query, wire, number, "udp")
            if said is not None:
                self.send_udp(said if isinstance(said, bytes) else said.to_wire(), client)

    def send_udp(self, wire: bytes, client):
        """Sends an answer back; a fault may hold it, or send it from elsewhere."""
        self.reply_udp(wire, client)

    def reply_udp(self, wire: bytes, client):
        try:
            self.udp.sendto(wire, client)
        except OSError:
            pass  # the client has gone

    def hold(self, wire: bytes, client, seconds: float):
        heapq.heappush(self.later, (time.monotonic() + seconds, len(self.queries), wire, client))

    def relay_udp(self, wire: bytes):
        """NSD's answer to the query, as NSD sent it; None when none came."""
        self.upstream_udp.sendto(wire, self.upstream)
        deadline = time.monotonic() + UPSTREAM
        asked = dns.message.from_wire(wire).id
        while time.monotonic() < deadline:
            try:
                got = self.upstream_udp.recv(65535)
            except (socket.timeout, OSError):
                return None
            try:
                if dns.message.from_wire(got, question_only=True).id == asked:
                    return got
            except dns.exception.DNSException:
                continue
        return None

    # --- TCP ------------------------------------------------------------------------------

    def serve_tcp(self):
        self.tcp.settimeout(0.05)
        while not self.stopping:
            try:
                connection, _ = self.tcp.accept()
            except (socket.timeout, OSError):
                continue
            thread = threading.Thread(target=self.serve_connection, args=(connection,),
                                      daemon=True)
            thread.start()

    def serve_connection(self, connection):
        with connection:
            while not self.stopping:
                try:
                    query, _ = dns.query.receive_tcp(connection, time.time() + 0.05)
                except dns.exception.Timeout:
                    continue
                except (EOFError, OSError, dns.exception.DNSException):
                    return
                wire = query.to_wire()
                query, number = self.take(wire, "tcp")
                if query is None:
                    return
                said = self.answer(query, wire, number, "tcp")
                if said is None:
                    continue
                try:
                    dns.query.send_tcp(connection, said)
                except OSError:
                    return

    def relay_tcp(self, query: dns.message.Message):
        try:
            return dns.query.tcp(query, self.upstream[0], port=self.upstream[1],
                                 timeout=UPSTREAM)
        except (dns.exception.DNSException, OSError, EOFError):
            return None


class Proxy(Server):
    """Passes every query on to NSD (an Nsd of nsdzones) and its answer back, dropping the
    queries over UDP whose numbers (counted from 1 over both transports) are in drop, and
    bending each answer by bend() as it passes."""

    def __init__(self, test, upstream, drop=()):
        self.upstream = (upstream.address, upstream.port)
        self.drop = set(drop)
        super().__init__(test)

    def answer(self, query, wire, number, transport):
        if transport == "tcp":
            return self.bend(query, self.relay_tcp(query))
        if number in self.drop:
            return None
        return self.bend(query, self.relay_udp(wire))

    def bend(self, query, answer):
        """The answer sent back for NSD's: NSD's own here."""
        return answer


class NoEdns(Proxy):
    """A server that knows nothing of EDNS, as RFC 6891 section 7 has it: a query with an OPT
    record gets FORMERR, or NOTIMP where rcode says so (and no OPT); one without it, NSD's
    answer."""

    def __init__(self, test, upstream, rcode: str = "FORMERR"):
        self.rcode = dns.rcode.from_text(rcode)
        super().__init__(test, upstream)

    def answer(self, query, wire, number, transport):
        if query.edns >= 0:
            refused = dns.message.make_response(query)
            refused.use_edns(False)
            refused.set_rcode(self.rcode)
            return refused
        return super().answer(query, wire, number, transport)


# The ways a server is lame for a zone it is asked about.
LAMENESS = ("REFUSED", "SERVFAIL", "NOTAUTH", "noaa", "upward")


class Lame(Proxy):
    """A server that passes its first honest queries on to NSD and is lame for the zone from
    then on: it answers REFUSED, SERVFAIL or NOTAUTH, or NSD's answer without AA ("noaa"),
    or a referral to the root ("upward")."""

    def __init__(self, test, upstream, how: str, honest: int = 0):
        assert how in LAMENESS, how
        self.how, self.honest = how, honest
        super().__init__(test, upstream)

    def answer(self, query, wire, number, transport):
        if number <= self.honest:
            return super().answer(query, wire, number, transport)
        if self.how in ("REFUSED", "SERVFAIL", "NOTAUTH"):
            lame = dns.message.make_response(query)
            lame.set_rcode(dns.rcode.from_text(self.how))
            return lame
        if self.how == "upward":
            lame = dns.message.make_response(query)
            lame.authority = [dns.rrset.from_text(".", 518400, "IN", "NS",
                                                  "a.root-servers.net.")]
            return lame
        return self.bend(query, super().answer(query, wire, number, transport))

    def bend(self, query, answer):
        if self.how != "noaa" or answer is None:
            return answer
        if not isinstance(answer, dns.message.Message):
            answer = dns.message.from_wire(answer)
        answer.flags &= ~dns.flags.AA
        return answer


class Crafted(Proxy):
    """Answers the names given ({label: function of the query giving the answer}) itself, and
    passes every other query (the probe) on to NSD."""

    def __init__(self, test, upstream, answers: dict):
        self.answers = answers
        super().__init__(test, upstream)

    def answer(self, query, wire, number, transport):
        make = self.answers.get(query.question[0].name.labels[0].decode().lower())
        if make is not None:
            return make(query)
        return super().answer(query, wire, number, transport)


class Liar(Server):
    """A server that says of every name it is asked, probe included, that it is not in the
    TLD's zone: an authoritative NXDOMAIN with the TLD's SOA, the question echoed as asked,
    as NSD would say of a name it does not hold, except for one flaw that makes the answer
    none to the query: an ID other than the query's ("id"), sent from another port of the
    same address ("port"), or a question of class CH ("class")."""

    FLAWS = ("id", "port", "class")

    def __init__(self, test, tld: str, flaw: str):
        assert flaw in self.FLAWS, flaw
        self.tld, self.flaw = tld, flaw
        super().__init__(test)
        self.elsewhere = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.elsewhere.bind(("127.0.0.1", 0))
        test.addCleanup(self.elsewhere.close)

    def answer(self, query, wire, number, transport):
        lie = nxdomain(query, soa(self.tld))
        if self.flaw == "class":
            # The question echoed in class CH, all else as for the query's IN.
            name, rdtype = query.question[0].name, query.question[0].rdtype
            lie.question = [dns.rrset.RRset(name, dns.rdataclass.CH, rdtype)]
        if self.flaw == "id":
            lie.id = query.id ^ 0x5A5A
        return lie

    def send_udp(self, wire, client):
        if self.flaw == "port":
            self.elsewhere.sendto(wire, client)
        else:
            self.reply_udp(wire, client)


class HeldOverTcp(Proxy):
    """Passes every query on, but holds the answer to a query over TCP until the queries
    over UDP have named every label of waitfor (or patience has run out, which held_too_long
    then tells)."""

    def __init__(self, test, upstream, waitfor, patience: float):
        self.waiting = {(label.decode() if isinstance(label, bytes) else label).lower()
                        for label in waitfor}
        self.patience = patience
        self.released = threading.Event()
        self.held_too_long = None  # what was still not asked when patience ran out
        super().__init__(test, upstream)

    def heard(self, query, transport):
        if transport == "udp" and self.waiting:
            self.waiting.discard(query.question[0].name.labels[0].decode().lower())
            if not self.waiting:
                self.released.set()

    def answer(self, query, wire, number, transport):
        if transport == "tcp" and not self.released.wait(self.patience):
            self.held_too_long = sorted(self.waiting)
            self.released.set()
        return super().answer(query, wire, number, transport)


class QuickHeldOverTcp(HeldOverTcp):
    """HeldOverTcp whose UDP side keeps up with a run at full speed, for runs of a hundred
    thousand names: each query is passed on to NSD as it comes, under an ID of the proxy's
    own, and NSD's answer sent back under the query's as it comes; only the question's name
    is read. Its queries over UDP are not kept, only whether each label of waitfor came."""

    def __init__(self, test, upstream, waitfor, patience: float):
        super().__init__(test, upstream, waitfor, patience)
        self.upstream_udp.setblocking(False)
        self.upstream_udp.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, BUFFER)
        self.upstream_udp.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, BUFFER)
        self.passed = {}  # the proxy's ID: the client and the query's own ID
        self.nextid = 0

    def serve_udp(self):
        with selectors.DefaultSelector() as watch:
            watch.register(self.udp, selectors.EVENT_READ, self.pass_on)
            watch.register(self.upstream_udp, selectors.EVENT_READ, self.pass_back)
            while not self.stopping:
                for key, _ in watch.select(0.05):
                    key.data()

    def pass_on(self):
        for _ in range(256):
            try:
                wire, client = self.udp.recvfrom(65535, socket.MSG_DONTWAIT)
            except BlockingIOError:
                return
            try:
                name, _ = dns.name.from_wire(wire, 12)
            except dns.exception.DNSException:
                continue
            if self.waiting and name.labels:
                self.waiting.discard(name.labels[0].decode().lower())
                if not self.waiting:
                    self.released.set()
            self.nextid = (self.nextid + 1) % 65536
            self.passed[self.nextid] = (client, wire[:2])
            try:
                self.upstream_udp.sendto(self.nextid.to_bytes(2, "big") + wire[2:], self.upstream)
            except OSError:
                pass  # lost, as a datagram may be; the client asks again

    def pass_back(self):
        for _ in range(256):
            try:
                wire = self.upstream_udp.recv(65535, socket.MSG_DONTWAIT)
            except BlockingIOError:
                return
            passed = self.passed.pop(int.from_bytes(wire[:2], "big"), None)
            if passed is not None:
                self.reply_udp(passed[1] + wire[2:], passed[0])


class Delayed(Proxy):
    """Passes every query on, and sends each answer back only after the delay given: a server
    far away."""

    def __init__(self, test, upstream, delay: float):
        self.delay = delay
        super().__init__(test, upstream)

    def send_udp(self, wire, client):
        self.hold(wire, client, self.delay)


def busiest_second(queries) -> int:
    """The most queries that came within any one second (a window [t, t + 1) from any query's
    time on)."""
    times = sorted(q.when for q in queries)
    most, first = 0, 0
    for last, when in enumerate(times):
        while when - times[first] >= 1.0:
            first += 1
        most = max(most, last - first + 1)
    return most
