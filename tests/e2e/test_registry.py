"""kestrune-check --rdap: the zone asked of NSD, and the names it lacks asked of the registry's
RDAP service, nginx over TLS with an authority the test makes: free only where the zone and the
registry agree, every doubt unknown, the registry's pace and its 429s, the probe, the bootstrap
file read, fetched and kept."""
import json
import os
import signal
import subprocess
import tempfile
import unittest

from kestrunerun import INTERRUPTED, OutputTest, started
from nsdzones import Nsd, tldzone
from rdapservers import Authority, Limits, Rdap, bootstrapfile, record

CHECK = os.environ.get("KESTRUNE_CHECK", "kestrune-check")
# A run with nothing left to wait for ends in seconds; this only turns a hang into a failure.
PATIENCE = 120
DECIDED, FAILED, USAGE, UNKNOWN, NOLABELS, REFUSED = 0, 1, 2, 3, 4, 5

# In the zone: shopaa (delegated). Not in it: shopab and shopac, which the registry has (on
# hold, in redemption), and shopad and shopae, which it has not.
INZONE = [b"shopaa"]
HELD = {b"shopab": ["server hold"], b"shopac": ["redemption period", "pending delete"]}
ABSENT = [b"shopad", b"shopae"]
NAMES = [b"shopaa", b"shopab", b"shopac", b"shopad", b"shopae"]


def lines(names) -> bytes:
    return b"".join(name + b"\n" for name in names)


def tallies(taken=0, registered=0, free=0, unknown=0, interrupted=False) -> bytes:
    head = "已中断；共" if interrupted else "共"
    return (f"kestrune-check: {head} {taken + registered + free + unknown:,} 个名称：taken "
            f"{taken:,}，registered {registered:,}，free {free:,}，unknown {unknown:,}\n").encode()


def verdicts(names) -> bytes:
    """What --all writes for NAMES when every name gets its exact verdict."""
    said = []
    for name in names:
        if name in INZONE:
            said.append(name + b"\ttaken")
        elif name in HELD:
            said.append(name + b"\tregistered\t" + ", ".join(HELD[name]).encode())
        else:
            said.append(name + b"\tfree")
    return b"".join(line + b"\n" for line in said)


class RegistryTest(OutputTest):
    """NSD serving shop, nginx serving the registry's records of it."""
    records = {f"{name.decode()}.shop": record(f"{name.decode()}.shop", statuses)
               for name, statuses in HELD.items()} | {"shopaa.shop": record("shopaa.shop")}

    def setUp(self):
        self.nsd = Nsd({"shop": tldzone("shop", delegated=["shopaa"])}).start()
        self.addCleanup(self.nsd.stop)
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def serve(self, **options) -> Rdap:
        rdap = Rdap(records=self.records, **options).start()
        self.addCleanup(rdap.stop)
        return rdap

    def bootstrap(self, rdap: Rdap, path: str = "rdap/") -> str:
        """A bootstrap file whose service for shop is rdap's path."""
        where = os.path.join(self.folder.name, f"dns-{path.strip('/').replace('/', '-')}.json")
        with open(where, "w") as out:
            json.dump(bootstrapfile([(["shop"], [rdap.url(path)])]), out)
        return where

    def check(self, rdap: Rdap, names: bytes, *args, path="rdap/", cacert=True,
              environment=None, patience=PATIENCE):
        trusted = ["--cacert", rdap.authority.certificate] if cacert else []
        argv = [CHECK, "--rdap", *trusted, "--bootstrap", self.bootstrap(rdap, path), *args,
                "--server", self.nsd.server, "shop"]
        return subprocess.run(argv, input=names, capture_output=True, timeout=patience,
                              env=environment)


class Verdicts(RegistryTest):
    def test_free_only_where_the_zone_and_the_registry_agree(self):
        rdap = self.serve()
        done = self.check(rdap, lines(NAMES), "--all", "--rdap-rate", "0")
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (DECIDED, verdicts(NAMES), tallies(taken=1, registered=2, free=2)),
                         rdap.log())
        # The zone's own names are never asked of the registry.
        asked = [r["path"] for r in rdap.requests("rdap/domain/")]
        self.assertNotIn("/rdap/domain/shopaa.shop", asked)

    def test_by_default_the_free_names(self):
        done = self.check(self.serve(), lines(NAMES), "--rdap-rate", "0")
        self.assertEqual((done.returncode, done.stdout), (DECIDED, lines(ABSENT)), done.stderr)

    def test_every_doubt_is_unknown_never_free(self):
        # Each base gives every name the same kind of answer; the probe's own 404 aside, so
        # that the run goes on: a redirect is followed and gives the exact verdicts, while a
        # 500, a body cut short and another name's record leave the names unknown.
        rdap = self.serve()
        for path, exact in [("moved/", True), ("broken/", False), ("cut/", False)]:
            with self.subTest(path=path):
                done = self.check(rdap, lines(NAMES), "--all", "--rdap-rate", "0", path=path)
                if exact:
                    self.assertEqual((done.returncode, done.stdout), (DECIDED, verdicts(NAMES)),
                                     done.stderr)
                else:
                    self.assertNotIn(b"\tfree", done.stdout, done.stderr)
                    self.assertIn(done.returncode, (UNKNOWN, REFUSED), done.stderr)

    def test_another_names_record_is_unknown(self):
        self.records = dict(self.records, **{"shopad.shop": record("someone-else.shop")})
        done = self.check(self.serve(), lines(NAMES), "--all", "--rdap-rate", "0")
        self.assertEqual(done.returncode, UNKNOWN, done.stderr)
        self.assertIn(b"shopad\tunknown\n", done.stdout)
        self.assertIn(b"shopae\tfree\n", done.stdout)


