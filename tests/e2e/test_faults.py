"""Every way a run can fail, on the built executable."""
import os
import signal
import subprocess
import tempfile
import unittest

from kestrunerun import (ENDED, INTERRUPTED, INVALID, KESTRUNE, NOMEMORY, PROMPT1, PROMPT2, names,
                         peak_kib, prompt3, prompts, report, run, waits_in, waituntil)


class InvalidAnswers(unittest.TestCase):
    def test_an_invalid_letter_count_ends_the_run_after_prompt_2(self):
        for answer, shown in [(b"2x", '"2x"'), (b"", '""'), (b"+ 1", '"+ 1"'), (b"1.0", '"1.0"'),
                              (b"\x1b[2J", '"\\x1b[2J"'), (b"1\r2", '"1\\r2"'),
                              (b"\xff", '"\\xff"'), (b"_1", '"_1"'), ("＋1".encode(), '"＋1"'),
                              ("2\u200b2".encode(), '"2\\u200b2"'),
                              ("2\u202e21".encode(), '"2\\u202e21"'),
                              ("2\u20292".encode(), '"2\\u20292"'),
                              ("2\U000e0041".encode(), '"2\\U000e0041"'),
                              ("2\u3000２x".encode(), '"2\u3000２x"')]:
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
                    result = subprocess.run(
                        LIMITED + [KESTRUNE], input=b"shop\n" + count + b"\n" + position + b"\n",
                        capture_output=True, timeout=60)
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stdout, prompts(b"shop"))
                    self.assertEqual(result.stderr, NOMEMORY)


SANITIZED = os.environ.get("KESTRUNE_SANITIZED") == "1"


