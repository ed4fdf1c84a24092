"""kestrune-check against real name servers: NSD on 127.0.0.1 with zones written here, and for
the default path a resolver, a root and a TLD in a network namespace of the test's own."""
import errno
import fcntl
import os
import resource
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest
from concurrent.futures import ThreadPoolExecutor
from itertools import islice, product
from string import ascii_lowercase

import dns.rrset
import idna
import pexpect

from console import Console
from dnsfaults import (LAMENESS, Crafted, Delayed, HeldOverTcp, Lame, Liar, NoEdns, Proxy,
                       QuickHeldOverTcp, busiest_second, nxdomain, soa)
from kestrunerun import EVENT, INTERRUPTED, KESTRUNE, OutputTest, started, waituntil
from nsdzones import (ROUTEDSERVERS, WITHDRAWALS, Nsd, bigreferral, cname, inworld,
                      namespaceproblem, silentport, tldzone, withdrawing, worldproblem, worldzone)

CHECK = os.environ.get("KESTRUNE_CHECK", "kestrune-check")
EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "kestrune-names.sh")
# A run that has nothing left to wait for ends in seconds; this only turns a hang into a failure.
PATIENCE = 120

# The statuses of kestrune-check.
DECIDED, FAILED, USAGE, UNKNOWN, NOLABELS, REFUSED = 0, 1, 2, 3, 4, 5


def tallies(taken=0, absent=0, unknown=0, nolabel=0, interrupted=False) -> bytes:
    """The line of tallies that ends every run on standard error."""
    head = "已中断；共" if interrupted else "共"
    line = (f"kestrune-check: {head} {taken + absent + unknown:,} 个名称：taken {taken:,}，"
            f"not-in-zone {absent:,}，unknown {unknown:,}")
    if nolabel:
        line += f"，不是标签的行 {nolabel:,}"
    return (line + "\n").encode()


def nolabel(number: int, shown: str) -> bytes:
    return f'kestrune-check: 第 {number} 行不是可以注册的标签: "{shown}"\n'.encode()


# Why a server is set aside, as the run tells it.
SILENT = "没有回答"


def answered(rcode: str) -> str:
    return f"回答 {rcode}"


def notauthority(tld: str = "shop") -> str:
    return f"不是 {tld} 的权威服务器"


def unreachable(error: int) -> str:
    return f"无法到达（{os.strerror(error)}）"


def setaside(server: str, why: str) -> bytes:
    """The line that names a server set aside, once, the first time."""
    return f"kestrune-check: 服务器 {server} 暂不使用：{why}\n".encode()


def noneleft(*servers) -> bytes:
    """The line that says no server is left to ask: (server, why) in command-line order."""
    return ("kestrune-check: 没有可问的服务器了："
            + "；".join(f"{server}（{why}）" for server, why in servers) + "\n").encode()


def everylame(tld: str, *servers) -> bytes:
    """The one line of a run refused because every server was lame at the probe."""
    return (f"kestrune-check: 没有一个服务器能回答 {tld} 的问题："
            + "；".join(f"{server} {why}" for server, why in servers) + "\n").encode()


def lines(names) -> bytes:
    return b"".join(name + b"\n" for name in names)


def check(args, names: bytes, **options) -> subprocess.CompletedProcess:
    options.setdefault("stdout", subprocess.PIPE)
    options.setdefault("stderr", subprocess.PIPE)
    return subprocess.run([CHECK, *args], input=names, timeout=PATIENCE, **options)


def verdicts(names, taken) -> bytes:
    """What --all writes for names of which those in taken are in the zone."""
    return b"".join(name + (b"\ttaken\n" if name.lower() in taken else b"\tnot-in-zone\n")
                    for name in names)


def unread(pipe) -> int:
    """The bytes written into a pipe that its reader has not taken yet."""
    return struct.unpack("i", fcntl.ioctl(pipe.fileno(), termios.FIONREAD, b"\0" * 4))[0]


def readline(process, patience=30) -> bytes:
    """The next line of the process's standard output; fails when the output ends first, or
    when the process runs on without writing one."""
    line = b""
    deadline = time.monotonic() + patience
    while not line.endswith(b"\n"):
        ready, _, _ = select.select([process.stdout], [], [], 0.05)
        if ready:
            got = os.read(process.stdout.fileno(), 1)
            if not got:
                raise AssertionError(f"the output ended before a whole line: {line!r}")
            line += got
        elif time.monotonic() > deadline:
            raise AssertionError(f"no line written; so far {line!r}")
    return line


# The zone of .shop the most tests ask: names delegated, names held without name servers (a TXT
# record alone, an empty non-terminal, an address record), a delegation too big for UDP, and the
# rest absent.
DELEGATED = [b"shopab", b"shopzz", b"shopmn", b"a" * 63]
HELD = [b"shopac", b"shopad", b"shopae"]
BIG = b"shopbig"
SHOPZONE = tldzone("shop", delegated=[n.decode() for n in DELEGATED], textonly=["shopac"],
                   records=["x.y.shopad IN TXT \"below, making shopad an empty non-terminal\"",
                            "shopae IN A 192.0.2.7", *bigreferral(BIG.decode())])
TAKEN = set(DELEGATED + HELD + [BIG])


class ServedTest(OutputTest):
    """A test with NSD serving .shop on a port of its own."""
    zones = {"shop": SHOPZONE}
    ratelimit = False

    def setUp(self):
        self.nsd = Nsd(self.zones, ratelimit=self.ratelimit).start()
        self.addCleanup(self.nsd.stop)

    def run_check(self, names: bytes, *args, **options):
        return check([*args, "--server", self.nsd.server, "shop"], names, **options)


class Verdicts(ServedTest):
    def test_each_kind_of_name_in_input_order(self):
        names = [b"shopzz", b"shopaa", b"shopac", b"shopab", b"shopad", b"shopzy", b"shopae",
                 b"a" * 63, b"b" * 63, b"shopmn", b"shop-ab", b"shop--ab", b"0"]
        done = self.run_check(lines(names), "--all")
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (DECIDED, verdicts(names, TAKEN), tallies(taken=7, absent=6)))

    def test_by_default_the_names_not_in_the_zone_as_read(self):
        names = [b"shopaa", b"ShopAB", b"SHOPZY", b"shopac", b"shopZZ", b"Shopxq"]
        done = self.run_check(lines(names))
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (DECIDED, b"shopaa\nSHOPZY\nShopxq\n", tallies(taken=3, absent=3)))

    def test_a_referral_too_big_for_udp_is_asked_again_over_tcp(self):
        done = self.run_check(lines([BIG, b"shopbih"]), "--all")
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (DECIDED, BIG + b"\ttaken\nshopbih\tnot-in-zone\n",
                          tallies(taken=1, absent=1)))

    def test_empty_lines_are_passed_over(self):
        done = self.run_check(b"\nshopab\n\n\nshopaa\n\n", "--all")
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (DECIDED, b"shopab\ttaken\nshopaa\tnot-in-zone\n",
                          tallies(taken=1, absent=1)))

    def test_a_last_line_without_its_line_feed_is_a_name(self):
        done = self.run_check(b"shopab\nshopaa", "--all")
        self.assertEqual((done.returncode, done.stdout),
                         (DECIDED, b"shopab\ttaken\nshopaa\tnot-in-zone\n"))

    def test_no_names_at_all(self):
        done = self.run_check(b"")
        self.assertEqual((done.returncode, done.stdout, done.stderr), (DECIDED, b"", tallies()))


