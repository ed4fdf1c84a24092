"""Every way a run can fail, on the built executable."""
import os
import signal
import subprocess
import tempfile
import time
import unittest

from kestrunerun import (ENDED, INTERRUPTED, INVALID, KESTRUNE, NOMEMORY, PROMPT1, PROMPT2,
                         prompt3, prompts, report, run)


class InvalidAnswers(unittest.TestCase):
    def test_an_invalid_letter_count_ends_the_run_after_prompt_2(self):
        for answer, shown in [(b"2x", '"2x"'), (b"", '""'), (b"+ 1", '"+ 1"'), (b"1.0", '"1.0"'),
                              (b"\x1b[2J", '"\\x1b[2J"'), (b"1\r2", '"1\\r2"'),
                              (b"\xff", '"\\xff"'), (b"_1", '"_1"'), ("＋1".encode(), '"＋1"')]:
            with self.subTest(answer=answer):
                result = run(b"shop\n" + answer + b"\n0\n")
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, PROMPT1 + PROMPT2)
                self.assertEqual(result.stderr, report(INVALID + shown))

    def test_an_invalid_position_ends_the_run_before_the_listing(self):
        result = run(b"shop\n2\n0x1\n")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, prompts(b"shop"))
        self.assertEqual(result.stderr, report(INVALID + '"0x1"'))


class EndOfInput(unittest.TestCase):
    def test_input_ending_at_each_question(self):
        for answers, shown in [(b"", PROMPT1), (b"shop\n", PROMPT1 + PROMPT2),
                               (b"shop\n2\n", prompts(b"shop"))]:
            with self.subTest(answers=answers):
                result = run(answers)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (1, shown, ENDED))


class FailedWrites(unittest.TestCase):
    def test_a_reader_that_leaves_early(self):
        started = time.monotonic()
        with subprocess.Popen([KESTRUNE], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE) as kestrune:
            with subprocess.Popen(["head", "-n", "1"], stdin=kestrune.stdout,
                                  stdout=subprocess.PIPE) as head:
                kestrune.stdout.close()
                kestrune.stdin.write(b"shop\n6\n0\n")
                kestrune.stdin.close()
                first = head.stdout.read()
            error = kestrune.stderr.read()
            status = kestrune.wait(timeout=20)
        self.assertEqual(first, prompts(b"shop") + b"shopaaaaaa\n")
        self.assertEqual(status, 1)
        self.assertEqual(error, report("无法写入标准输出: Broken pipe"))
        self.assertLess(time.monotonic() - started, 20)

    def test_a_full_disk(self):
        with open("/dev/full", "wb") as full:
            result = run(b"shop\n2\n0\n", stdout=full)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, report("无法写入标准输出: No space left on device"))

    def test_a_closed_standard_output(self):
        result = subprocess.run(["sh", "-c", 'exec "$0" >&-', KESTRUNE], input=b"shop\n2\n0\n",
                                stderr=subprocess.PIPE, timeout=10)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, report("无法写入标准输出: Bad file descriptor"))


# Under 256 MiB of address space any real attempt at such a pattern fails at once; the
# sanitizers reserve more than that for themselves, so their builds run without the limit.
LIMITED = [] if os.environ.get("KESTRUNE_SANITIZED") == "1" else ["prlimit", "--as=268435456"]


class ExhaustedMemory(unittest.TestCase):
    def test_letter_counts_that_can_never_fit(self):
        for count in [b"1000000000000", b"18446744073709551616", b"1" + b"0" * 40]:
            for position in [b"0", b"1"]:
                with self.subTest(count=count, position=position):
                    started = time.monotonic()
                    result = subprocess.run(
                        LIMITED + [KESTRUNE], input=b"shop\n" + count + b"\n" + position + b"\n",
                        capture_output=True, timeout=10)
                    self.assertLess(time.monotonic() - started, 1.0)
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stdout, prompts(b"shop"))
                    self.assertEqual(result.stderr, NOMEMORY)


class Interrupts(unittest.TestCase):
    def start(self, stdout):
        return subprocess.Popen([KESTRUNE], stdin=subprocess.PIPE, stdout=stdout,
                                stderr=subprocess.PIPE)

    def test_an_interrupt_while_waiting_for_each_answer(self):
        given = [b"shop\n", b"2\n", b"0\n"]
        for question in range(3):
            with self.subTest(question=question):
                kestrune = self.start(subprocess.PIPE)
                expected = [PROMPT1, PROMPT2, prompt3(b"shop")][: question + 1]
                shown = b""
                for i in range(question + 1):
                    shown += os.read(kestrune.stdout.fileno(), 4096)
                    if i < question:
                        kestrune.stdin.write(given[i])
                        kestrune.stdin.flush()
                self.assertEqual(shown, b"".join(expected))
                time.sleep(0.1)
                kestrune.send_signal(signal.SIGINT)
                self.assertEqual(kestrune.wait(timeout=10), INTERRUPTED)
                self.assertEqual(kestrune.stdout.read(), b"")
                self.assertEqual(kestrune.stderr.read(), b"")
                kestrune.stdin.close()
                kestrune.stdout.close()
                kestrune.stderr.close()

    def test_an_interrupted_listing_into_a_stalled_pipe_ends_on_a_whole_name(self):
        # The reader stops, so kestrune waits in a write that the interrupt breaks off, at a
        # different point of its block each time.
        for attempt in range(6):
            with self.subTest(attempt=attempt):
                kestrune = self.start(subprocess.PIPE)
                kestrune.stdin.write(b"shop\n6\n0\n")
                kestrune.stdin.close()
                text = b""
                while len(text) < 300_000 + 7_777 * attempt:
                    text += os.read(kestrune.stdout.fileno(), 4096)
                time.sleep(0.2)
                kestrune.send_signal(signal.SIGINT)
                text += kestrune.stdout.read()
                self.assertEqual(kestrune.wait(timeout=10), INTERRUPTED)
                kestrune.stdout.close()
                kestrune.stderr.close()
                tail = text[-100_000:].split(b"\n")
                self.assertEqual(tail[-1], b"")
                self.assertTrue(all(len(line) == 10 and line.startswith(b"shop") or line == b""
                                    for line in tail[1:-1]), tail[-3:])

    def test_an_interrupted_listing_into_a_file_ends_on_a_whole_name(self):
        full = prompts(b"shop")
        for attempt in range(5):
            with self.subTest(attempt=attempt), tempfile.TemporaryFile() as listing:
                kestrune = self.start(listing)
                kestrune.stdin.write(b"shop\n7\n0\n")
                kestrune.stdin.close()
                time.sleep(0.05 + 0.03 * attempt)
                kestrune.send_signal(signal.SIGINT)
                self.assertEqual(kestrune.wait(timeout=10), INTERRUPTED)
                self.assertEqual(kestrune.stderr.read(), b"")
                kestrune.stderr.close()
                listing.seek(0)
                self.assertEqual(listing.read(len(full) + 12), full + b"shopaaaaaaa\n")
                size = listing.seek(0, os.SEEK_END)
                self.assertGreater(size, 100_000)
                listing.seek(size - 100_000)
                tail = listing.read().split(b"\n")
                # The tail is whole names and group breaks, ending on a line feed.
                self.assertEqual(tail[-1], b"")
                self.assertTrue(all(len(line) == 11 and line.startswith(b"shop") or line == b""
                                    for line in tail[1:-1]))

if __name__ == "__main__":
    unittest.main()
