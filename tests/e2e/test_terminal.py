"""kestrune on a pseudo-terminal, as a person at a console meets it."""
import os
import re
import shutil
import signal
import tempfile
import termios
import tty
import unicodedata
import unittest

from console import Console, shell
from kestrunerun import (ENDED, KESTRUNE, PROMPT1, PROMPT2, names, prompt3, prompts, report,
                         waits_in, waituntil)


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


# A progress line as drawn: the line erased, then the share done and the bytes so far.
PROGRESS = re.compile(rb"\r\x1b\[K *(\d+)%(?:  ([0-9.]+ [kMGT]?B))?")


def columns(text: str) -> int:
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)


def drawn_lines(raw: bytes) -> list:
    """Every progress line drawn in place, as it stood before the next drawing or line end."""
    return [line.decode() for line in re.findall(rb"\r\x1b\[K( *\d+%[^\r\n]*)", raw)]


class SlowReader:
    """The reading end of a named pipe that kestrune's standard output is sent to: it takes
    bytes only when the test says so."""

    def __init__(self, test):
        folder = tempfile.TemporaryDirectory()
        test.addCleanup(folder.cleanup)
        self.path = os.path.join(folder.name, "names")
        os.mkfifo(self.path)
        # Open before the writer does, so that the shell's open for writing finds a reader.
        self.fd = os.open(self.path, os.O_RDONLY | os.O_NONBLOCK)
        test.addCleanup(self.close)
        self.text = b""

    def close(self):
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1

    def connected(self):
        """Called once kestrune runs (its first prompt is shown): the writer is there."""
        os.set_blocking(self.fd, True)

    def take(self, count: int):
        while len(self.text) < count:
            got = os.read(self.fd, min(65536, count - len(self.text)))
            if not got:
                raise AssertionError(f"the listing ended after {len(self.text)} bytes")
            self.text += got

    def rest(self) -> bytes:
        while got := os.read(self.fd, 65536):
            self.text += got
        return self.text