def noipv6() -> str:
    """Why ::1 cannot be used here, or "" when it can."""
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_DGRAM) as probe:
            probe.bind(("::1", 0))
    except OSError as error:
        return f"no IPv6 loopback here: {error}"
    return ""


@unittest.skipIf(noipv6(), noipv6())
class OverIPv6(ServedTest):
    def setUp(self):
        self.nsd = Nsd(self.zones, addresses=("::1",)).start()
        self.addCleanup(self.nsd.stop)

    def test_a_server_in_brackets(self):
        self.assertTrue(self.nsd.server.startswith("[::1]:"))
        names = [b"shopab", b"shopaa", BIG, b"shopac"]
        done = self.run_check(lines(names), "--all")
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (DECIDED, verdicts(names, TAKEN), tallies(taken=3, absent=1)))


class ManyNames(ServedTest):
    """Thousands of names, half of them delegated: each once, in input order, the tallies in
    groups of thousands."""
    delegated = [f"shop{a}{b}".encode() for a in "abcdefghijklmnopqrstuvwxyz" for b in "aceg"]
    zones = {"shop": tldzone("shop", delegated=[n.decode() for n in delegated])}

    def test_each_name_once_in_input_order(self):
        names = [f"shop{a}{b}".encode() for a in "abcdefghijklmnopqrstuvwxyz"
                 for b in "abcdefgh"] * 6
        done = self.run_check(lines(names), "--all", "--rate", "0")
        taken = len(names) // 2
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (DECIDED, verdicts(names, set(self.delegated)),
                          tallies(taken=taken, absent=len(names) - taken)))
        self.assertIn(b"1,248", done.stderr)


class Lines(ServedTest):
    def test_a_line_that_is_no_label_is_told_and_passed_over(self):
        cases = [(b"shop.ab", "shop.ab"), (b"-shop", "-shop"), (b"shop-", "shop-"),
                 (b"a" * 64, "a" * 64), (b"shop\r", "shop\\r"), ("商店".encode(), "商店"),
                 (b"shop_ab", "shop_ab"), (b"shop ab", "shop ab"), (b" shopab", " shopab"),
                 (b"\x1b[2J", "\\x1b[2J"), (b"shop\xff", "shop\\xff"),
                 ("shop\u200bab".encode(), "shop\\u200bab"), (b"xn--\xe5\x95\x86", "xn--商"),
                 (b".shop", ".shop"), (b"shop\tab", "shop\\tab")]
        for line, shown in cases:
            with self.subTest(line=line):
                done = self.run_check(b"shopab\n\n" + line + b"\nshopaa\n", "--all")
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (NOLABELS, b"shopab\ttaken\nshopaa\tnot-in-zone\n",
                                  nolabel(3, shown) + tallies(taken=1, absent=1, nolabel=1)))

    def test_the_lines_that_are_no_label_are_counted(self):
        done = self.run_check(b"-a\nshopaa\nb-\n\nc.d\n")
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (NOLABELS, b"shopaa\n",
                          nolabel(1, "-a") + nolabel(3, "b-") + nolabel(5, "c.d")
                          + tallies(absent=1, nolabel=3)))


SANITIZED = os.environ.get("KESTRUNE_SANITIZED") == "1"


class LongLines(ServedTest):
    @unittest.skipIf(SANITIZED, "the sanitizers' own memory hides the program's")
    def test_a_line_of_half_a_gigabyte_is_neither_held_nor_quoted_whole(self):
        size = 512 << 20
        with started(self, [CHECK, "--server", self.nsd.server, "shop"], stdin=subprocess.PIPE,
                     stdout=subprocess.PIPE, stderr=subprocess.PIPE) as checking:
            chunk = b"a" * (1 << 20)
            for _ in range(size // len(chunk)):
                checking.stdin.write(chunk)
            checking.stdin.write(b"\nshopaa\n")
            checking.stdin.close()
            written, error = checking.stdout.read(), checking.stderr.read()
            status = checking.wait(timeout=PATIENCE)
        self.assertEqual((status, written), (NOLABELS, b"shopaa\n"), error[:300])
        report, rest = error.split(b"\n", 1)
        self.assertTrue(report.startswith(nolabel(1, "a" * 200)[:-2]), report[:300])
        self.assertLess(len(report), 1000)
        self.assertIn(f"{size:,}".encode(), report)
        self.assertEqual(rest, tallies(absent=1, nolabel=1))
        # The largest child this test waited for: memory stayed far below the line's size.
        self.assertLess(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, 128 << 10)


class AsciiForms(ServedTest):
    """The forms kestrune_ascii writes for a keyword beyond ASCII, checked as they come."""
    every = sorted(idna.encode(f"商店{c}", uts46=True) for c in "abcdefghijklmnopqrstuvwxyz")
    forms = every[3:5]
    zones = {"shop": tldzone("shop", delegated=[f.decode() for f in forms])}

    def test_the_forms_of_kestrune_ascii(self):
        path = f"{os.path.dirname(os.path.realpath(KESTRUNE))}:{os.environ['PATH']}"
        done = subprocess.run(
            ["sh", "-c", f'. "{EXAMPLES}"; kestrune_ascii 商店 1 0 | "$0" --all --server "$1" shop',
             CHECK, self.nsd.server], capture_output=True, timeout=PATIENCE,
            env=dict(os.environ, PATH=path))
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (DECIDED, verdicts(self.every, set(self.forms)),
                          tallies(taken=2, absent=24)))


class Refusals(OutputTest):
    """A TLD whose servers answer a label that cannot be registered with anything but an
    authoritative NXDOMAIN is refused before the work: a report, nothing written."""

    def refused(self, zones: dict, tld: str) -> bytes:
        nsd = Nsd(zones).start()
        self.addCleanup(nsd.stop)
        done = check(["--all", "--server", nsd.server, tld], b"shopab\nshopaa\n")
        self.assertEqual((done.returncode, done.stdout), (REFUSED, b""), done.stderr)
        # One report, which names the server; no tallies, since no name was asked.
        self.assertTrue(done.stderr.startswith(b"kestrune-check: ") and
                        done.stderr.count(b"\n") == 1, done.stderr)
        self.assertIn(nsd.server.encode(), done.stderr)
        self.assertNotIn(b"not-in-zone", done.stderr)
        return done.stderr

    def test_a_wildcard_tld(self):
        self.refused({"shop": tldzone("shop", delegated=["shopab"], wildcard=True)}, "shop")

    def test_a_tld_the_server_does_not_serve(self):
        self.assertIn(b"REFUSED", self.refused({"shop": tldzone("shop")}, "store"))

    def test_a_tld_whose_zone_the_server_cannot_load(self):
        # NSD answers SERVFAIL for a zone it is given but cannot read.
        said = self.refused({"shop": tldzone("shop"), "store": "this is no zone file\n"}, "store")
        self.assertIn(b"SERVFAIL", said)