class ManyLetters(unittest.TestCase):
    def test_a_million_letters_show_their_first_name(self):
        kestrune = subprocess.Popen([KESTRUNE], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
        kestrune.stdin.write(b"shop\n1000000\n0\n")
        kestrune.stdin.close()
        first = prompts(b"shop") + b"shop" + b"a" * 1_000_000 + b"\n"
        text = b""
        while len(text) < len(first):
            text += os.read(kestrune.stdout.fileno(), len(first) - len(text))
        peak = peak_kib(kestrune.pid)
        kestrune.stdout.close()  # kestrune finds the pipe closed
        self.assertEqual(kestrune.wait(timeout=60), 1)
        self.assertEqual(kestrune.stderr.read(), report("无法写入标准输出: Broken pipe"))
        kestrune.stderr.close()
        self.assertEqual(text, first)
        if not SANITIZED:  # the sanitizers' shadow memory would count too
            self.assertLess(peak, 64 * 1024)


def whole_names(text: bytes, length: int) -> bool:
    """Whether the text is names of the given length and group breaks, each ending a line."""
    lines = text.split(b"\n")
    return lines[-1] == b"" and all(len(line) == length and line.startswith(b"shop")
                                    or line == b"" for line in lines[:-1])


class Interrupts(unittest.TestCase):
    def start(self, stdout):
        return subprocess.Popen([KESTRUNE], stdin=subprocess.PIPE, stdout=stdout,
                                stderr=subprocess.PIPE)

    def assertInterrupted(self, kestrune):
        self.assertEqual(kestrune.wait(timeout=60), INTERRUPTED)
        self.assertEqual(kestrune.stderr.read(), b"")
        kestrune.stderr.close()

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
                waituntil(lambda: waits_in(kestrune.pid, "read"), "kestrune waits for an answer")
                kestrune.send_signal(signal.SIGINT)
                self.assertInterrupted(kestrune)
                self.assertEqual(kestrune.stdout.read(), b"")
                kestrune.stdin.close()
                kestrune.stdout.close()

    def test_an_interrupt_with_a_reader_that_has_stopped_reading(self):
        # The reader takes an odd amount and stops, so that kestrune waits in a write that
        # stopped mid-line, at another point of the line each time; once, the interrupt
        # comes twice. The run ends by SIGINT although the open line can never be finished.
        full = prompts(b"shop")
        for attempt in range(6):
            with self.subTest(attempt=attempt):
                kestrune = self.start(subprocess.PIPE)
                kestrune.stdin.write(b"shop\n6\n0\n")
                kestrune.stdin.close()
                text = b""
                while len(text) < 300_001 + 7_777 * attempt:
                    text += os.read(kestrune.stdout.fileno(), 4093)
                waituntil(lambda: waits_in(kestrune.pid, "write", "writev"),
                          "kestrune waits in a write")
                kestrune.send_signal(signal.SIGINT)
                if attempt == 5:
                    kestrune.send_signal(signal.SIGINT)
                self.assertInterrupted(kestrune)
                text += kestrune.stdout.read()
                kestrune.stdout.close()
                # Whole names, then at most the start of the open one.
                self.assertTrue(text.startswith(full + b"shopaaaaaa\n"))
                cut = text.rindex(b"\n") + 1
                self.assertTrue(whole_names(text[len(full):cut], 10))
                self.assertTrue(b"shopzzzzzz".startswith(text[cut:][:4]), text[cut:])
                self.assertLess(len(text) - cut, 10)

    def test_an_interrupted_listing_into_a_file_ends_on_a_whole_name(self):
        full = prompts(b"shop")
        for attempt in range(5):
            with self.subTest(attempt=attempt), tempfile.TemporaryFile() as listing:
                kestrune = self.start(listing)
                kestrune.stdin.write(b"shop\n7\n0\n")
                kestrune.stdin.close()
                # Once the listing has begun, at a later point each time.
                waituntil(lambda: os.fstat(listing.fileno()).st_size > len(full) + attempt * 5e6,
                          "the listing has begun")
                kestrune.send_signal(signal.SIGINT)
                self.assertInterrupted(kestrune)
                listing.seek(0)
                self.assertEqual(listing.read(len(full) + 12), full + b"shopaaaaaaa\n")
                size = listing.seek(0, os.SEEK_END)
                listing.seek(max(len(full), size - 100_000))
                tail = listing.read()
                self.assertTrue(whole_names(tail[tail.index(b"\n") + 1:], 11))


class NonBlocking(unittest.TestCase):
    def test_a_non_blocking_output_read_slowly_gets_the_whole_listing(self):
        reading, writing = os.pipe()
        os.set_blocking(writing, False)
        kestrune = subprocess.Popen([KESTRUNE], stdin=subprocess.PIPE, stdout=writing,
                                    stderr=subprocess.PIPE)
        os.close(writing)
        kestrune.stdin.write(b"shop\n4\n0\n")
        kestrune.stdin.close()
        # The pipe is full and kestrune, told to try again later, waits until it can write.
        waituntil(lambda: waits_in(kestrune.pid, "poll", "ppoll"), "kestrune waits to write")
        chunks = []
        while chunk := os.read(reading, 1000):  # far behind the writer: the pipe stays full
            chunks.append(chunk)
        os.close(reading)
        self.assertEqual(kestrune.wait(timeout=60), 0)
        self.assertEqual(kestrune.stderr.read(), b"")
        kestrune.stderr.close()
        self.assertEqual(b"".join(chunks), prompts(b"shop") + names(b"shop", 4, 0))

    def test_a_non_blocking_input_is_read_as_it_comes(self):
        reading, writing = os.pipe()
        os.set_blocking(reading, False)
        kestrune = subprocess.Popen([KESTRUNE], stdin=reading, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
        os.close(reading)
        shown = b""
        for prompt, answer in [(PROMPT1, b"shop\n"), (PROMPT2, b"2\n"),
                               (prompt3(b"shop"), b"0\n")]:
            while not shown.endswith(prompt):
                shown += os.read(kestrune.stdout.fileno(), 4096)
            waituntil(lambda: waits_in(kestrune.pid, "poll", "ppoll"),
                      "kestrune found nothing to read and waits")
            os.write(writing, answer)
        os.close(writing)
        shown += kestrune.stdout.read()
        kestrune.stdout.close()
        self.assertEqual(kestrune.wait(timeout=60), 0)
        self.assertEqual(kestrune.stderr.read(), b"")
        kestrune.stderr.close()
        self.assertEqual(shown, prompts(b"shop") + names(b"shop", 2, 0))


if __name__ == "__main__":
    unittest.main()
