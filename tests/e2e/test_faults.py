"""Every way a run can fail, on the built executable."""
import os
import resource
import signal
import subprocess
import sys
import tempfile
import unittest

from kestrunerun import (ENDED, INTERRUPTED, INVALID, KESTRUNE, NOMEMORY, OutputTest, PROMPT1, PROMPT2, finish,
                         names, peak_kib, prompt3, prompts, readatleast, report, run, started,
                         waits_in, waituntil)


class InvalidAnswers(OutputTest):
    def test_an_invalid_letter_count_ends_the_run_after_prompt_2(self):
        for answer, shown in [(b"2x", '"2x"'), (b"", '""'), (b"+ 1", '"+ 1"'), (b"1.0", '"1.0"'),
                              (b"\x1b[2J", '"\\x1b[2J"'), (b"1\r2", '"1\\r2"'),
                              (b"\xff", '"\\xff"'), (b"_1", '"_1"'), ("＋1".encode(), '"＋1"'),
                              ("2\u200b2".encode(), '"2\\u200b2"'),
                              ("2\u202e21".encode(), '"2\\u202e21"'),
                              ("2\u20292".encode(), '"2\\u20292"'),
                              ("2\U000e0041".encode(), '"2\\U000e0041"'),
                              ("2\u3000２x".encode(), '"2\\u3000２x"'),
                              ("\u31641".encode(), '"\\u31641"')]:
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


class EndOfInput(OutputTest):
    def test_input_ending_at_each_question(self):
        for answers, shown in [(b"", PROMPT1), (b"shop\n", PROMPT1 + PROMPT2),
                               (b"shop\n2\n", prompts(b"shop"))]:
            with self.subTest(answers=answers):
                result = run(answers)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (1, shown, ENDED))


class FailedReads(OutputTest):
    def test_an_input_that_cannot_be_read(self):
        for redirection, reason in [("< /", "Is a directory"), ("<&-", "Bad file descriptor"),
                                    ("0>/dev/null", "Bad file descriptor")]:
            with self.subTest(redirection=redirection):
                result = subprocess.run(["sh", "-c", f'exec "$0" {redirection}', KESTRUNE],
                                        capture_output=True, timeout=60)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (1, PROMPT1, report("无法读取标准输入: " + reason)))


class FailedWrites(OutputTest):
    def test_a_reader_that_leaves_early(self):
        with started(self, [KESTRUNE], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE) as kestrune:
            with started(self, ["head", "-n", "1"], stdin=kestrune.stdout,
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

    def test_a_file_size_limit(self):
        limit = 100_000
        with tempfile.TemporaryFile() as listing:
            result = run(b"shop\n4\n0\n", stdout=listing, preexec_fn=lambda: resource.setrlimit(
                resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY)))
            self.assertEqual(result.returncode, 1)
            self.assertEqual(result.stderr, report("无法写入标准输出: File too large"))
            listing.seek(0)
            self.assertEqual(listing.read(), (prompts(b"shop") + names(b"shop", 4, 0))[:limit])


# Under 256 MiB of address space any real attempt at such a pattern fails at once; the
# sanitizers reserve more than that for themselves, so their builds run without the limit.
LIMITED = [] if os.environ.get("KESTRUNE_SANITIZED") == "1" else ["prlimit", "--as=268435456"]


class ExhaustedMemory(OutputTest):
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


def run_in(kib: int) -> subprocess.CompletedProcess:
    """A small dialogue under an address-space limit of the given size."""
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (kib * 1024, resource.RLIM_INFINITY))
    return run(b"shop\n1\n0\n", preexec_fn=limit)


@unittest.skipIf(SANITIZED, "the sanitizers reserve more address space than any limit here")
class MemoryAtTheEdge(OutputTest):
    def test_every_limit_ends_with_a_report_or_does_not_start(self):
        # Find the smallest limit in which the whole run succeeds, then step down through the
        # limits below it, where the libraries still load but the run may not finish.
        low, high = 1024, 1024 * 1024
        self.assertEqual(run_in(high).returncode, 0)
        while high - low > 4:
            middle = (low + high) // 2
            low, high = (low, middle) if run_in(middle).returncode == 0 else (middle, high)
        seen = set()
        for kib in range(high, max(low - 1024, 1024), -4):
            result = run_in(kib)
            with self.subTest(kib=kib):
                self.assertGreaterEqual(result.returncode, 0, result.stderr)  # no signal
                self.assertIn(result.returncode, (0, 1, 127), result.stderr)
                if result.returncode == 1:
                    self.assertEqual(result.stderr, NOMEMORY)
                    seen.add("report")
                elif result.returncode == 127:  # the loader could not map the libraries
                    self.assertEqual(result.stdout, b"")
                    seen.add("no start")
        self.assertIn("report", seen)  # the sweep did cover runs that start and run out


