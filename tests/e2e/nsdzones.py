"""Real name servers for the tests of kestrune-check: NSD (Debian's nsd) started unprivileged on
127.0.0.1 on a free port with zones the test writes, ready once it has answered a query, and
stopped with the test. Nothing is ever sent beyond the machine.

    with Nsd(zones={"shop": tldzone("shop", delegated=["shopab"])}) as server:
        ... kestrune-check --server 127.0.0.1:{server.port} shop ...
"""
import ctypes
import errno
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import sys
import time

import dns.exception
import dns.message
import dns.query
import dns.rcode

NSD = shutil.which("nsd") or "/usr/sbin/nsd"
# How long NSD may take to answer its first query: it reads its zones and forks its servers
# in well under a second; the patience only turns a server that never comes up into a failure.
STARTING = 30


def tldzone(tld: str, *, delegated=(), textonly=(), records=(), wildcard=False,
            servers=("a.nic", "b.nic"), addresses=("127.0.0.1", "127.0.0.1")) -> str:
    """A TLD's zone as a registry runs it: the apex (SOA, its own name servers with glue), a
    delegation (two NS records) for each name of delegated, a TXT record alone for each name of
    textonly, and the lines of records as given (owners relative to the TLD). A wildcard makes
    every name below the TLD exist."""
    lines = [f"$ORIGIN {tld}.", "$TTL 3600",
             f"@ IN SOA {servers[0]}.{tld}. hostmaster.{tld}. 1 1800 900 604800 86400"]
    lines += [f"@ IN NS {server}.{tld}." for server in servers]
    lines += [f"{server} IN A {address}" for server, address in zip(servers, addresses)]
    for name in delegated:
        lines += [f"{name} IN NS ns1.example.net.", f"{name} IN NS ns2.example.org."]
    lines += [f'{name} IN TXT "held, not delegated"' for name in textonly]
    lines += list(records)
    if wildcard:
        lines.append("* IN A 192.0.2.1")
    return "\n".join(lines) + "\n"


def bigreferral(name: str, count: int = 60) -> list:
    """Records of a delegation too big for any UDP answer: count name servers with long, distinct
    names (no compression can share their first labels), several kilobytes in all."""
    return [f"{name} IN NS ns{i:02}-{'long-server-name-' * 3}{i:02}.example.net." for i in
            range(count)]


def cname(owner: str, target: str) -> str:
    """A record that makes owner (relative to the TLD) an alias of target (a name with its
    final dot), for tldzone's records."""
    return f"{owner} IN CNAME {target}"


def zonefile(origin: str) -> str:
    return "root.zone" if origin == "." else f"{origin}.zone"


def family(address: str):
    return socket.AF_INET6 if ":" in address else socket.AF_INET


def freeport(address: str = "127.0.0.1") -> int:
    """A port that is free on the address for both UDP and TCP just now. NSD binds it a moment
    later; should another process take it meanwhile, the start fails and is tried again."""
    while True:
        with socket.socket(family(address), socket.SOCK_DGRAM) as udp:
            udp.bind((address, 0))
            port = udp.getsockname()[1]
            with socket.socket(family(address), socket.SOCK_STREAM) as tcp:
                try:
                    tcp.bind((address, port))
                except OSError:
                    continue
                return port