class RateLimitedServer(ServedTest):
    """NSD's own response rate limiting, as a TLD runs it: past 200 answers a second to one /24,
    answers are dropped, every second one sent back truncated. Every name still gets its verdict,
    exact, only later."""
    ratelimit = True
    slip = None
    delegated = [f"shop{a}{b}".encode() for a in "abcdefghijklmnopqrstuvwxyz" for b in "ab"]
    zones = {"shop": tldzone("shop", delegated=[n.decode() for n in delegated])}
    names = [f"shop{a}{b}{c}".encode() for c in ["", "x", "y", "z"]
             for a in "abcdefghijklmnopqrstuvwxyz" for b in "abcd"]

    def setUp(self):
        self.nsd = Nsd(self.zones, ratelimit=True, slip=self.slip).start()
        self.addCleanup(self.nsd.stop)

    def exact(self, names, *args, launcher=()):
        """Every name gets its exact verdict through the server's limits (kestrune-check run by
        the launcher's command, where one is given)."""
        environment = dict(os.environ)
        if launcher:
            # LeakSanitizer cannot look at a process that is traced.
            environment["ASAN_OPTIONS"] = ":".join(
                filter(None, [environment.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        done = subprocess.run([*launcher, CHECK, "--all", *args, "--server", self.nsd.server,
                               "shop"], input=lines(names), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=PATIENCE, env=environment)
        absent = len([n for n in names if n not in self.delegated])
        # Where the limit held shut for a while, the server was silent and is said to be, once.
        ending = tallies(taken=len(names) - absent, absent=absent)
        self.assertEqual((done.returncode, done.stdout),
                         (DECIDED, verdicts(names, set(self.delegated))),
                         f"kestrune-check said {done.stderr.decode(errors='replace')!r}; "
                         f"NSD's log ends {self.nsd.log()[-600:]!r}")
        self.assertIn(done.stderr, [ending, setaside(self.nsd.server, SILENT) + ending])

    def test_at_the_default_rate(self):
        self.exact(self.names[:300])

    def test_without_a_cap(self):
        self.exact(self.names * 4, "--rate", "0")
        # The run did meet the limit: NSD says it dropped answers.
        self.assertIn("ratelimit block", self.nsd.log())


class DroppingServer(RateLimitedServer):
    """A server whose rate limiting drops every answer past the limit, none sent back truncated
    (rrl-slip 0): only slowing down, not TCP, gets every name its verdict. (Its own method
    names: ctest names a test by its module and method.)"""
    slip = 0
    test_at_the_default_rate = test_without_a_cap = None

    def test_every_answer_past_the_limit_dropped(self):
        # Most of such a run waits: for the pace's next token, the next timeout, an answer.
        # Each wait ends on one of them, a handful a name in all; a wait that something left
        # standing (an input whose writer has ended, say) ended at once would make the run spin
        # through its seconds of waiting, tens of thousands of waits.
        names = self.names * 4
        # Only the waits stop the process for strace, so that a loop that spins is not slowed
        # a thousandfold by the tracer and still counts its waits.
        traced = (["strace", "--seccomp-bpf", "-f", "-c", "-e", "trace=epoll_pwait2"]
                  if shutil.which("strace") else [])
        with tempfile.TemporaryDirectory() as folder:
            counts = os.path.join(folder, "calls")
            launcher = [*traced, "-o", counts] if traced else []
            self.exact(names, "--rate", "0", launcher=launcher)
            if traced:
                with open(counts) as table:
                    waits = sum(int(row.split()[3]) for row in table
                                if row.endswith(" epoll_pwait2\n"))
                self.assertLess(waits, 15 * len(names), f"{waits} waits for {len(names)} names")
        self.assertIn("ratelimit block", self.nsd.log())


class DeadServers(OutputTest):
    def test_a_port_that_never_answers(self):
        names = [f"shop{c}".encode() for c in "abcdefghij"]
        server = f"127.0.0.1:{silentport(self)}"
        done = bounded(["--all", "--server", server, "shop"], lines(names) + b"-x\n")
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (UNKNOWN, b"".join(n + b"\tunknown\n" for n in names),
                          setaside(server, SILENT) + nolabel(11, "-x")
                          + noneleft((server, SILENT)) + tallies(unknown=10, nolabel=1)))

    def test_by_default_unknown_names_are_not_written(self):
        server = f"127.0.0.1:{silentport(self)}"
        done = bounded(["--server", server, "shop"], b"shopab\n")
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (UNKNOWN, b"", setaside(server, SILENT) + noneleft((server, SILENT))
                          + tallies(unknown=1)))

    def test_a_dead_server_leaves_its_names_to_the_live_one(self):
        nsd = Nsd({"shop": SHOPZONE}).start()
        self.addCleanup(nsd.stop)
        names = [f"shop{a}{b}".encode() for a in "abcz" for b in "abcdefghijklmnopqrstuvwxyz"]
        silent = f"127.0.0.1:{silentport(self)}"
        done = check(["--all", "--rate", "0", "--server", silent, "--server", nsd.server,
                      "shop"], lines(names))
        taken = len([n for n in names if n in TAKEN])
        self.assertEqual((done.returncode, done.stdout),
                         (DECIDED, verdicts(names, TAKEN)), done.stderr)
        # A run this short may end before the silent server's first timeout has set it aside.
        self.assertIn(done.stderr, [ending + tallies(taken=taken, absent=len(names) - taken)
                                    for ending in (b"", setaside(silent, SILENT))])


class FailedWrites(ServedTest):
    def test_a_reader_that_leaves_early(self):
        # More names than a pipe holds, none in the zone: the output cannot all be gone into
        # the pipe before head has left.
        names = [f"free{a}{b}{c}".encode() for a in "abcdefghijklmnopqrstuvwxyz"
                 for b in "abcdefghijklmnopqrstuvwxyz" for c in "abcdefghijklmnopqrstuvwxyz"]
        with started(self, [CHECK, "--rate", "0", "--server", self.nsd.server, "shop"],
                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                     stderr=subprocess.PIPE) as checking:
            with started(self, ["head", "-n", "1"], stdin=checking.stdout,
                         stdout=subprocess.PIPE) as head:
                checking.stdout.close()
                try:
                    checking.stdin.write(lines(names))
                    checking.stdin.close()
                except BrokenPipeError:
                    pass  # kestrune-check ended at its failed write before it read them all
                first = head.stdout.read()
            error = checking.stderr.read()
            status = checking.wait(timeout=PATIENCE)
        self.assertEqual((first, status), (b"freeaaa\n", FAILED), error)
        self.assertIn(b"Broken pipe", error)

    def test_a_full_disk(self):
        with open("/dev/full", "wb") as full:
            done = self.run_check(b"shopaa\nshopab\n", stdout=full)
        self.assertEqual(done.returncode, FAILED, done.stderr)
        self.assertIn(b"No space left on device", done.stderr)


class EndingSignals(ServedTest):
    """An ending signal ends the run at once: the names read and still undecided end unknown,
    every name read has one verdict, and standard output ends on a whole line."""

    def test_hup_int_term(self):
        names = [f"shop{a}{b}".encode() for a in "abcdefghij" for b in "abcdefghijklmnopqrstuvwxyz"]
        for sig, status in [(signal.SIGHUP, 129), (signal.SIGINT, 130), (signal.SIGTERM, 143)]:
            with self.subTest(signal=sig):
                with started(self, [CHECK, "--all", "--rate", "20", "--server",
                                    self.nsd.server, "shop"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE) as checking:
                    checking.stdin.write(lines(names))
                    checking.stdin.close()
                    first = readline(checking)
                    checking.send_signal(sig)
                    try:
                        ended = checking.wait(timeout=INTERRUPTED)
                    except subprocess.TimeoutExpired:
                        raise AssertionError(f"no end after {sig!r}") from None
                    written = first + checking.stdout.read()
                    error = checking.stderr.read()
                self.assertIn(ended, (status, -sig), error)
                self.assertTrue(written.endswith(b"\n"), written[-80:])
                said = written.decode().splitlines()
                # Every name read has one verdict, in input order; the tallies count them.
                self.assertEqual([line.split("\t")[0].encode() for line in said],
                                 names[:len(said)])
                counts = [sum(line.endswith("\t" + v) for line in said)
                          for v in ["taken", "not-in-zone", "unknown"]]
                self.assertEqual(error, tallies(*counts, interrupted=True))

    def test_the_names_still_asked_end_unknown(self):
        # The server answers the probe and a first name, then stops answering (SIGSTOP): the
        # names read after that are all still being asked when the signal comes.
        names = [f"shop{c}".encode() for c in "abcdefghij"]
        with started(self, [CHECK, "--all", "--server", self.nsd.server, "shop"],
                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                     stderr=subprocess.PIPE) as checking:
            checking.stdin.write(b"shopab\n")
            checking.stdin.flush()
            first = readline(checking)
            os.killpg(self.nsd.process.pid, signal.SIGSTOP)
            self.addCleanup(os.killpg, self.nsd.process.pid, signal.SIGCONT)
            checking.stdin.write(lines(names))
            checking.stdin.flush()
            waituntil(lambda: unread(checking.stdin) == 0, "kestrune-check reads the names",
                      checking)
            checking.send_signal(signal.SIGINT)
            try:
                ended = checking.wait(timeout=INTERRUPTED)
            except subprocess.TimeoutExpired:
                raise AssertionError("no end after SIGINT") from None
            written, error = first + checking.stdout.read(), checking.stderr.read()
        self.assertEqual((ended in (130, -signal.SIGINT), written, error),
                         (True, b"shopab\ttaken\n" + b"".join(n + b"\tunknown\n" for n in names),
                          tallies(taken=1, unknown=10, interrupted=True)))


class Usage(OutputTest):
    def test_what_is_no_run(self):
        for args, status in [(["--help"], DECIDED), (["--version"], DECIDED), ([], USAGE),
                             (["--bogus", "shop"], USAGE), (["shop", "store"], USAGE),
                             (["sh.op"], USAGE), (["-shop"], USAGE),
                             (["--rate", "x", "shop"], USAGE),
                             (["--rate", "-1", "shop"], USAGE), (["--server"], USAGE),
                             (["--server", "127.0.0.1:99999", "shop"], USAGE),
                             (["--server", "not an address", "shop"], USAGE)]:
            with self.subTest(args=args):
                done = check(args, b"shopab\n")
                self.assertEqual(done.returncode, status, done.stderr)
                if status == DECIDED:
                    self.assertIn(b"kestrune-check", done.stdout)
                    self.assertEqual(done.stderr, b"")
                else:
                    self.assertEqual(done.stdout, b"")
                    self.assertNotEqual(done.stderr, b"")


PROGRESS = "已检查 ".encode()  # how the progress line begins


class AtTheTerminal(ServedTest):
    """A person at the terminal: the names to a file, standard error the terminal."""

    def console(self, rate: str, count: int, term: str = "xterm") -> tuple:
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        names, out = os.path.join(folder.name, "names"), os.path.join(folder.name, "out")
        with open(names, "wb") as given:
            given.write(lines([f"shop{a}{b}".encode() for a in "abcdefghijklmnopqrstuvwxyz"
                               for b in "abcdefghijklmnopqrstuvwxyz"][:count]))
        console = Console(["sh", "-c", f'exec "$0" --all --rate {rate} --server "$1" shop '
                                       f'< "$2" > "$3"', CHECK, self.nsd.server, names, out],
                          env=dict(os.environ, TERM=term))
        self.addCleanup(console.close)
        return console, out

    def drawn(self, console):
        """Waits for a progress line: one is due twice a second, so twenty missed in a row are
        a fault. Fails when the terminal closes first."""
        try:
            console.child.expect_exact(PROGRESS, timeout=10)
        except (pexpect.EOF, pexpect.TIMEOUT):
            raise AssertionError(f"no progress drawn; the terminal showed "
                                 f"{console.raw[-300:]!r}") from None

    def test_progress_then_the_tallies(self):
        console, out = self.console("40", 120)
        self.drawn(console)
        self.assertEqual(console.status(), DECIDED)
        with open(out, "rb") as written:
            verdict = written.read()
        self.assertEqual(verdict.count(b"\n"), 120)
        self.assertNotIn(b"\x1b", verdict)
        self.assertEqual(console.lines()[0], tallies(taken=4, absent=116).decode().strip())

    def test_no_progress_where_the_terminal_takes_no_escapes(self):
        console, _ = self.console("40", 60, term="dumb")
        self.assertEqual(console.status(), DECIDED)
        self.assertEqual(console.raw, tallies(taken=4, absent=56).replace(b"\n", b"\r\n"))

    def test_ctrl_c(self):
        console, out = self.console("20", 400)
        self.drawn(console)
        console.type(b"\x03")
        self.assertIn(console.status(INTERRUPTED), (130, -signal.SIGINT))
        with open(out, "rb") as written:
            verdict = written.read()
        self.assertTrue(verdict.endswith(b"\n") or verdict == b"", verdict[-80:])
        self.assertIn("kestrune-check: 已中断；共".encode(), console.raw)


WORLDPROBLEM = worldproblem()


@unittest.skipIf(WORLDPROBLEM, WORLDPROBLEM)
class DefaultPath(OutputTest):
    """No --server: the TLD's servers learned through the system's resolver (Unbound, which
    /etc/resolv.conf names), from a root and a TLD served by NSD, all in namespaces of the
    test's own."""

    def inworld(self, zones: dict, args, names: bytes) -> subprocess.CompletedProcess:
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        return subprocess.run(inworld(zones, folder.name) + [CHECK, *args], input=names,
                              capture_output=True, timeout=PATIENCE)

    def test_the_tlds_servers_through_the_resolver(self):
        names = [b"shopab", b"shopaa", b"shopac", b"shopzz", b"shopzy"]
        zone = worldzone("shop", delegated=["shopab", "shopzz"], textonly=["shopac"])
        done = self.inworld({"shop": zone}, ["--all", "shop"], lines(names))
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (DECIDED, verdicts(names, {b"shopab", b"shopzz", b"shopac"}),
                          tallies(taken=3, absent=2)))

    def test_a_tld_given_with_a_leading_dot_or_in_unicode(self):
        zone = worldzone("xn--fiqs8s", delegated=["shopab"])
        for tld in [".xn--fiqs8s", "中国", "XN--FIQS8S"]:
            with self.subTest(tld=tld):
                done = self.inworld({"xn--fiqs8s": zone}, [tld], b"shopab\nshopaa\n")
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (DECIDED, b"shopaa\n", tallies(taken=1, absent=1)))

    def test_a_tld_that_does_not_exist(self):
        done = self.inworld({"shop": worldzone("shop")}, ["store"], b"shopab\n")
        self.assertEqual((done.returncode, done.stdout), (FAILED, b""), done.stderr)
        self.assertTrue(done.stderr.startswith(b"kestrune-check: "), done.stderr)