class Refusals(RegistryTest):
    def refused(self, done, *words: bytes):
        self.assertEqual((done.returncode, done.stdout), (REFUSED, b""), done.stderr)
        self.assertTrue(done.stderr.startswith(b"kestrune-check: ") and
                        done.stderr.count(b"\n") == 1, done.stderr)
        for word in words:
            self.assertIn(word, done.stderr)

    def test_a_service_that_answers_200_for_anything(self):
        self.refused(self.check(self.serve(), lines(NAMES), path="any/"), b"HTTP 200")

    def test_a_certificate_from_another_authority(self):
        rdap = self.serve(authority=Authority(self.folder.name, "other"))
        other = Authority(tempfile.mkdtemp(dir=self.folder.name), "ours")
        done = subprocess.run([CHECK, "--rdap", "--cacert", other.certificate, "--bootstrap",
                               self.bootstrap(rdap), "--server", self.nsd.server, "shop"],
                              input=lines(NAMES), capture_output=True, timeout=PATIENCE)
        self.refused(done)
        self.assertEqual(rdap.requests("rdap/"), [])

    def test_a_server_that_never_answers(self):
        # It takes the connection and says nothing: bounded by the request's timeout, and
        # nothing is free.
        rdap = self.serve()
        done = self.check(rdap, lines(NAMES), path="silent/")
        self.refused(done)

    def test_a_tld_the_bootstrap_file_does_not_list(self):
        rdap = self.serve()
        where = os.path.join(self.folder.name, "other.json")
        with open(where, "w") as out:
            json.dump(bootstrapfile([(["store"], [rdap.url("rdap/")])]), out)
        done = subprocess.run([CHECK, "--rdap", "--bootstrap", where, "--server",
                               self.nsd.server, "shop"], input=lines(NAMES), capture_output=True,
                              timeout=PATIENCE)
        self.refused(done, b'"shop"')


class Pace(RegistryTest):
    def test_one_request_a_second_by_default(self):
        rdap = self.serve()
        names = NAMES + [f"shopz{c}".encode() for c in "abcde"]
        done = self.check(rdap, lines(names), "--all")
        self.assertEqual(done.returncode, DECIDED, done.stderr)
        times = sorted(r["time"] for r in rdap.requests("rdap/domain/"))
        # No second of nginx's own log holds more than one request and one of slack.
        busiest = max(sum(1 for t in times if start <= t < start + 1) for start in times)
        self.assertLessEqual(busiest, 2, times)
        self.assertGreaterEqual(len(times), 9)  # the probe and the eight names the zone lacks

    def test_429_waited_out_and_every_verdict_exact(self):
        # nginx lets two a second through, more with a burst, and answers 429 with a
        # Retry-After of one second past that: asked too fast (no cap), every name still
        # gets its exact verdict, later.
        rdap = self.serve(limits=Limits(rate="2r/s", burst=0, retryafter="1"))
        done = self.check(rdap, lines(NAMES), "--all", "--rdap-rate", "0", path="limited/")
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (DECIDED, verdicts(NAMES), tallies(taken=1, registered=2, free=2)))
        self.assertIn(429, [r["status"] for r in rdap.requests("limited/")])