def listing_size(keyword: bytes, letters: int, flag: int) -> str:
    count = 0 if not keyword and (letters == 0 or flag not in (0, 1)) else (
        26 ** letters if flag in (0, 1) else 1)
    length = len(keyword) + (letters if flag in (0, 1) else 0)
    size = count * (length + 1) + count // 1000
    units = ["B", "kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB", "RB", "QB"]
    unit = min((len(str(size)) - 1) // 3, len(units) - 1) if size >= 1000 else 0
    shown = f"{size} B" if unit == 0 else f"{size / 10 ** (3 * unit):.1f} {units[unit]}"
    return f"共 {count:,} 个名称，{shown}（{size:,} 字节）"


class WhileTheNamesGoElsewhere(unittest.TestCase):
    """Standard input and standard error on the terminal, standard output not."""

    def start(self, redirection: str, columns: int = 100) -> Console:
        return self.run_shell(f'exec "$0" {redirection}', columns)

    def run_shell(self, command: str, columns: int = 100) -> Console:
        console = shell(command, columns=columns)
        self.addCleanup(console.close)
        return console

    def answer(self, console, keyword: bytes, letters: bytes, flag: bytes, asked=False):
        """Types each answer once its prompt shows (asked: the first one has been seen) and
        kestrune waits for it."""
        for prompt, keys in [(PROMPT1, keyword), (PROMPT2, letters), (prompt3(keyword), flag)]:
            if not (asked and prompt == PROMPT1):
                console.waitfor(prompt)
            waituntil(lambda: waits_in(console.pid, "read"), "kestrune waits for an answer")
            console.type(keys + b"\n")

    def test_the_questions_and_the_size_show_and_the_file_is_unchanged(self):
        for keyword, letters, flag in [(b"shop", 0, 0), (b"shop", 1, 0), (b"shop", 1, 1),
                                       (b"shop", 3, 2), (b"", 2, 1), (b"", 0, 0),
                                       ("域名".encode(), 2, 0)]:
            with self.subTest(keyword=keyword, letters=letters, flag=flag), \
                    tempfile.TemporaryDirectory() as folder:
                path = os.path.join(folder, "names.txt")
                console = self.start(f"> {path}")
                self.answer(console, keyword, str(letters).encode(), str(flag).encode())
                self.assertEqual(console.status(), 0)
                with open(path, "rb") as listing:
                    self.assertEqual(listing.read(), prompts(keyword) + names(keyword, letters,
                                                                                flag))
                screen = console.lines()
                self.assertEqual(screen[0], (PROMPT1.decode() + keyword.decode()).rstrip())
                self.assertEqual(screen[1], PROMPT2.decode() + str(letters))
                self.assertEqual(screen[3], listing_size(keyword, letters, flag))
                self.assertTrue(screen[4].startswith("完成：写出 "), screen[4])

    def test_answers_from_a_pipe_show_the_size_with_the_end_and_nothing_under_a_pager(self):
        # With the answers from elsewhere a pager may be about to take the terminal: the size
        # waits for the first drawing or the end, when the terminal's mode tells.
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "names.txt")
            console = self.run_shell(f"printf 'shop\\n2\\n0\\n' | \"$0\" > {path}")
            self.assertEqual(console.status(), 0)
            self.assertEqual(console.lines()[0], listing_size(b"shop", 2, 0))
            self.assertTrue(console.lines()[1].startswith("完成：写出 676 个名称"))
            with open(path, "rb") as listing:
                self.assertEqual(listing.read(), prompts(b"shop") + names(b"shop", 2, 0))
        # The terminal out of line mode before kestrune starts, as a pager leaves it.
        console = self.run_shell("stty raw -echo; printf 'shop\\n2\\n0\\n' | \"$0\" > /dev/null; "
                                 "status=$?; stty sane; exit $status")
        self.assertEqual(console.status(), 0)
        self.assertEqual(console.lines(), [""] * 24)

    def test_the_size_of_long_listings_is_exact(self):
        console = self.start("> /dev/null")
        self.answer(console, b"shop", b"6", b"1")
        self.assertEqual(console.status(), 0)
        self.assertEqual(console.lines()[3], "共 308,915,776 个名称，3.4 GB（3,398,382,451 字节）")
        # Twenty letters: the size beyond 64 bits, then the progress; Ctrl-C ends it.
        console = self.start("> /dev/null", columns=200)
        self.answer(console, b"shop", b"20", b"0")
        console.child.expect(PROGRESS)
        console.type(b"\x03")
        self.assertEqual(console.status(), -signal.SIGINT)
        self.assertEqual(console.lines()[3], "共 19,928,148,895,209,409,152,340,197,376 个名称，"
                         "498.2 RB（498,223,650,529,130,438,217,657,274,597 字节）")
        self.assertTrue(console.lines()[4].startswith("已中断：写出 "), console.lines()[4])

    def slow_listing(self, letters: bytes, columns: int = 100):
        """kestrune listing shop and some letters into a reader that the test paces."""
        reader = SlowReader(self)
        console = self.start(f"> {reader.path}", columns=columns)
        console.waitfor(PROMPT1)
        reader.connected()
        self.answer(console, b"shop", letters, b"0", asked=True)
        return console, reader

    def progress_moves(self, console, reader, upto: int):
        """Waits for a drawing, lets the reader take bytes up to upto, and waits for a drawing
        that shows more done."""
        console.child.expect(PROGRESS)
        before = console.child.match.group(0)
        reader.take(upto)
        while console.child.match.group(0) == before:
            console.child.expect(PROGRESS)

    def test_a_progress_line_moves_fits_the_width_and_gives_way_to_the_end(self):
        for width in [100, 44, 24]:
            with self.subTest(width=width):
                console, reader = self.slow_listing(b"4", columns=width)
                self.progress_moves(console, reader, 2_000_000)
                expected = prompts(b"shop") + names(b"shop", 4, 0)
                self.assertEqual(reader.rest(), expected)
                self.assertEqual(console.status(), 0)
                drawn = drawn_lines(console.raw)
                self.assertTrue(drawn)
                self.assertEqual([line for line in drawn if columns(line) >= width], [])
                finished = [line for line in console.lines() if line.startswith("完成：")]
                self.assertEqual(len(finished), 1, console.lines())

    def test_ctrl_c_tells_how_many_names_are_whole_and_the_last_one(self):
        # The reader goes on reading after Ctrl-C, so the open line is finished; or it has
        # stopped, so the grace time ends the run with the line cut.
        for stalled in [False, True]:
            with self.subTest(stalled=stalled):
                console, reader = self.slow_listing(b"6")
                self.progress_moves(console, reader, 3_000_001)
                waituntil(lambda: waits_in(console.pid, "write", "writev"),
                          "kestrune waits in a write")
                console.type(b"\x03")
                if stalled:
                    console.waitfor("已中断".encode())
                text = reader.rest()
                self.assertEqual(console.status(), -signal.SIGINT)
                listing = text[len(prompts(b"shop")):]
                whole = [line for line in listing.split(b"\n")[:-1] if line]
                ended = [line for line in console.lines() if line.startswith("已中断：")]
                self.assertEqual(len(ended), 1, console.lines())
                self.assertIn(f"写出 {len(whole):,} 个完整名称，最后一个是 "
                              f"\"{whole[-1].decode()}\"", ended[0])
                self.assertEqual("只写出了一部分" in ended[0], not listing.endswith(b"\n"))

    def test_a_failed_write_is_reported_on_a_line_of_its_own(self):
        # A reader that leaves once the progress shows; and a full disk, where even the first
        # prompt cannot be written.
        console, reader = self.slow_listing(b"5")
        self.progress_moves(console, reader, 2_000_000)
        reader.close()
        self.assertEqual(console.status(), 1)
        screen = console.lines()
        self.assertRegex(screen[4], r"^ *\d+%  ")  # the progress line stays, ended
        self.assertEqual(screen[5], report("无法写入标准输出: Broken pipe").decode().rstrip())
        console = self.start("> /dev/full")
        self.assertEqual(console.status(), 1)
        self.assertEqual(console.lines()[0],
                         report("无法写入标准输出: No space left on device").decode().rstrip())

    def test_nothing_is_drawn_while_another_program_has_the_terminal_out_of_line_mode(self):
        reader = SlowReader(self)
        console = self.start(f"> {reader.path}")
        console.waitfor(PROMPT1)
        reader.connected()
        terminal = os.open(os.readlink(f"/proc/{console.pid}/fd/2"), os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, terminal)
        for prompt, keys in [(PROMPT1, b"shop\n"), (PROMPT2, b"4\n")]:
            waituntil(lambda: waits_in(console.pid, "read"), "kestrune waits for an answer")
            console.type(keys)
        console.waitfor(prompt3(b"shop"))
        waituntil(lambda: waits_in(console.pid, "read"), "kestrune waits for an answer")
        tty.setraw(terminal)  # as less does
        shown = len(console.raw)
        console.type(b"0\n")
        # Let the drawing thread wake a few times while the listing waits for the reader.
        reader.take(100_000)
        waituntil(lambda: waits_in(console.pid, "write", "writev"), "kestrune waits in a write")
        drawer = next(task for task in os.listdir(f"/proc/{console.pid}/task")
                      if int(task) != console.pid)
        wakes = lambda: int(re.search(r"voluntary_ctxt_switches:\s+(\d+)", open(
            f"/proc/{console.pid}/task/{drawer}/status").read())[1])
        first = wakes()
        waituntil(lambda: wakes() >= first + 4, "the drawing thread has woken several times")
        self.assertEqual(reader.rest(), prompts(b"shop") + names(b"shop", 4, 0))
        self.assertEqual(console.status(), 0)
        self.assertEqual(console.raw[shown:], b"")


if __name__ == "__main__":
    unittest.main()