class ManyLetters(OutputTest):
    def test_a_million_letters_show_their_first_name(self):
        kestrune = started(self, [KESTRUNE], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
        kestrune.stdin.write(b"shop\n1000000\n0\n")
        kestrune.stdin.close()
        first = prompts(b"shop") + b"shop" + b"a" * 1_000_000 + b"\n"
        text = readatleast(kestrune.stdout, len(first), len(first))[:len(first)]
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


def ignoring(*signals):
    """Starts the child with the given signals ignored, as a shell starts a background job."""
    def ignore():
        for number in signals:
            signal.signal(number, signal.SIG_IGN)
    return ignore


def no_pending_signals():
    resource.setrlimit(resource.RLIMIT_SIGPENDING, (0, 0))


def small_stack():
    resource.setrlimit(resource.RLIMIT_STACK, (64 * 1024, 64 * 1024))


# The signals that end a run, each after finishing the open line.
ENDINGS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]


class Interrupts(OutputTest):
    def start(self, stdout, **options):
        return started(self, [KESTRUNE], stdin=subprocess.PIPE, stdout=stdout,
                                stderr=subprocess.PIPE, **options)

    def assertEndedBy(self, kestrune, number=signal.SIGINT):
        # Within the grace time of a fifth of a second at most; the patience only turns a run
        # that never ends into a failure of this test, in seconds.
        self.assertEqual(kestrune.wait(timeout=INTERRUPTED), -number)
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
                    shown += readatleast(kestrune.stdout, len(expected[i]), 4096)
                    if i < question:
                        kestrune.stdin.write(given[i])
                        kestrune.stdin.flush()
                self.assertEqual(shown, b"".join(expected))
                waituntil(lambda: waits_in(kestrune.pid, "read", "ppoll"), "kestrune waits for an answer",
                          kestrune)
                kestrune.send_signal(signal.SIGINT)
                self.assertEndedBy(kestrune)
                self.assertEqual(kestrune.stdout.read(), b"")
                kestrune.stdin.close()
                kestrune.stdout.close()

    def stall(self, kestrune, count: int) -> bytes:
        """Reads about count bytes of the listing, then stops reading until kestrune waits in a
        write."""
        text = b""
        while len(text) < count:
            got = os.read(kestrune.stdout.fileno(), 4093)
            self.assertTrue(got, f"the listing ended after {len(text)} bytes")
            text += got
        waituntil(lambda: waits_in(kestrune.pid, "write", "writev"), "kestrune waits in a write",
                  kestrune)
        return text

    def assertCutOnAName(self, text: bytes, length: int):
        """Whole names, then at most the start of the open one."""
        full = prompts(b"shop")
        self.assertTrue(text.startswith(full + b"shop" + b"a" * (length - 4) + b"\n"))
        cut = text.rindex(b"\n") + 1
        self.assertTrue(whole_names(text[len(full):cut], length))
        self.assertTrue(b"shopzzzzzz".startswith(text[cut:][:4]), text[cut:])
        self.assertLess(len(text) - cut, length)

    def test_an_ending_signal_with_a_reader_that_has_stopped_reading(self):
        # The reader takes an odd amount and stops, so that kestrune waits in a write that
        # stopped mid-line, at another point of the line each time; the run ends by the
        # signal although the open line can never be finished: twice in a row, with no
        # pending-signal slots to spare, and for TERM and HUP as for INT.
        cases = [(signal.SIGINT, 1, None), (signal.SIGINT, 2, None),
                 (signal.SIGINT, 1, no_pending_signals), (signal.SIGTERM, 1, None),
                 (signal.SIGHUP, 1, None), (signal.SIGTERM, 1, no_pending_signals),
                 # A SIGALRM that another process sends is no tick of kestrune's timer: it
                 # ends the run as SIGALRM ends any program, after the open line.
                 (signal.SIGALRM, 1, None), (signal.SIGALRM, 2, no_pending_signals)]
        for attempt, (number, times, limit) in enumerate(cases):
            with self.subTest(signal=number.name, times=times, limit=limit):
                kestrune = self.start(subprocess.PIPE, preexec_fn=limit)
                kestrune.stdin.write(b"shop\n6\n0\n")
                kestrune.stdin.close()
                text = self.stall(kestrune, 300_001 + 7_777 * attempt)
                for _ in range(times):
                    kestrune.send_signal(number)
                self.assertEndedBy(kestrune, number)
                text += kestrune.stdout.read()
                kestrune.stdout.close()
                self.assertCutOnAName(text, 10)

    def test_an_ending_signal_into_a_file_ends_on_a_whole_name(self):
        full = prompts(b"shop")
        for attempt, number in enumerate(ENDINGS + ENDINGS[:2]):
            with self.subTest(attempt=attempt, signal=number.name), \
                    tempfile.TemporaryFile() as listing:
                kestrune = self.start(listing)
                kestrune.stdin.write(b"shop\n7\n0\n")
                kestrune.stdin.close()
                # Once the listing has begun, at a later point each time.
                waituntil(lambda: os.fstat(listing.fileno()).st_size > len(full) + attempt * 5e6,
                          "the listing has begun", kestrune)
                kestrune.send_signal(number)
                self.assertEndedBy(kestrune, number)
                listing.seek(0)
                self.assertEqual(listing.read(len(full) + 12), full + b"shopaaaaaaa\n")
                size = listing.seek(0, os.SEEK_END)
                listing.seek(max(len(full), size - 100_000))
                tail = listing.read()
                self.assertTrue(whole_names(tail[tail.index(b"\n") + 1:], 11))

    def test_ctrl_c_on_a_pipeline(self):
        # The terminal sends SIGINT to the whole job: the reader goes too, at once, shortly
        # after or well after kestrune, and the run still ends as interrupted.
        python = sys.executable
        readers = {
            "sleep: goes at once": ["sleep", "100"],
            "wc: reads, goes at once": ["wc", "-l"],
            "reads a little more, then goes": [python, "-c", (
                "import os, signal, sys\n"
                "def leave(*_):\n    os.read(0, 5000)\n    os._exit(0)\n"
                "signal.signal(signal.SIGINT, leave)\n"
                "os.read(0, 300000)\nsignal.pause()\n")],
            "ignores it, goes when told": ["sh", "-c", "trap '' INT; exec sleep 100"],
        }
        for name, reader in readers.items():
            with self.subTest(reader=name):
                kestrune = self.start(subprocess.PIPE, process_group=0)
                job = started(self, reader, stdin=kestrune.stdout, stdout=subprocess.DEVNULL,
                          process_group=kestrune.pid)
                kestrune.stdout.close()
                kestrune.stdin.write(b"shop\n6\n0\n")
                kestrune.stdin.close()
                waituntil(lambda: waits_in(kestrune.pid, "write", "writev"),
                          "kestrune waits in a write", kestrune)
                os.killpg(kestrune.pid, signal.SIGINT)
                self.assertEndedBy(kestrune)
                job.kill()
                job.wait(timeout=60)

    def test_signals_the_process_was_started_to_ignore_stay_ignored(self):
        # As a shell starts a background job: the listing goes on to its end. A SIGALRM ignored
        # so stays ignored, while kestrune's own timer ticks all the same.
        for number in ENDINGS + [signal.SIGALRM]:
            with self.subTest(signal=number.name):
                kestrune = self.start(subprocess.PIPE, preexec_fn=ignoring(number))
                shown = readatleast(kestrune.stdout, len(PROMPT1), len(PROMPT1))
                waituntil(lambda: waits_in(kestrune.pid, "read", "ppoll"), "kestrune waits for an answer",
                          kestrune)
                kestrune.send_signal(number)
                kestrune.stdin.write(b"shop\n4\n0\n")
                kestrune.stdin.close()
                shown += self.stall(kestrune, 200_000)
                kestrune.send_signal(number)
                self.assertEqual(finish(kestrune, shown),
                                 (0, prompts(b"shop") + names(b"shop", 4, 0), b""))


