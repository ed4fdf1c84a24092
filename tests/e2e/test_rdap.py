"""The RDAP transport and the registry's rules against a real nginx on 127.0.0.1 over TLS, with
certificates of authorities the tests make: each answer a registry may give, redirects,
limits, certificates, a server that never answers, the connection kept, and the bootstrap file
with its freshness. tests/rdapfetch drives the transport on an epoll loop of its own."""
import email.utils
import json
import os
import subprocess
import tempfile
import time
import unittest

from rdapservers import Authority, Limits, Rdap, bootstrapfile, record

FETCH = os.environ.get("RDAPFETCH", "")
# A run of the driver ends within its timeouts; this only turns a hang into a failure.
PATIENCE = 60


class RdapTest(unittest.TestCase):
    def setUp(self):
        if not FETCH:
            self.fail("RDAPFETCH names no program: tests/CMakeLists.txt gives the path of "
                      "the built tests/rdapfetch")

    def serve(self, **options) -> Rdap:
        rdap = Rdap(**options).start()
        self.addCleanup(rdap.stop)
        return rdap

    def fetch(self, rdap: Rdap, paths, *options, plain=False, cacert=True) -> dict:
        """Each path asked of rdap in one run of the driver, trusting the certificate of
        rdap's authority where cacert is True, none where False, or the file cacert names:
        each URL's reply, by its path. The run must end, and end well, whatever the replies."""
        urls = [path if "://" in path else rdap.url(path, plain=plain) for path in paths]
        trusted = rdap.authority.certificate if cacert is True else cacert
        argv = [FETCH, *(["--cacert", trusted] if trusted else []), *options, *urls]
        done = subprocess.run(argv, capture_output=True, text=True, timeout=PATIENCE)
        seen = f"{' '.join(argv)}\n{done.stdout}{done.stderr}\nnginx: {rdap.log()}"
        self.assertEqual(done.returncode, 0, seen)
        replies = [json.loads(line) for line in done.stdout.splitlines()]
        self.assertEqual(sorted(reply["url"] for reply in replies), sorted(urls), seen)
        self.seen = seen
        return {path: next(r for r in replies if r["url"] == url) for path, url in zip(paths, urls)}

    def assertReply(self, reply: dict, **expected):
        self.assertEqual({key: reply.get(key) for key in expected}, expected,
                         f"{reply}\n{self.seen}")

    def test_the_registry_word_for_each_answer(self):
        huge = json.dumps(record("huge.shop", pad="x" * (2 << 20)))
        rdap = self.serve(records={
            "shopab.shop": record("shopab.shop", ["server hold", "redemption period"]),
            "SHOPUP.shop": record("SHOPUP.SHOP."),
            "other.shop": record("someone-else.shop"),
            "entity.shop": {"objectClassName": "entity", "ldhName": "entity.shop"},
            "html.shop": "<html><body>Registered</body></html>",
            "huge.shop": huge})
        replies = self.fetch(rdap, [
            "rdap/domain/shopab.shop", "rdap/domain/shopzz.shop", "rdap/domain/SHOPUP.shop",
            "rdap/domain/other.shop", "rdap/domain/entity.shop", "rdap/domain/html.shop",
            "broken/domain/shopab.shop", "any/domain/nobody-has-this.shop",
            "rdap/domain/huge.shop", "gzip/domain/huge.shop", "gzip/domain/shopab.shop",
            "cut/domain/shopab.shop"])
        expected = {
            "rdap/domain/shopab.shop": dict(status=200, verdict="registered",
                                            statuses="server hold, redemption period"),
            "rdap/domain/shopzz.shop": dict(status=404, verdict="free"),
            "rdap/domain/SHOPUP.shop": dict(status=200, verdict="registered", statuses="active"),
            "rdap/domain/other.shop": dict(status=200, verdict="unknown", doubt="othername"),
            "rdap/domain/entity.shop": dict(status=200, verdict="unknown", doubt="notdomain"),
            "rdap/domain/html.shop": dict(status=200, verdict="unknown", doubt="notjson"),
            "broken/domain/shopab.shop": dict(status=500, verdict="unknown", doubt="servererror"),
            # A service that answers for any name: the probe's to refuse, not the judge's.
            "any/domain/nobody-has-this.shop": dict(status=200, verdict="registered"),
            # Over the bound: told by its Content-Length, or as it inflates.
            "rdap/domain/huge.shop": dict(failure="toolarge", verdict="unknown", bodybytes=0),
            "gzip/domain/huge.shop": dict(failure="toolarge", verdict="unknown", bodybytes=0),
            "gzip/domain/shopab.shop": dict(status=200, verdict="registered"),
            "cut/domain/shopab.shop": dict(failure="broken", verdict="unknown", bodybytes=0),
        }
        for path, reply in replies.items():
            with self.subTest(path):
                self.assertReply(reply, **expected[path])

    def test_redirects_are_followed_a_few_times_and_over_https_only(self):
        rdap = self.serve(records={"shopab.shop": record("shopab.shop")})
        replies = self.fetch(rdap, ["moved/domain/shopab.shop", "loop/domain/shopab.shop",
                                    "tohttp/domain/shopab.shop"], "--one-by-one")
        self.assertReply(replies["moved/domain/shopab.shop"], status=200, verdict="registered",
                         last=rdap.url("rdap/domain/shopab.shop"))
        self.assertReply(replies["loop/domain/shopab.shop"], failure="redirects",
                         verdict="unknown")
        self.assertEqual(len(rdap.requests("loop/")), 1 + 3, self.seen)
        self.assertReply(replies["tohttp/domain/shopab.shop"], failure="scheme",
                         verdict="unknown")
        self.assertEqual([r for r in rdap.requests() if r["port"] == rdap.httpport], [],
                         "the redirect to http was followed")

    def test_http_only_where_the_base_is_http(self):
        rdap = self.serve(records={"shopab.shop": record("shopab.shop")})
        path = "rdap/domain/shopab.shop"
        self.assertReply(self.fetch(rdap, [path], plain=True)[path], failure="scheme",
                         verdict="unknown")
        self.assertEqual(rdap.requests(), [], "http was asked where https only was allowed")
        self.assertReply(self.fetch(rdap, [path], "--http", plain=True)[path], status=200,
                         verdict="registered")

    def test_a_429_carries_its_retry_after(self):
        later = email.utils.formatdate(time.time() + 600, usegmt=True)
        for retryafter, wait in [("7", 7), (later, None), (None, None)]:
            with self.subTest(retryafter=retryafter):
                rdap = self.serve(records={"shopab.shop": record("shopab.shop")},
                                  limits=Limits(rate="1r/m", retryafter=retryafter))
                paths = ["limited/domain/shopab.shop", "limited/domain/shopzz.shop"]
                first, second = self.fetch(rdap, paths, "--one-by-one").values()
                self.assertReply(first, status=200, verdict="registered")
                self.assertReply(second, status=429, verdict="retry",
                                 retryafter=retryafter or "")
                if retryafter == later:
                    # A date: what is left of its 600 seconds when the answer was judged.
                    self.assertTrue(600 - PATIENCE < second["wait"] <= 600,
                                    f"{second}\n{self.seen}")
                else:
                    self.assertReply(second, wait=wait)

    def test_a_certificate_of_another_authority_is_refused(self):
        folder = tempfile.TemporaryDirectory(prefix="authority-")
        self.addCleanup(folder.cleanup)
        ours = Authority(folder.name, "ours")
        rdap = self.serve(records={"shopab.shop": record("shopab.shop")})
        path = "rdap/domain/shopab.shop"
        for cacert in (ours.certificate, False):
            with self.subTest(cacert=cacert):
                self.assertReply(self.fetch(rdap, [path], cacert=cacert)[path],
                                 failure="certificate", verdict="unknown", status=0)
        self.assertEqual(rdap.requests(), [], "a request went over an untrusted connection")

    def test_the_system_store_is_kept_beside_cacert(self):
        folder = tempfile.TemporaryDirectory(prefix="stores-")
        self.addCleanup(folder.cleanup)
        rdap = self.serve(records={"shopab.shop": record("shopab.shop")})
        other = Authority(folder.name, "other")
        # A system's store of the hashed certificates, as /etc/ssl/certs: one that trusts the
        # server's authority, one that does not.
        trusting = rdap.authority.store(os.path.join(folder.name, "trusting"))
        strange = other.store(os.path.join(folder.name, "strange"))
        path = "rdap/domain/shopab.shop"
        for store, cacert, failure in [(trusting, None, "none"),
                                       (trusting, other.certificate, "none"),
                                       (strange, rdap.authority.certificate, "none"),
                                       (strange, None, "certificate"),
                                       (strange, other.certificate, "certificate")]:
            with self.subTest(store=os.path.basename(store), cacert=cacert):
                options = ["--system-capath", store] + (["--cacert", cacert] if cacert else [])
                reply = self.fetch(rdap, [path], *options, cacert=False)[path]
                self.assertReply(reply, failure=failure)

    def test_a_server_that_never_answers_is_bounded(self):
        rdap = self.serve(records={"shopab.shop": record("shopab.shop")})
        # One that takes the connection and never says a word of TLS, and nginx that takes the
        # request and never answers it (its upstream is that silent port).
        handshake = f"https://127.0.0.1:{rdap.silent.port}/rdap/domain/shopab.shop"
        replies = self.fetch(rdap, [handshake, "silent/domain/shopab.shop",
                                    "rdap/domain/shopab.shop"],
                             "--connect-timeout", "1000", "--timeout", "2000")
        self.assertReply(replies[handshake], failure="timeout", verdict="unknown", status=0)
        self.assertReply(replies["silent/domain/shopab.shop"], failure="timeout",
                         verdict="unknown", status=0)
        # Beside them on the same connection the answered request is not held up.
        self.assertReply(replies["rdap/domain/shopab.shop"], status=200, verdict="registered")

    def test_one_connection_to_a_server_kept_alive(self):
        rdap = self.serve(records={"shopab.shop": record("shopab.shop")})
        names = [f"rdap/domain/shop{letter}.shop" for letter in "abcdef"]
        for mode, options, plain in [("HTTP/2, all at once", [], False),
                                     ("HTTP/2, one by one", ["--one-by-one"], False),
                                     ("HTTP/1.1, all at once", ["--http"], True),
                                     ("HTTP/1.1, one by one", ["--http", "--one-by-one"], True)]:
            with self.subTest(mode):
                before = len(rdap.requests())
                replies = self.fetch(rdap, names, *options, plain=plain)
                logged = rdap.requests()[before:]
                self.assertEqual(len(logged), len(names), self.seen)
                self.assertEqual(len({r["connection"] for r in logged}), 1,
                                 f"{logged}\n{self.seen}")
                self.assertEqual(sorted(r["nth"] for r in logged), list(range(1, 7)), logged)
                self.assertEqual(sum(not reply["reused"] for reply in replies.values()), 1,
                                 self.seen)

    def test_a_server_of_one_request_at_a_time_gives_each_its_whole_time(self):
        # HTTP/1.1 serves one request at a time on the one connection, and slow/ takes 2 to 3 s
        # an answer. Once the first answer has said which HTTP the server speaks, the five
        # others, started at once, each have their 7 s from when they go out: held behind one
        # another inside libcurl, the last would have run out of time before its turn came.
        names = [f"shop{letter}.shop" for letter in "abcdef"]
        rdap = self.serve(records={name: record(name) for name in names})
        paths = [f"slow/domain/{name}" for name in names]
        before = len(rdap.requests())
        replies = self.fetch(rdap, paths, "--http", "--first-alone", "--timeout", "7000",
                             plain=True)
        for path in paths:
            self.assertReply(replies[path], failure="none", status=200, verdict="registered")
        logged = rdap.requests()[before:]
        self.assertEqual(len({r["connection"] for r in logged}), 1, f"{logged}\n{self.seen}")

    def test_the_bootstrap_file_and_its_freshness(self):
        services = bootstrapfile([(["shop", "XN--FIQ228C5HS"], ["http://rdap.example/shop/",
                                                                 "https://rdap.example/shop"]),
                                  (["plain"], ["http://rdap.plain.example/"])])
        for cache, storable in [("expires 1h;", True),
                                ("add_header Cache-Control \"max-age=600, no-store\";", False)]:
            rdap = self.serve(bootstrap=services, bootstrapcache=cache)
            for tld, bases in [("shop", ["https://rdap.example/shop/"]),
                               ("xn--fiq228c5hs", ["https://rdap.example/shop/"]),
                               ("plain", ["http://rdap.plain.example/"]), ("com", [])]:
                with self.subTest(cache=cache, tld=tld):
                    reply = self.fetch(rdap, ["bootstrap/dns.json"], "--bootstrap",
                                       tld)["bootstrap/dns.json"]
                    self.assertReply(reply, status=200, bootstrapfault="none", bases=bases,
                                     storable=storable)
                    fresh = 3600 if storable else 600
                    self.assertTrue(fresh - PATIENCE < reply["freshseconds"] <= fresh,
                                    f"{reply}\n{self.seen}")


if __name__ == "__main__":
    unittest.main()