def endwithparent():
    """In a server's child before it runs the server: the server is sent SIGTERM when the test
    that started it ends, however it ends. A session of its own keeps it from a signal meant
    for the test's process group, and a test stopped by one must not leave it running."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class Server:
    """A server process of the tests, in a process group of its own, with its files (and its
    log, logname) in a temporary folder; stop() ends it and removes them."""
    logname = "server.log"

    def __init__(self):
        self.folder = tempfile.TemporaryDirectory(prefix="server-")
        self.process = None

    def log(self) -> str:
        try:
            with open(os.path.join(self.folder.name, self.logname), errors="replace") as log:
                return log.read()[-2000:]
        except (OSError, AttributeError):
            return ""

    def spawn(self, argv):
        self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.STDOUT, start_new_session=True,
                                        preexec_fn=endwithparent)

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        if self.folder is not None:
            self.folder.cleanup()
            self.folder = None


class Nsd(Server):
    """NSD serving the given zones ({origin: zone text}, "." for the root) on each of the
    addresses at port (a free one when None), with NSD's default
    response rate limiting when ratelimit is True (200 answers a second to one /24, every second
    answer dropped sent back truncated; slip=0 drops them all) and none otherwise, with servers
    server processes."""

    def __init__(self, zones: dict, *, ratelimit=False, slip=None, servers=1,
                 addresses=("127.0.0.1",), port=None):
        super().__init__()
        self.zones, self.ratelimit, self.slip, self.servers = zones, ratelimit, slip, servers
        self.addresses, self.port = addresses, port
        self.address = addresses[0]

    def config(self) -> str:
        zones = "".join(f"zone:\n    name: \"{origin}\"\n    zonefile: \"{zonefile(origin)}\"\n"
                        for origin in self.zones)
        folder = self.folder.name
        limits = ("" if self.ratelimit else
                  "    rrl-ratelimit: 0\n    rrl-whitelist-ratelimit: 0\n")
        if self.slip is not None:
            limits += f"    rrl-slip: {self.slip}\n"
        listen = "".join(f"    ip-address: {address}@{self.port}\n" for address in self.addresses)
        return (f"server:\n{listen}"
                f"    port: {self.port}\n"
                f"    do-ip6: {'yes' if any(':' in a for a in self.addresses) else 'no'}\n"
                f"    username: \"\"\n"
                f"    chroot: \"\"\n"
                f"    zonesdir: \"{folder}\"\n"
                f"    pidfile: \"{folder}/nsd.pid\"\n"
                f"    database: \"\"\n"
                f"    xfrdfile: \"{folder}/xfrd.state\"\n"
                f"    xfrdir: \"{folder}\"\n"
                f"    zonelistfile: \"{folder}/zone.list\"\n"
                f"    logfile: \"{folder}/nsd.log\"\n"
                f"    server-count: {self.servers}\n"
                f"    reuseport: {'yes' if self.servers > 1 else 'no'}\n"
                f"    verbosity: 1\n"
                f"    hide-version: yes\n"
                f"{limits}"
                f"remote-control:\n    control-enable: no\n{zones}")

    logname = "nsd.log"

    def start(self):
        for origin, text in self.zones.items():
            with open(os.path.join(self.folder.name, zonefile(origin)), "w") as zone:
                zone.write(text)
        given = self.port
        for _ in range(5):
            self.port = given or freeport(self.address)
            with open(os.path.join(self.folder.name, "nsd.conf"), "w") as conf:
                conf.write(self.config())
            self.spawn([NSD, "-d", "-c", os.path.join(self.folder.name, "nsd.conf")])
            if self.waitready():
                return self
            if given or "bind" not in self.log().lower():
                break
        log = self.log()
        self.stop()
        raise AssertionError(f"NSD did not come up on {self.address}:{self.port}: {log}")

    def waitready(self) -> bool:
        """Waits until NSD answers a query for its first zone's SOA; False when NSD ended first.
        Every query has a short timeout of its own, and NSD's end ends the wait at once."""
        origin = next(iter(self.zones))
        query = dns.message.make_query(origin.rstrip(".") + ".", "SOA")
        deadline = time.monotonic() + STARTING
        while self.process.poll() is None:
            try:
                answer = dns.query.udp(query, self.address, port=self.port, timeout=0.1)
                if answer.rcode() == dns.rcode.NOERROR:
                    return True
            except (dns.exception.Timeout, OSError):
                pass
            if time.monotonic() > deadline:
                raise AssertionError(f"NSD never answered on {self.address}:{self.port}: "
                                     f"{self.log()}")
        return False

    @property
    def server(self) -> str:
        """The --server argument that names this server."""
        shown = f"[{self.address}]" if ":" in self.address else self.address
        return f"{shown}:{self.port}"

    def __enter__(self):
        return self.start()

    def __exit__(self, *_):
        self.stop()


def silentport(test) -> int:
    """A UDP port on 127.0.0.1 that never answers: a socket the test holds open and never reads,
    so that queries are neither answered nor refused (no ICMP port unreachable), as a server
    that is down behind a firewall that drops. Closed with the test."""
    silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    silent.bind(("127.0.0.1", 0))
    test.addCleanup(silent.close)
    return silent.getsockname()[1]


# The world of the default path, inside a network namespace of its own: a resolver (Unbound) on
# 127.0.0.1:53, which /etc/resolv.conf names, the root's server on 127.0.0.2:53 and the TLDs'
# two servers on 127.0.0.3:53 and 127.0.0.4:53, one NSD answering on the three.
RESOLVER = "127.0.0.1"
ROOTSERVER = "127.0.0.2"
TLDSERVERS = ("127.0.0.3", "127.0.0.4")
UNBOUND = shutil.which("unbound") or "/usr/sbin/unbound"