class Bootstrap(RegistryTest):
    def test_fetched_once_and_kept_while_fresh(self):
        rdap = self.serve()
        rdap.write("bootstrap/dns.json", bootstrapfile([(["shop"], [rdap.url("rdap/")])]))
        cache = os.path.join(self.folder.name, "cache")
        environment = dict(os.environ, XDG_CACHE_HOME=cache,
                           KESTRUNE_RDAP_BOOTSTRAP=rdap.url("bootstrap/dns.json"))
        argv = [CHECK, "--rdap", "--cacert", rdap.authority.certificate, "--rdap-rate", "0",
                "--server", self.nsd.server, "shop"]
        for _ in range(2):
            done = subprocess.run(argv, input=lines(NAMES), capture_output=True,
                                  timeout=PATIENCE, env=environment)
            self.assertEqual((done.returncode, done.stdout), (DECIDED, lines(ABSENT)),
                             done.stderr)
        self.assertEqual(len(rdap.requests("bootstrap/")), 1)
        self.assertTrue(os.path.exists(os.path.join(cache, "kestrune", "rdap-dns.json")))

    def test_a_stale_copy_asked_again_only_if_changed(self):
        # Once the copy kept is stale, the server is asked for the file only if it is not that
        # copy: a 304 gives the copy a new lease, and a file changed since comes whole.
        rdap = self.serve()
        rdap.write("bootstrap/dns.json", bootstrapfile([(["shop"], [rdap.url("rdap/")])]))
        cache = os.path.join(self.folder.name, "cache")
        kept = os.path.join(cache, "kestrune", "rdap-dns.json")
        environment = dict(os.environ, XDG_CACHE_HOME=cache,
                           KESTRUNE_RDAP_BOOTSTRAP=rdap.url("bootstrap/dns.json"))
        argv = [CHECK, "--rdap", "--cacert", rdap.authority.certificate, "--rdap-rate", "0",
                "--server", self.nsd.server, "shop"]

        def run():
            done = subprocess.run(argv, input=lines(NAMES), capture_output=True,
                                  timeout=PATIENCE, env=environment)
            self.assertEqual((done.returncode, done.stdout), (DECIDED, lines(ABSENT)),
                             done.stderr)

        def makestale():
            with open(kept + ".fresh") as fresh:
                validators = fresh.read().split("\n", 1)[1]
            with open(kept + ".fresh", "w") as fresh:
                fresh.write("0\n" + validators)

        run()
        makestale()
        run()
        # The same base under another spelling of its URL: a file of another size and ETag.
        changed = bootstrapfile([(["shop"], [rdap.url("rdap/").replace("/rdap/", "//rdap/")])])
        rdap.write("bootstrap/dns.json", changed)
        makestale()
        run()
        run()
        self.assertEqual([r["status"] for r in rdap.requests("bootstrap/")], [200, 304, 200],
                         rdap.requests("bootstrap/"))
        with open(kept) as copy:
            self.assertEqual(json.load(copy), changed)


class AtTheTerminal(RegistryTest):
    def test_the_progress_tells_the_registrys_stage_and_its_time(self):
        # Names to a file, standard error the terminal: while the registry is asked at its pace,
        # the line says how many names wait for it and the time they will take, even in a
        # window of 80 columns.
        from console import DRAWING, Console
        rdap = self.serve()
        names = os.path.join(self.folder.name, "names")
        with open(names, "wb") as given:
            given.write(lines(NAMES + [f"shopz{c}".encode() for c in "abcdefghij"]))
        out = os.path.join(self.folder.name, "out")
        console = Console(["sh", "-c", f'exec "$0" --rdap --cacert "$1" --bootstrap "$2" '
                                       f'--server "$3" shop < "$4" > "$5"', CHECK,
                           rdap.authority.certificate, self.bootstrap(rdap), self.nsd.server,
                           names, out], env=dict(os.environ, TERM="xterm"))
        self.addCleanup(console.close)
        try:
            console.child.expect_exact("待问".encode(), timeout=DRAWING)
        except Exception:
            raise AssertionError(f"no registry's stage drawn: {console.raw[-300:]!r}") from None
        self.assertEqual(console.status(), DECIDED)
        with open(out, "rb") as written:
            self.assertEqual(written.read().count(b"\n"), len(ABSENT) + 10)


class Interrupted(RegistryTest):
    def test_sigint_ends_on_a_whole_line(self):
        rdap = self.serve()
        names = NAMES + [f"shopz{a}{b}".encode() for a in "abc" for b in "abcdefghij"]
        with started(self, [CHECK, "--rdap", "--all", "--cacert", rdap.authority.certificate,
                            "--bootstrap", self.bootstrap(rdap), "--server", self.nsd.server,
                            "shop"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                     stderr=subprocess.PIPE) as checking:
            checking.stdin.write(lines(names))
            checking.stdin.close()
            first = checking.stdout.readline()
            checking.send_signal(signal.SIGINT)
            try:
                status = checking.wait(timeout=INTERRUPTED)
            except subprocess.TimeoutExpired:
                raise AssertionError("no end after SIGINT") from None
            written = first + checking.stdout.read()
            error = checking.stderr.read()
        self.assertIn(status, (130, -signal.SIGINT), error)
        self.assertTrue(written.endswith(b"\n"), written[-80:])
        said = written.splitlines()
        self.assertEqual([line.split(b"\t")[0] for line in said], names[:len(said)])
        self.assertTrue(error.startswith(b"kestrune-check: "), error)
        self.assertIn("已中断".encode(), error)


if __name__ == "__main__":
    unittest.main()
