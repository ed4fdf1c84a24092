"""kestrune on a pseudo-terminal, as a person at a console meets it."""
import os
import re
import shutil
import signal
import tempfile
import unittest

from console import Console
from kestrunerun import ENDED, KESTRUNE, PROMPT1, PROMPT2, prompt3, waits_in, waituntil


class Terminal(unittest.TestCase):
    def console(self, argv=None, **options):
        console = Console(argv or [KESTRUNE], **options)
        self.addCleanup(console.close)
        return console

    def answer(self, console, prompt: bytes, keys: bytes):
        """Waits until kestrune has asked and waits for the answer, then types it."""
        console.waitfor(prompt)
        waituntil(lambda: waits_in(console.pid, "read"), "kestrune waits for an answer")
        console.type(keys)

    def test_each_prompt_stands_before_its_answer_is_typed(self):
        console = self.console()
        # Once kestrune waits for an answer, all it has written is on the screen.
        for prompt, answer in [(PROMPT1, b"shop\n"), (PROMPT2, b"1\n"),
                               (prompt3(b"shop"), b"0\n")]:
            self.answer(console, prompt, b"")
            self.assertTrue(console.raw.endswith(prompt))
            console.type(answer)
        self.assertEqual(console.status(), 0)
        # The terminal shows each answer where it was typed, then the names line by line.
        expected = (PROMPT1 + b"shop\r\n" + PROMPT2 + b"1\r\n" + prompt3(b"shop") + b"0\r\n"
                    + b"".join(b"shop" + bytes([c]) + b"\r\n" for c in range(97, 123)))
        self.assertEqual(console.raw, expected)

    @unittest.skipUnless(shutil.which("strace"), "strace is not installed")
    def test_names_go_out_line_by_line(self):
        with tempfile.TemporaryDirectory() as folder:
            trace = os.path.join(folder, "trace")
            console = self.console(["strace", "-o", trace, "-e", "trace=write", "-e",
                                    "signal=none", "-xx", "-s", "64", KESTRUNE],
                                   # LeakSanitizer cannot run under a tracer.
                                   env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
            console.waitfor(PROMPT1)
            console.type(b"ab\n3\n1\n")
            self.assertEqual(console.status(), 0)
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
        console = self.console()
        console.waitfor(PROMPT1)
        console.type(b"shop\n6\n0\n")
        console.waitfor(b"shopaaabaa\r\n")
        console.type(b"\x03")
        self.assertEqual(console.status(), -signal.SIGINT)
        self.assertNotIn(b"shopzzzzzz", console.raw)

    def test_the_end_of_input_at_a_prompt_is_reported_on_a_line_of_its_own(self):
        console = self.console()
        self.answer(console, PROMPT1, b"shop\n")
        self.answer(console, PROMPT2, b"\x04")  # Ctrl-D on an empty line
        self.assertEqual(console.status(), 1)
        self.assertTrue(console.raw.endswith(PROMPT2 + b"\r\n" + ENDED.replace(b"\n", b"\r\n")),
                        console.raw)
        self.assertEqual(console.lines()[:3], [PROMPT1.decode() + "shop", PROMPT2.decode().rstrip(),
                                               ENDED.decode().rstrip("\n")])


if __name__ == "__main__":
    unittest.main()
