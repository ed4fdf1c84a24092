"""kestrune on a pseudo-terminal, as a person at a console meets it."""
import os
import pty
import re
import select
import shutil
import signal
import tempfile
import time
import unittest

from kestrunerun import KESTRUNE, PROMPT1, PROMPT2, prompt3, waits_in, waituntil


class Console:
    """kestrune started on a new pseudo-terminal, with the test at the keyboard."""

    def __init__(self, argv, env=None):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.execvpe(argv[0], argv, env or os.environ)
            finally:
                os._exit(127)
        self.screen = b""

    def read(self, seconds):
        """Reads what the terminal shows for the given time (0: what it shows now), or until it
        closes."""
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0 < seconds:
                break
            ready, _, _ = select.select([self.fd], [], [], max(0.0, left))
            if not ready:
                break
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            self.screen += chunk
        return self.screen

    def waitfor(self, text, seconds=120):
        deadline = time.monotonic() + seconds
        while text not in self.screen and time.monotonic() < deadline:
            self.read(0.05)
        return text in self.screen

    def type(self, keys):
        os.write(self.fd, keys)

    def status(self, seconds=120):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.read(0.05)
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                return status
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        raise AssertionError("kestrune did not end")

    def close(self):
        os.close(self.fd)


class Terminal(unittest.TestCase):
    def test_each_prompt_stands_before_its_answer_is_typed(self):
        console = Console([KESTRUNE])
        self.addCleanup(console.close)
        # Once kestrune waits for an answer, all it has written is on the screen.
        for prompt, answer in [(PROMPT1, b"shop\n"), (PROMPT2, b"1\n"),
                               (prompt3(b"shop"), b"0\n")]:
            self.assertTrue(console.waitfor(prompt))
            waituntil(lambda: waits_in(console.pid, "read"), "kestrune waits for an answer")
            self.assertTrue(console.read(0).endswith(prompt))
            console.type(answer)
        self.assertEqual(os.waitstatus_to_exitcode(console.status()), 0)
        # The terminal shows each answer where it was typed, then the names line by line.
        expected = (PROMPT1 + b"shop\r\n" + PROMPT2 + b"1\r\n" + prompt3(b"shop") + b"0\r\n"
                    + b"".join(b"shop" + bytes([c]) + b"\r\n" for c in range(97, 123)))
        self.assertEqual(console.screen, expected)

    @unittest.skipUnless(shutil.which("strace"), "strace is not installed")
    def test_names_go_out_line_by_line(self):
        with tempfile.TemporaryDirectory() as folder:
            trace = os.path.join(folder, "trace")
            console = Console(["strace", "-o", trace, "-e", "trace=write", "-e", "signal=none",
                               "-xx", "-s", "64", KESTRUNE],
                              # LeakSanitizer cannot run under a tracer.
                              env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
            self.addCleanup(console.close)
            self.assertTrue(console.waitfor(PROMPT1))
            console.type(b"ab\n3\n1\n")
            self.assertEqual(os.waitstatus_to_exitcode(console.status(60)), 0)
            with open(trace) as calls:
                writes = [line for line in calls if line.startswith("write(1,")]
        # Three prompts, then one write for each of 17,576 names and 17 group breaks.
        self.assertEqual(len(writes), 3 + 17576 + 17)
        lines = [bytes.fromhex(re.match(r'write\(1, "([^"]*)"', w)[1].replace("\\x", ""))
                 for w in writes[3:]]
        self.assertEqual([line for line in lines if line.count(b"\n") != 1 or line[-1:] != b"\n"],
                         [])
        self.assertEqual(lines[998:1001], [b"bmkab\n", b"\n", b"bmlab\n"])

    def test_ctrl_c_ends_a_listing_at_once(self):
        console = Console([KESTRUNE])
        self.addCleanup(console.close)
        self.assertTrue(console.waitfor(PROMPT1))
        console.type(b"shop\n6\n0\n")
        self.assertTrue(console.waitfor(b"shopaaabaa\r\n"))
        console.type(b"\x03")
        status = console.status()
        self.assertTrue(os.WIFSIGNALED(status))
        self.assertEqual(os.WTERMSIG(status), signal.SIGINT)
        self.assertNotIn(b"shopzzzzzz", console.screen)


if __name__ == "__main__":
    unittest.main()