# --- servers and the network at fault ---------------------------------------------------------

# How long a run below may take before it counts as hung: each ends within seconds when the
# engine is right (the slowest waits 30 s for servers never heard), so that one that waits on
# something that never comes fails within a minute.
BOUNDED = 50


def labels(prefix: str, letters: int, count: int = None) -> list:
    """The names of prefix and letters more, in order; the first count of them when given."""
    every = (prefix + "".join(rest) for rest in product(ascii_lowercase, repeat=letters))
    return [name.encode() for name in islice(every, count)]


def bounded(args, names: bytes, patience: float = BOUNDED, **options):
    """kestrune-check run on the names; fails with what it wrote should it run past the
    patience."""
    try:
        return subprocess.run([CHECK, *args], input=names, capture_output=True,
                              timeout=patience, **options)
    except subprocess.TimeoutExpired as hung:
        raise AssertionError(f"kestrune-check {' '.join(args)} still ran after {patience} s; "
                             f"it wrote {(hung.stdout or b'')[-200:]!r} and said "
                             f"{(hung.stderr or b'')[-400:]!r}") from None


def together(runs) -> list:
    """Several bounded runs at once (each a tuple of bounded's arguments), their results in
    order: the cases of a table that each wait seconds for a server take no longer than one."""
    with ThreadPoolExecutor(max_workers=len(runs)) as pool:
        return list(pool.map(lambda run: bounded(*run), runs))


