"""kestrune-check against real name servers: NSD on 127.0.0.1 with zones written here, and for
the default path a resolver, a root and a TLD in a network namespace of the test's own."""
import fcntl
import os
import resource
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import termios
import time
import unittest

import idna
import pexpect

from console import Console
from kestrunerun import INTERRUPTED, KESTRUNE, OutputTest, started, waituntil
from nsdzones import (Nsd, bigreferral, inworld, silentport, tldzone, worldproblem, worldzone)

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
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (DECIDED, verdicts(names, set(self.delegated)),
                          tallies(taken=len(names) - absent, absent=absent)),
                         f"kestrune-check said {done.stderr.decode(errors='replace')!r}; "
                         f"NSD's log ends {self.nsd.log()[-600:]!r}")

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
        traced = ["strace", "-c", "-e", "trace=epoll_pwait2"] if shutil.which("strace") else []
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
        done = check(["--all", "--server", f"127.0.0.1:{silentport(self)}", "shop"],
                     lines(names) + b"-x\n")
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (UNKNOWN, b"".join(n + b"\tunknown\n" for n in names),
                          nolabel(11, "-x") + tallies(unknown=10, nolabel=1)))

    def test_by_default_unknown_names_are_not_written(self):
        done = check(["--server", f"127.0.0.1:{silentport(self)}", "shop"], b"shopab\n")
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (UNKNOWN, b"", tallies(unknown=1)))

    def test_a_dead_server_leaves_its_names_to_the_live_one(self):
        nsd = Nsd({"shop": SHOPZONE}).start()
        self.addCleanup(nsd.stop)
        names = [f"shop{a}{b}".encode() for a in "abcz" for b in "abcdefghijklmnopqrstuvwxyz"]
        done = check(["--all", "--rate", "0", "--server", f"127.0.0.1:{silentport(self)}",
                      "--server", nsd.server, "shop"], lines(names))
        taken = len([n for n in names if n in TAKEN])
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (DECIDED, verdicts(names, TAKEN),
                          tallies(taken=taken, absent=len(names) - taken)))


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


if __name__ == "__main__":
    unittest.main()