def rootzone(tlds) -> str:
    """The root zone of the world: each TLD delegated to its two servers, with glue."""
    lines = ["$ORIGIN .", "$TTL 3600",
             ". IN SOA a.root-servers.net. nstld.verisign-grs.com. 1 1800 900 604800 86400",
             ". IN NS a.root-servers.net.", f"a.root-servers.net. IN A {ROOTSERVER}"]
    for tld in tlds:
        lines += [f"{tld}. IN NS a.nic.{tld}.", f"{tld}. IN NS b.nic.{tld}.",
                  f"a.nic.{tld}. IN A {TLDSERVERS[0]}", f"b.nic.{tld}. IN A {TLDSERVERS[1]}"]
    return "\n".join(lines) + "\n"


def worldzone(tld: str, **records) -> str:
    """A TLD's zone for the world, its servers being the world's two."""
    return tldzone(tld, addresses=TLDSERVERS, **records)


def namespaces() -> list:
    """The command that runs what follows it in a network and mount namespace of its own: as
    root directly, otherwise in a user namespace that maps the caller to root."""
    return ["unshare", "--net", "--mount"] if os.geteuid() == 0 else ["unshare", "-rn", "--mount"]


def worldproblem() -> str:
    """Why no world can be made here, or "" when one can."""
    for tool in ["unshare", "ip", NSD, UNBOUND]:
        if not shutil.which(tool):
            return f"{tool} is not installed"
    tried = subprocess.run(namespaces() + ["sh", "-c", "ip link set lo up && mount --bind "
                                           "/etc/hostname /etc/hostname"],
                           capture_output=True, text=True, timeout=30)
    if tried.returncode != 0:
        return f"no network and mount namespace can be made here: {tried.stderr.strip()}"
    return ""


def inworld(zones: dict, folder: str, registry: dict = None) -> list:
    """The argument vector's head that runs a command in a world serving the given TLD zones
    ({tld: zone text}, made with worldzone) and a root that delegates them; where registry is
    given ({"NAME.TLD": [status, ...]}), also the TLDs' RDAP service (nginx, over plain HTTP as
    the world's own bootstrap file gives it), which the command finds through
    KESTRUNE_RDAP_BOOTSTRAP, with a cache of its own. The command's status is the run's; the
    world's servers are stopped when it ends."""
    path = os.path.join(folder, "world.json")
    with open(path, "w") as zonesfile:
        json.dump({"zones": zones, "registry": registry}, zonesfile)
    return namespaces() + [sys.executable, "-B", os.path.abspath(__file__), "world", path, "--"]


class Unbound(Server):
    """Unbound as the system's resolver: iterating from the root hints to the world's root
    server, no DNSSEC validation (the world signs nothing)."""
    logname = "unbound.log"

    def start(self, probe: str):
        folder = self.folder.name
        with open(os.path.join(folder, "root.hints"), "w") as hints:
            hints.write(f". 3600000 NS a.root-servers.net.\n"
                        f"a.root-servers.net. 3600000 A {ROOTSERVER}\n")
        with open(os.path.join(folder, "unbound.conf"), "w") as conf:
            conf.write(f"server:\n    interface: {RESOLVER}\n    port: 53\n    do-ip6: no\n"
                       f"    do-daemonize: no\n    username: \"\"\n    chroot: \"\"\n"
                       f"    directory: \"{folder}\"\n    pidfile: \"{folder}/unbound.pid\"\n"
                       f"    logfile: \"{folder}/unbound.log\"\n    use-syslog: no\n"
                       f"    root-hints: \"{folder}/root.hints\"\n"
                       f"    do-not-query-localhost: no\n    module-config: \"iterator\"\n"
                       f"    access-control: 127.0.0.0/8 allow\n    num-threads: 1\n"
                       f"remote-control:\n    control-enable: no\n")
        self.spawn([UNBOUND, "-d", "-c", os.path.join(folder, "unbound.conf")])
        query = dns.message.make_query(probe, "NS")
        deadline = time.monotonic() + STARTING
        while self.process.poll() is None:
            try:
                if dns.query.udp(query, RESOLVER, port=53, timeout=0.2).answer:
                    return self
            except (dns.exception.Timeout, OSError):
                pass
            if time.monotonic() > deadline:
                break
        log = self.log()
        self.stop()
        raise AssertionError(f"Unbound never resolved {probe}: {log}")