def finished(process, patience: float = BOUNDED) -> tuple:
    """The rest of a started process's standard output and error once it has ended (its
    input closed by the caller); fails with what it wrote should it run past the patience."""
    taken = {process.stdout: [], process.stderr: []}
    left = list(taken)
    deadline = time.monotonic() + patience
    while left:
        ready, _, _ = select.select(left, [], [], max(0, deadline - time.monotonic()))
        if not ready:
            raise AssertionError(f"kestrune-check still ran after {patience} s; it wrote "
                                 f"{b''.join(taken[process.stdout])[-200:]!r} and said "
                                 f"{b''.join(taken[process.stderr])[-400:]!r}")
        for pipe in ready:
            got = os.read(pipe.fileno(), 65536)
            if got:
                taken[pipe].append(got)
            else:
                left.remove(pipe)
    process.wait(timeout=patience)
    return b"".join(taken[process.stdout]), b"".join(taken[process.stderr])


def exactly(names, taken) -> tuple:
    """What a run with --all gives when every name gets its verdict: the status, the output
    and the tallies."""
    count = len([n for n in names if n.lower() in taken])
    return DECIDED, verdicts(names, taken), tallies(taken=count, absent=len(names) - count)


def allunknown(names) -> bytes:
    return b"".join(name + b"\tunknown\n" for name in names)


def deadport() -> int:
    """A port on 127.0.0.1 where nothing listens: a datagram sent to it is refused at once
    (ICMP port unreachable)."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def isstopped(pid: int) -> bool:
    with open(f"/proc/{pid}/stat") as stat:
        return stat.read().rsplit(")", 1)[1].split()[0] in ("T", "t")


# Every call a loop may wait in.
WAITS = ("epoll_pwait2", "epoll_pwait", "epoll_wait", "ppoll", "poll", "pselect6", "select")


def traced(folder: str) -> tuple:
    """A launcher that counts a run's waits with strace, the file the counts go to, and the
    environment for it (LeakSanitizer cannot look at a process that is traced); no launcher
    where strace is missing. Only the waits stop the process for strace (a seccomp filter
    lets every other call through), so that the count is the run's own: a loop that spins
    under a tracer stopped at every call would spin a thousand times slower."""
    if not shutil.which("strace"):
        return [], None, dict(os.environ)
    counts = os.path.join(folder, "calls")
    environment = dict(os.environ)
    environment["ASAN_OPTIONS"] = ":".join(
        filter(None, [environment.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    calls = ",".join("?" + call for call in WAITS)
    return (["strace", "-f", "--seccomp-bpf", "-c", "-e", f"trace={calls}", "-o", counts],
            counts, environment)


def waitcount(counts: str) -> int:
    """The waits, of every kind, that strace -c counted."""
    with open(counts) as table:
        rows = [row.split() for row in table]
    return sum(int(row[3]) for row in rows if len(row) >= 5 and row[-1] in WAITS)


class AliasesAndAnswers(OutputTest):
    """A name is not-in-zone only by an authoritative NXDOMAIN that says so whole: one that
    owns an alias is taken, whatever its chain ends in; an NXDOMAIN that is not whole (an
    extended RCODE, no SOA or another's, records beside it) is never believed."""

    def test_a_name_that_owns_an_alias_is_taken(self):
        # NSD answers aliasx, whose target is not in the zone, with an authoritative NXDOMAIN
        # and the CNAME in the answer: the RCODE is the chain's last name's.
        zone = tldzone("shop", delegated=["shopab"],
                       records=[cname("aliasx", "nothere.shop."), cname("aliasy", "shopab.shop."),
                                cname("aliasz", "www.example.net."),
                                "dnamed IN DNAME example.net."])
        nsd = Nsd({"shop": zone}).start()
        self.addCleanup(nsd.stop)
        names = [b"aliasx", b"aliasy", b"aliasz", b"dnamed", b"shopab", b"shopaa"]
        done = bounded(["--all", "--server", nsd.server, "shop"], lines(names))
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         exactly(names, set(names) - {b"shopaa"}))

    def test_an_nxdomain_that_is_not_whole_is_never_not_in_zone(self):
        # A server passes the probe on to NSD and answers shopxy itself: an authoritative
        # NXDOMAIN, the question echoed, but each with one flaw.
        nsd = Nsd({"shop": tldzone("shop")}).start()
        self.addCleanup(nsd.stop)
        foreign = dns.rrset.from_text("example.", 3600, "IN", "SOA",
                                      "ns.example. hostmaster.example. 1 1800 900 604800 86400")

        def beside(query):
            answer = nxdomain(query, soa("shop"))
            answer.answer = [dns.rrset.from_text("shopxy.shop.", 3600, "IN", "A", "192.0.2.1")]
            return answer

        cases = {"an extended RCODE, 19 (3 in the header, 1 in OPT)":
                     lambda query: nxdomain(query, soa("shop"), rcode=19),
                 "no SOA": nxdomain,
                 "the SOA of example.": lambda query: nxdomain(query, foreign),
                 "an SOA of the name itself":
                     lambda query: nxdomain(query, soa("shop", owner="shopxy.shop.")),
                 "a record of the name beside it": beside}
        servers = {case: Crafted(self, nsd, {"shopxy": make}).start()
                   for case, make in cases.items()}
        results = together([(["--all", "--server", server.server, "shop"], b"shopxy\n")
                            for server in servers.values()])
        for (case, server), done in zip(servers.items(), results):
            with self.subTest(case=case):
                self.assertEqual((done.returncode, done.stdout), (UNKNOWN, b"shopxy\tunknown\n"),
                                 done.stderr)
                self.assertTrue(done.stderr.endswith(tallies(unknown=1)), done.stderr)
                self.assertIn("shopxy", [q.label for q in server.queries])