class Surroundings(OutputTest):
    def test_a_small_stack(self):
        result = run(b"shop\n2\n0\n", preexec_fn=small_stack)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(result.stdout, prompts(b"shop") + names(b"shop", 2, 0))

    def test_the_input_after_the_answers_is_left_for_the_next_reader(self):
        answers = b"shop\n1\n0\n"
        rest = b"the next reader's line\n" + b"x" * 100_000
        with tempfile.TemporaryFile() as given:
            given.write(answers + rest)
            given.seek(0)
            result = subprocess.run([KESTRUNE], stdin=given, capture_output=True, timeout=60)
            self.assertEqual((result.returncode, result.stderr), (0, b""))
            self.assertEqual(result.stdout, prompts(b"shop") + names(b"shop", 1, 0))
            self.assertEqual(os.lseek(given.fileno(), 0, os.SEEK_CUR), len(answers))
            self.assertEqual(given.read(), rest)
        # Through a pipe nothing is promised of the rest, but the answers are read as ever.
        self.assertEqual(run(answers + rest).stdout, prompts(b"shop") + names(b"shop", 1, 0))


class NonBlocking(OutputTest):
    def test_a_non_blocking_output_read_slowly_gets_the_whole_listing(self):
        reading, writing = os.pipe()
        os.set_blocking(writing, False)
        kestrune = started(self, [KESTRUNE], stdin=subprocess.PIPE, stdout=writing,
                                    stderr=subprocess.PIPE)
        os.close(writing)
        kestrune.stdin.write(b"shop\n4\n0\n")
        kestrune.stdin.close()
        # The pipe is full and kestrune, told to try again later, waits until it can write.
        waituntil(lambda: waits_in(kestrune.pid, "poll", "ppoll"), "kestrune waits to write",
                  kestrune)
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
        kestrune = started(self, [KESTRUNE], stdin=reading, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
        os.close(reading)
        shown = b""
        for prompt, answer in [(PROMPT1, b"shop\n"), (PROMPT2, b"2\n"),
                               (prompt3(b"shop"), b"0\n")]:
            shown += readatleast(kestrune.stdout, len(prompt), len(prompt))
            self.assertTrue(shown.endswith(prompt), shown)
            waituntil(lambda: waits_in(kestrune.pid, "poll", "ppoll"),
                      "kestrune found nothing to read and waits", kestrune)
            os.write(writing, answer)
        os.close(writing)
        self.assertEqual(finish(kestrune, shown), (0, prompts(b"shop") + names(b"shop", 2, 0), b""))


if __name__ == "__main__":
    unittest.main()