def world(zonespath: str, command: list) -> int:
    """Inside the new namespaces: the loopback up, the servers started, /etc/resolv.conf naming
    the resolver (bound over the machine's own in this mount namespace only), then the command."""
    with open(zonespath) as given:
        world = json.load(given)
    zones, registry = world["zones"], world["registry"]
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    every = {".": rootzone(zones), **zones}
    environment = dict(os.environ)
    rdap = None
    with Nsd(every, addresses=(ROOTSERVER, *TLDSERVERS), port=53), \
            tempfile.TemporaryDirectory(prefix="cache-") as cache:
        resolver = Unbound().start(next(iter(zones), ".") + ".")
        try:
            if registry is not None:
                from rdapservers import Rdap, bootstrapfile, record  # it builds on this module
                rdap = Rdap(records={name: record(name, statuses)
                                     for name, statuses in registry.items()}).start()
                rdap.write("bootstrap/dns.json",
                           bootstrapfile([(list(zones), [rdap.url("rdap/", plain=True)])]))
                environment.update(KESTRUNE_RDAP_BOOTSTRAP=rdap.url("bootstrap/dns.json",
                                                                    plain=True),
                                   XDG_CACHE_HOME=cache)
            with tempfile.NamedTemporaryFile("w", prefix="resolv-", suffix=".conf") as conf:
                conf.write(f"nameserver {RESOLVER}\n")
                conf.flush()
                subprocess.run(["mount", "--bind", conf.name, "/etc/resolv.conf"], check=True)
                done = subprocess.run(command, env=environment)
        finally:
            if rdap is not None:
                rdap.stop()
            resolver.stop()
    return done.returncode if done.returncode >= 0 else 128 - done.returncode


# The servers of a network namespace whose routes a test withdraws: one NSD answering on the
# two addresses, port 53; queries go out from 127.0.0.1.
ROUTEDSERVERS = ("127.0.0.2", "127.0.0.3")
# How a route to a server is withdrawn, by the kind of route put in the local table before the
# loopback's own, and the error a send to it then fails with.
WITHDRAWALS = {"throw": errno.ENETUNREACH, "unreachable": errno.EHOSTUNREACH,
               "prohibit": errno.EACCES}


def namespaceproblem() -> str:
    """Why no network namespace of the test's own can be made here, or "" when one can."""
    for tool in ["unshare", "ip", NSD]:
        if not shutil.which(tool):
            return f"{tool} is not installed"
    tried = subprocess.run(namespaces() + ["ip", "link", "set", "lo", "up"],
                           capture_output=True, text=True, timeout=30)
    if tried.returncode != 0:
        return f"no network namespace can be made here: {tried.stderr.strip()}"
    return ""


def withdrawing(zones: dict, folder: str, withdrawals) -> list:
    """The argument vector's head that runs a command in a network namespace of its own, with
    NSD serving the zones on each address of ROUTEDSERVERS, port 53. Once the command has
    written its first line on standard output (passed on as it comes), the route to each
    address of withdrawals ({address: a kind of WITHDRAWALS}) is withdrawn, so that every send
    to it fails from then on. The command's status is the run's; NSD is stopped when it
    ends, and the command should the run be ended first."""
    path = os.path.join(folder, "withdrawn.json")
    with open(path, "w") as given:
        json.dump({"zones": zones, "withdrawals": withdrawals}, given)
    return namespaces() + [sys.executable, "-B", os.path.abspath(__file__), "withdraw", path,
                           "--"]


def withdraw(path: str, command) -> int:
    """In the namespace: the loopback up, NSD started, the command run and its output passed
    on, the routes withdrawn after its first line."""
    with open(path) as given:
        setting = json.load(given)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    with Nsd(setting["zones"], addresses=ROUTEDSERVERS, port=53):
        running = subprocess.Popen(command, stdout=subprocess.PIPE, preexec_fn=endwithparent)
        pending = dict(setting["withdrawals"])
        while chunk := os.read(running.stdout.fileno(), 65536):
            if pending and b"\n" in chunk:
                for address, kind in pending.items():
                    subprocess.run(["ip", "route", "add", kind, f"{address}/32", "table",
                                    "local"], check=True)
                pending = {}
            while chunk:
                chunk = chunk[os.write(sys.stdout.fileno(), chunk):]
        done = running.wait()
    return done if done >= 0 else 128 - done


if __name__ == "__main__" and sys.argv[1:2] == ["world"] and sys.argv[3:4] == ["--"]:
    sys.exit(world(sys.argv[2], sys.argv[4:]))
if __name__ == "__main__" and sys.argv[1:2] == ["withdraw"] and sys.argv[3:4] == ["--"]:
    sys.exit(withdraw(sys.argv[2], sys.argv[4:]))