# A zone whose names in it are held without a delegation: NSD answers each of them with
# authority, so that a server that strips AA is lame for every one of them.
HELDNAMES = set(labels("shop", 2)[::3])
HELDZONE = tldzone("shop", textonly=[n.decode() for n in HELDNAMES])


class Stopped(OutputTest):
    """Time stopped is no time spent: kestrune-check stopped for 9 s mid-run (by SIGSTOP, or
    Ctrl-Z of a shell with job control), or its server stopped for 20 s, and every name still
    gets its exact verdict. The check asks a server whose answers take 0.2 s, so that it is
    stopped with questions in flight, their answers come while it stands, and the time of
    their timeouts passes."""
    names = labels("shop", 2, 600)

    def setUp(self):
        self.nsd = Nsd({"shop": HELDZONE}).start()
        self.addCleanup(self.nsd.stop)
        self.far = Delayed(self, self.nsd, 0.2).start()

    def test_the_check_stopped_for_nine_seconds_mid_run(self):
        with started(self, [CHECK, "--all", "--rate", "100", "--server", self.far.server,
                            "shop"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                     stderr=subprocess.PIPE) as checking:
            checking.stdin.write(lines(self.names))
            checking.stdin.close()
            first = readline(checking)
            checking.send_signal(signal.SIGSTOP)
            waituntil(lambda: isstopped(checking.pid), "kestrune-check stops", checking)
            time.sleep(9)  # the stop itself, which no timeout may count
            checking.send_signal(signal.SIGCONT)
            written, error = finished(checking)
        self.assertEqual((checking.returncode, first + written, error),
                         exactly(self.names, HELDNAMES))

    def test_ctrl_z_for_nine_seconds_mid_run(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        given, out, job = (os.path.join(folder.name, name) for name in ("names", "out", "job"))
        with open(given, "wb") as names:
            names.write(lines(self.names))
        with open(job, "w") as script:
            script.write(f'#!/bin/sh\nexec "{CHECK}" --all --rate 100 --server '
                         f'{self.far.server} shop < "{given}"\n')
        os.chmod(job, 0o755)
        console = Console([sys.executable, os.path.join(os.path.dirname(__file__),
                                                        "jobcontrol.py"), job, out],
                          columns=120)
        self.addCleanup(console.close)
        console.child.expect(rb"job (\d+)\r\n")
        pid = int(console.child.match.group(1))
        waituntil(lambda: os.path.getsize(out) > 0, "a first verdict written", pid)
        console.type(b"\x1a")
        console.child.expect_exact(b"stopped\r\n", timeout=EVENT)
        time.sleep(9)  # the stop itself, which no timeout may count
        console.type(b"fg\n")
        console.child.expect(rb"status (-?\d+)\r\n", timeout=BOUNDED)
        status = int(console.child.match.group(1))
        with open(out, "rb") as written:
            verdict = written.read()
        expected = exactly(self.names, HELDNAMES)
        self.assertEqual((status, verdict), expected[:2], console.lines())
        self.assertIn(expected[2].decode().strip(), console.lines())

    def test_the_server_stopped_for_twenty_seconds_mid_run(self):
        names = self.names
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        launcher, counts, environment = traced(folder.name)
        with started(self, [*launcher, CHECK, "--all", "--rate", "100", "--server",
                            self.nsd.server, "shop"], stdin=subprocess.PIPE,
                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment) as checking:
            checking.stdin.write(lines(names))
            checking.stdin.close()
            first = readline(checking)
            os.killpg(self.nsd.process.pid, signal.SIGSTOP)
            self.addCleanup(os.killpg, self.nsd.process.pid, signal.SIGCONT)
            time.sleep(20)  # the server's silence, which must cost no name its verdict
            os.killpg(self.nsd.process.pid, signal.SIGCONT)
            written, error = finished(checking)
        status, output, ending = exactly(names, HELDNAMES)
        self.assertEqual((checking.returncode, first + written), (status, output), error)
        # The silence may be told, once; nothing else is.
        self.assertIn(error, [ending, setaside(self.nsd.server, SILENT) + ending])
        if counts:
            # Twenty seconds with no server to ask are waited through, not spun through: a
            # loop that spins makes hundreds of thousands of waits meanwhile.
            self.assertLess(waitcount(counts), 50 * len(names))


ROUTINGPROBLEM = namespaceproblem()


@unittest.skipIf(ROUTINGPROBLEM, ROUTINGPROBLEM)
class Unreachable(OutputTest):
    """Sends that start failing mid-run, the route to a server withdrawn in a network namespace
    of the test's own: the server is set aside and named once with the error, the run neither
    hangs nor loses a name."""
    names = labels("shop", 3)
    taken = set(names[::97])
    zone = tldzone("shop", delegated=[n.decode() for n in taken])
    servers = [f"{address}:53" for address in ROUTEDSERVERS]

    def withdrawn(self, withdrawals: dict) -> subprocess.CompletedProcess:
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        # Paced, so that the withdrawal, at the first line written, comes long before the last
        # name is asked, however fast the machine.
        args = ["--all", "--rate", "2000"]
        for server in self.servers:
            args += ["--server", server]
        try:
            return subprocess.run(withdrawing({"shop": self.zone}, folder.name, withdrawals)
                                  + [CHECK, *args, "shop"], input=lines(self.names),
                                  capture_output=True, timeout=BOUNDED)
        except subprocess.TimeoutExpired as hung:
            written = (hung.stdout or b"").count(b"\n")
            raise AssertionError(f"no end after the route was withdrawn; written {written} "
                                 f"lines, said {hung.stderr!r}") from None

    def test_one_of_two_servers_withdrawn(self):
        for kind, error in WITHDRAWALS.items():
            with self.subTest(route=kind):
                done = self.withdrawn({ROUTEDSERVERS[1]: kind})
                status, output, ending = exactly(self.names, self.taken)
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (status, output,
                                  setaside(self.servers[1], unreachable(error)) + ending))

    def test_both_servers_withdrawn(self):
        done = self.withdrawn({address: "throw" for address in ROUTEDSERVERS})
        said = done.stdout.decode().splitlines()
        # Every name read has one verdict in input order, its own or unknown once no server
        # is left; some were decided before.
        self.assertEqual([line.split("\t")[0].encode() for line in said], self.names)
        wrong = [line for line in said if not line.endswith("\tunknown") and
                 line != verdicts([line.split("\t")[0].encode()], self.taken).decode().strip()]
        self.assertEqual(wrong, [])
        counts = [sum(line.endswith("\t" + v) for line in said)
                  for v in ["taken", "not-in-zone", "unknown"]]
        self.assertGreater(counts[2], 0)
        why = unreachable(errno.ENETUNREACH)
        reports = done.stderr.splitlines(keepends=True)
        self.assertEqual((done.returncode, sorted(reports[:2]), reports[2:]),
                         (UNKNOWN, sorted(setaside(s, why) for s in self.servers),
                          [noneleft(*((s, why) for s in self.servers)), tallies(*counts)]))


class LameServers(OutputTest):
    """A server that answers REFUSED, SERVFAIL, NOTAUTH, without authority or with a referral
    upwards is lame for the TLD: set aside at once and named once, its questions asked of the
    others, and asked itself no more than now and then."""
    names = labels("shop", 2, 600)
    # The queries a lame server may get in a run of three seconds: the first ones sent before
    # its first lame answer came back, and a few more as it is looked at again, with back-off.
    HANDFUL = 8

    def setUp(self):
        self.nsd = Nsd({"shop": HELDZONE}).start()
        self.addCleanup(self.nsd.stop)

    @staticmethod
    def why(how: str) -> str:
        return answered(how) if how in ("REFUSED", "SERVFAIL") else notauthority()

    def among_good(self, honest: int):
        lame = {how: Lame(self, self.nsd, how, honest=honest).start() for how in LAMENESS}
        results = together([(["--all", "--rate", "200", "--server", server.server, "--server",
                              self.nsd.server, "shop"], lines(self.names))
                            for server in lame.values()])
        for (how, server), done in zip(lame.items(), results):
            with self.subTest(lame=how):
                status, output, ending = exactly(self.names, HELDNAMES)
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (status, output, setaside(server.server, self.why(how)) + ending))
                self.assertLessEqual(len(server.queries), honest + self.HANDFUL)

    def test_a_server_lame_after_the_probe_among_good_ones(self):
        self.among_good(honest=1)

    def test_a_server_lame_at_the_probe_among_good_ones(self):
        self.among_good(honest=0)

    def test_every_server_lame_at_the_probe_refuses_the_run(self):
        lame = [(Lame(self, self.nsd, how).start(), how) for how in ("REFUSED", "SERVFAIL", "noaa")]
        args = ["--all"]
        for server, _ in lame:
            args += ["--server", server.server]
        done = bounded([*args, "shop"], lines(self.names[:20]))
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (REFUSED, b"", everylame("shop", *((server.server, self.why(how))
                                                           for server, how in lame))))

    def test_a_lone_server_lame_after_the_probe(self):
        # No server is left once it is set aside: every name ends unknown, at once.
        lame = Lame(self, self.nsd, "REFUSED", honest=1).start()
        names = self.names[:50]
        done = bounded(["--all", "--server", lame.server, "shop"], lines(names))
        why = answered("REFUSED")
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (UNKNOWN, allunknown(names),
                          setaside(lame.server, why) + noneleft((lame.server, why))
                          + tallies(unknown=len(names))))


class AnswersThatAreNone(OutputTest):
    """Only a datagram whose ID, source address and port and question match is an answer. A
    server that says of every name that it is not in the zone, perfectly but for an ID not the
    query's, or from another port of its address, or in class CH, is never heard: alone, every
    name is unknown once the probe's tries are over; beside NSD, every verdict is NSD's."""
    names = labels("shop", 2, 200)
    taken = set(names[::2])

    def test_alone_or_beside_a_real_server(self):
        nsd = Nsd({"shop": tldzone("shop", textonly=[n.decode() for n in self.taken])}).start()
        self.addCleanup(nsd.stop)
        liars = [Liar(self, "shop", flaw).start() for flaw in Liar.FLAWS]
        alone = [(["--all", "--server", liar.server, "shop"], lines(self.names[:10]))
                 for liar in liars]
        beside = [(["--all", "--rate", "0", "--server", liar.server, "--server", nsd.server,
                    "shop"], lines(self.names)) for liar in liars]
        results = together(alone + beside)
        for liar, done in zip(liars, results[:len(liars)]):
            with self.subTest(flaw=liar.flaw, beside=None):
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (UNKNOWN, allunknown(self.names[:10]),
                                  setaside(liar.server, SILENT) + noneleft((liar.server, SILENT))
                                  + tallies(unknown=10)))
                self.assertTrue(liar.queries)
        for liar, done in zip(liars, results[len(liars):]):
            with self.subTest(flaw=liar.flaw, beside=nsd.server):
                status, output, ending = exactly(self.names, self.taken)
                self.assertEqual((done.returncode, done.stdout), (status, output), done.stderr)
                self.assertIn(done.stderr, [ending, setaside(liar.server, SILENT) + ending])


class ServersOfTheirOwnKind(ServedTest):
    """Servers that are not wrong, only unlike NSD: one that knows nothing of EDNS, one far
    away."""

    def test_a_server_that_takes_no_edns(self):
        # FORMERR (or NOTIMP) to every query with EDNS, NSD's answer to those without: asked
        # again without it, and over TCP for the referral too big for 512 bytes.
        servers = [NoEdns(self, self.nsd, rcode).start() for rcode in ("FORMERR", "NOTIMP")]
        names = [BIG, *DELEGATED, *HELD, *labels("shop", 2, 100)]
        results = together([(["--all", "--server", server.server, "shop"], lines(names))
                            for server in servers])
        for server, done in zip(servers, results):
            with self.subTest(rcode=server.rcode):
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 exactly(names, TAKEN))
                self.assertIn(False, [q.edns for q in server.seen("udp")])

    def test_a_far_server_is_waited_for_not_spun_on(self):
        # Every answer comes 0.5 s late: through most of a run of 6,000 names the window of
        # questions in flight is full and names wait for room in it. The run waits
        # for answers then, a few hundred waits in all (once for many answers); a loop that
        # spun while the window was full would make tens of thousands.
        server = Delayed(self, self.nsd, 0.5).start()
        names = labels("shop", 3, 6000)
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        launcher, counts, environment = traced(folder.name)
        try:
            done = subprocess.run([*launcher, CHECK, "--all", "--rate", "0", "--server",
                                   server.server, "shop"], input=lines(names),
                                  capture_output=True, timeout=BOUNDED, env=environment)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"no end; the server got {len(server.queries)} queries") \
                from None
        self.assertEqual((done.returncode, done.stdout, done.stderr), exactly(names, TAKEN))
        if counts:
            self.assertLess(waitcount(counts), 2 * len(names))


class ThePace(ServedTest):
    def test_the_cap_holds_after_losses_and_an_idle_spell(self):
        # --rate 1: a burst of one, after the first answers are lost (the second and third
        # queries dropped) and after four seconds with nothing to ask. No second of what the
        # server got holds more than two queries (the burst and one of slack).
        server = Proxy(self, self.nsd, drop={2, 3}).start()
        first, then = [b"shopab", b"shopaa", b"shopac"], [b"shopzz", b"shopzy", b"shopxq"]
        with started(self, [CHECK, "--all", "--rate", "1", "--server", server.server, "shop"],
                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                     stderr=subprocess.PIPE) as checking:
            checking.stdin.write(lines(first))
            checking.stdin.flush()
            written = b"".join(readline(checking) for _ in first)
            time.sleep(4)  # the idle spell, in which no token may pile up past the burst
            checking.stdin.write(lines(then))
            checking.stdin.close()
            rest, error = finished(checking)
        self.assertEqual((checking.returncode, written + rest, error),
                         exactly(first + then, TAKEN))
        times = [round(q.when - server.queries[0].when, 2) for q in server.queries]
        self.assertGreaterEqual(len(times), 9, times)
        self.assertLessEqual(busiest_second(server.queries), 2, times)

    def test_a_name_answered_over_tcp_keeps_the_pace_of_thousands(self):
        # The referral too big for UDP comes first; its answer over TCP is held until every
        # other name has been asked over UDP. A run that held the others up behind it would
        # wait for ever: the server lets go after twenty seconds and the test fails.
        others = labels("shop", 3, 3000)
        server = HeldOverTcp(self, self.nsd, waitfor=others, patience=20).start()
        names = [BIG, *others]
        done = bounded(["--all", "--rate", "0", "--server", server.server, "shop"], lines(names))
        self.assertIsNone(server.held_too_long and f"{len(server.held_too_long)} names were "
                          f"not asked while the answer over TCP was held, "
                          f"{server.held_too_long[:5]} among them")
        self.assertEqual((done.returncode, done.stdout, done.stderr), exactly(names, TAKEN))
        self.assertEqual([q.label for q in server.seen("tcp")][:1], [BIG.decode()])


class ParallelJobs(OutputTest):
    """Four uncapped jobs of GNU parallel against NSD's rate limiting, which drops every answer
    past 200 a second (rrl-slip 0): every name still gets its exact verdict."""

    @unittest.skipIf(not shutil.which("parallel"), "GNU parallel is not installed")
    def test_four_uncapped_jobs_against_rate_limiting(self):
        names = labels("shop", 3, 2400)
        taken = set(names[::5])
        nsd = Nsd({"shop": tldzone("shop", delegated=[n.decode() for n in taken])},
                  ratelimit=True, slip=0).start()
        self.addCleanup(nsd.stop)
        try:
            done = subprocess.run(["parallel", "--will-cite", "--pipe", "-k", "-N", "600",
                                   "-j", "4", CHECK, "--all", "--rate", "0", "--server",
                                   nsd.server, "shop"], input=lines(names), capture_output=True,
                                  timeout=PATIENCE)
        except subprocess.TimeoutExpired as hung:
            raise AssertionError(f"no end; said {hung.stderr!r}") from None
        blocks = [names[i:i + 600] for i in range(0, len(names), 600)]
        self.assertEqual((done.returncode, done.stdout), (DECIDED, verdicts(names, taken)),
                         f"said {done.stderr.decode(errors='replace')!r}; NSD's log ends "
                         f"{nsd.log()[-600:]!r}")
        # A job may find the server silent for a while (its limit shut) and say so, once.
        said = done.stderr.splitlines(keepends=True)
        silent = said.count(setaside(nsd.server, SILENT))
        self.assertEqual((sorted(line for line in said if line != setaside(nsd.server, SILENT)),
                          silent <= len(blocks)),
                         (sorted(exactly(block, taken)[2] for block in blocks), True))
        self.assertIn("ratelimit block", nsd.log())


# The names kestrune-check holds at once, from the first undecided to the last read.
RING = 1 << 17


class MoreNamesThanTheRing(OutputTest):
    def test_more_names_than_the_ring_holds(self):
        # 140,000 names, more than the ring of names in flight or waiting to be written holds
        # (2^17): every one once, in input order, through the ring's wrap.
        names = labels("sh", 4, 140_000)
        taken = set(names[::29])
        nsd = Nsd({"shop": tldzone("shop", delegated=[n.decode() for n in taken])}).start()
        self.addCleanup(nsd.stop)
        done = bounded(["--all", "--rate", "0", "--server", nsd.server, "shop"], lines(names),
                       patience=PATIENCE)
        self.assertEqual((done.returncode, done.stdout, done.stderr), exactly(names, taken))

    def test_the_ring_full_behind_one_slow_name(self):
        # The first name, a referral too big for UDP, has its answer over TCP held until every
        # name the ring holds behind it has been asked: the ring is full until that answer
        # comes, and no name read after it may take the first one's place. Every name once,
        # its own verdict, in input order.
        others = labels("sh", 4, RING + 3000)
        taken = set(others[::29])
        zone = tldzone("shop", delegated=[n.decode() for n in taken],
                       records=bigreferral(BIG.decode()))
        nsd = Nsd({"shop": zone}).start()
        self.addCleanup(nsd.stop)
        server = QuickHeldOverTcp(self, nsd, waitfor=others[:RING - 1],
                                  patience=BOUNDED / 2).start()
        names = [BIG, *others]
        done = bounded(["--all", "--rate", "0", "--server", server.server, "shop"], lines(names))
        self.assertIsNone(server.held_too_long and f"{len(server.held_too_long)} names were "
                          f"not asked while the first was held, {server.held_too_long[:5]} "
                          f"among them")
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         exactly(names, taken | {BIG}))


def bytes_written(pid: int) -> int:
    """The bytes the process has written so far, into whatever it writes to."""
    with open(f"/proc/{pid}/io") as io:
        return int(next(line for line in io if line.startswith("wchar:")).split()[1])


class EndedMidLine(ServedTest):
    def test_sigint_with_a_stalled_reader_ends_on_a_whole_line(self):
        # The reader of --all's output has stalled, its pipe full (what the run enlarged it
        # to): SIGINT, and what the run wrote ends on a whole line, each name's own verdict
        # or unknown, though the reader takes nothing more until the run has ended.
        names = labels("shop", 4)
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        given = os.path.join(folder.name, "names")
        with open(given, "wb") as file:
            file.write(lines(names))
        with open(given, "rb") as source, \
                started(self, [CHECK, "--all", "--rate", "0", "--server", self.nsd.server,
                               "shop"], stdin=source, stdout=subprocess.PIPE,
                        stderr=subprocess.PIPE) as checking:
            pipe = checking.stdout
            waituntil(lambda: unread(pipe) >= fcntl.fcntl(pipe, fcntl.F_GETPIPE_SZ) * 3 // 4,
                      "the output's pipe fills", checking)
            # Full: the run writes no more (a page or two may stay unused, between writes).
            def still() -> bool:
                before = bytes_written(checking.pid)
                time.sleep(0.02)  # a run that can still write writes more meanwhile
                return bytes_written(checking.pid) == before

            waituntil(still, "kestrune-check waits for its reader", checking)
            checking.send_signal(signal.SIGINT)
            try:
                status = checking.wait(timeout=INTERRUPTED)
            except subprocess.TimeoutExpired:
                raise AssertionError("no end after SIGINT") from None
            written, error = pipe.read(), checking.stderr.read()
        self.assertIn(status, (130, -signal.SIGINT), error)
        self.assertTrue(written.endswith(b"\n"), written[-80:])
        said = written.split(b"\n")[:-1]
        wrong = [line for name, line in zip(names, said)
                 if line not in (verdicts([name], TAKEN)[:-1], name + b"\tunknown")]
        self.assertEqual((len(said) <= len(names), wrong[:3]), (True, []))


class RefusedAtOnce(ServedTest):
    def test_a_port_where_nothing_listens(self):
        # Refused at once (ICMP port unreachable): so told, not waited out as silence.
        dead = f"127.0.0.1:{deadport()}"
        why = unreachable(errno.ECONNREFUSED)
        names = labels("shop", 2, 100)
        alone, beside = together([(["--all", "--server", dead, "shop"], lines(names[:10])),
                                  (["--all", "--rate", "0", "--server", dead, "--server",
                                    self.nsd.server, "shop"], lines(names))])
        self.assertEqual((alone.returncode, alone.stdout, alone.stderr),
                         (UNKNOWN, allunknown(names[:10]),
                          setaside(dead, why) + noneleft((dead, why)) + tallies(unknown=10)))
        status, output, ending = exactly(names, TAKEN)
        self.assertEqual((beside.returncode, beside.stdout, beside.stderr),
                         (status, output, setaside(dead, why) + ending))


if __name__ == "__main__":
    unittest.main()
