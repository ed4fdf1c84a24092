"""kestrune on a pseudo-terminal, as a person at a console meets it."""
import os
import random
import re
import shutil
import signal
import sys
import tempfile
import termios
import time
import tty
import unicodedata
import unittest

import pexpect

from console import STARVEDATTEMPTS, Console, heldlong, heldup, shell, starved
from kestrunerun import (ENDED, INTERRUPTED, INVALID, KESTRUNE, OutputTest, PROMPT1, PROMPT2, names, prompt3, prompts, report,
                         waits_in, waituntil)


class Terminal(OutputTest):
    def console(self, argv=None, **options):
        console = Console(argv or [KESTRUNE], **options)
        self.addCleanup(console.close)
        return console

    def answer(self, console, prompt: bytes, keys: bytes):
        """Waits until kestrune has asked and waits for the answer, then types it."""
        console.waitfor(prompt)
        waituntil(lambda: waits_in(console.pid, "read", "ppoll"), "kestrune waits for an answer", console.pid)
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
        # The answers were typed ahead: the first name follows the third prompt on its line.
        console.child.expect_exact(prompt3(b"shop"))
        console.child.expect(rb"([^\r\n]*)\r\n")
        self.assertEqual(console.child.match.group(1), b"shopaaaaaa")
        console.child.expect_exact(b"\r\n\r\n")  # the first group break: 999 names are out
        console.type(b"\x03")
        self.assertEqual(console.status(INTERRUPTED), -signal.SIGINT)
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

    def test_a_report_after_piped_answers_starts_a_line_of_its_own(self):
        # The prompts stand on the terminal, but the answers come from a pipe: no echo ends
        # the prompt's line, so the report must.
        for answers, shown in [(b"shop\nx\n", PROMPT1 + PROMPT2),
                               (b"shop\n", PROMPT1 + PROMPT2)]:
            with self.subTest(answers=answers):
                console = self.console(["sh", "-c", f"printf '{answers.decode()}' | \"$0\"",
                                        KESTRUNE])
                self.assertEqual(console.status(), 1)
                error = report(INVALID + '"x"') if b"x" in answers else ENDED
                self.assertEqual(console.raw, shown + b"\r\n" + error.replace(b"\n", b"\r\n"))


# A progress line as drawn: it ends with a carriage return, which leaves the cursor at its
# start for the next drawing to erase from.
PROGRESS = re.compile(rb"( *(\d+)%[^\r\n\x1b]*)\r")
ERASE = b"\r\x1b[J"
ENDLINE = re.compile(r"^已中断：[\d,]+ 个完整名称(，最后一个是 \"shop[a-z]+\")?(；?末行不完整)?$")


def columns(text: str) -> int:
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)


def drawn_lines(raw: bytes) -> list:
    """Every progress line drawn, as it stood before the next drawing or line end."""
    return [line.decode() for line in PROGRESS.findall(raw) for line in [line[0]]]


def invisible(text: str) -> list:
    """The characters of what kestrune drew that a terminal would act on or not show."""
    return [c for c in text if c not in "\r\n" and unicodedata.category(c) in
            ("Cc", "Cf", "Zl", "Zp", "Co", "Cn", "Cs")]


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
        self.taken = bytearray()

    @property
    def text(self) -> bytes:
        return bytes(self.taken)

    def close(self):
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1

    def connected(self):
        """Called once kestrune runs (its first prompt is shown): the writer is there."""
        os.set_blocking(self.fd, True)

    def take(self, count: int):
        while len(self.taken) < count:
            got = os.read(self.fd, min(65536, count - len(self.taken)))
            if not got:
                raise AssertionError(f"the listing ended after {len(self.taken)} bytes")
            self.taken += got

    def rest(self) -> bytes:
        while got := os.read(self.fd, 1 << 20):
            self.taken += got
        return self.text


def listing_size(keyword: bytes, letters: int, flag: int) -> str:
    """The size line for a run, its bytes those of standard output, prompts and all."""
    count = 0 if not keyword and (letters == 0 or flag not in (0, 1)) else (
        26 ** letters if flag in (0, 1) else 1)
    length = len(keyword) + (letters if flag in (0, 1) else 0)
    size = count * (length + 1) + count // 1000 + len(prompts(keyword))
    units = ["B", "kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB", "RB", "QB"]
    unit = min((len(str(size)) - 1) // 3, len(units) - 1) if size >= 1000 else 0
    shown = f"{size} B" if unit == 0 else f"{size / 10 ** (3 * unit):.1f} {units[unit]}"
    return f"共 {count:,} 个名称，{shown}（{size:,} 字节）"


def endtext(screen: list) -> str:
    """The interrupted end line, joined again where the terminal's width broke it."""
    start = [row for row, line in enumerate(screen) if line.startswith("已中断")]
    if len(start) != 1:
        raise AssertionError(f"not one end line: {screen}")
    rows = screen[start[0]:]
    return "".join(rows[:rows.index("")] if "" in rows else rows)


def figures(line: str) -> list:
    """The whole numbers a line shows, in order."""
    return [int(n.replace(",", "")) for n in re.findall(r"\d[\d,]*(?![\d.])", line)]


def stopped(pid: int) -> bool:
    """Whether the process is stopped, as job control stops it."""
    with open(f"/proc/{pid}/stat") as stat:
        return stat.read().rsplit(")", 1)[1].split()[0] == "T"


def cpu_seconds(pid: int) -> float:
    """The processor time the process has had, which grows only while it runs."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def bytes_written(pid: int) -> int:
    """The bytes the process has written so far, into whatever it writes to."""
    with open(f"/proc/{pid}/io") as io:
        return int(re.search(r"^wchar: (\d+)$", io.read(), re.M)[1])


def waits_but_for_output(pid: int) -> bool:
    """Whether the process sleeps in a call other than a write on its standard output: while
    it lists, with the terminal's output stopped, a wait for the terminal."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            if stat.read().rsplit(")", 1)[1].split()[0] != "S":
                return False
        with open(f"/proc/{pid}/syscall") as state:
            call, fd = state.read().split()[:2]
        return not (waits_in(pid, "write", "writev") and int(fd, 16) == 1)
    except (OSError, ValueError):
        return False


def set_output(pid: int, action: int):
    """Stops (TCOOFF) or starts again (TCOON) the output of the process's terminal, as Ctrl-S
    and Ctrl-Q do."""
    terminal = os.open(os.readlink(f"/proc/{pid}/fd/2"), os.O_RDWR | os.O_NOCTTY)
    termios.tcflow(terminal, action)
    os.close(terminal)  # so that the terminal closes when kestrune ends


# How long the Ctrl-Z test keeps the job stopped each time: a stop counted as time spent
# shows as long again in the end line, past the few tenths of a second that the test's own
# clock may take more than the run's on a loaded machine.
STOPPED = 3


# How the third question ends, whatever the keyword it shows.
THIRDQUESTIONENDS = "在尾部）: ".encode()


def children(pid: int) -> list:
    """The processes that pid has started, once it has started one."""
    def listed():
        with open(f"/proc/{pid}/task/{pid}/children") as found:
            return found.read().split()
    waituntil(lambda: listed() != [], f"process {pid} has started another", pid)
    return listed()


def kestrune_of(shell: int) -> int:
    """The kestrune that a shell has started, once it runs."""
    def child():
        for entry in os.listdir("/proc"):
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
                if int(fields[1]) == shell and os.readlink(f"/proc/{entry}/exe") == \
                        os.path.realpath(KESTRUNE):
                    return int(entry)
            except (OSError, ValueError, IndexError):
                pass
        return None
    waituntil(lambda: child() is not None, "the shell has started kestrune", shell)
    return child()


class WhileTheNamesGoElsewhere(OutputTest):
    """Standard input and standard error on the terminal, standard output not."""

    def start(self, redirection: str, columns: int = 100, **options) -> Console:
        return self.run_shell(f'exec "$0" {redirection}', columns, **options)

    def run_shell(self, command: str, columns: int = 100, **options) -> Console:
        console = shell(command, columns=columns, **options)
        self.addCleanup(console.close)
        return console

    def answer(self, console, keyword: bytes, letters: bytes, flag: bytes, asked=False):
        """Types each answer once its question is shown and kestrune waits for it (asked: the
        first question has been seen)."""
        questions = [PROMPT1, PROMPT2, THIRDQUESTIONENDS]
        for question, keys in zip(questions, [keyword, letters, flag]):
            if not asked:
                console.waitfor(question)
            asked = False
            waituntil(lambda: waits_in(console.pid, "read", "ppoll"), "kestrune waits for an answer", console.pid)
            console.type(keys + b"\n")

    def test_the_questions_the_size_and_the_end_show_and_add_up(self):
        # Four letters: 4.6 MB, a few milliseconds of listing on an idle machine.
        for keyword, letters, flag in [(b"shop", 0, 0), (b"shop", 1, 0), (b"shop", 1, 1),
                                       (b"shop", 3, 2), (b"", 2, 1), (b"", 0, 0),
                                       ("域名".encode(), 2, 0), (b"shop", 4, 0)]:
            with self.subTest(keyword=keyword, letters=letters, flag=flag), \
                    tempfile.TemporaryDirectory() as folder:
                path = os.path.join(folder, "names.txt")
                console = self.start(f"> {path}")
                for prompt, keys in [(PROMPT1, keyword), (PROMPT2, str(letters).encode()),
                                     (prompt3(keyword), str(flag).encode())]:
                    console.waitfor(prompt)
                    waituntil(lambda: waits_in(console.pid, "read", "ppoll"), "kestrune waits", console.pid)
                    console.type(keys + b"\n")
                self.assertEqual(console.status(), 0)
                with open(path, "rb") as listing:
                    self.assertEqual(listing.read(), prompts(keyword) + names(keyword, letters,
                                                                                flag))
                screen = console.lines()
                self.assertEqual(screen[0], (PROMPT1.decode() + keyword.decode()).rstrip())
                self.assertEqual(screen[1], PROMPT2.decode() + str(letters))
                self.assertEqual(screen[3], listing_size(keyword, letters, flag))
                # The end line's figures: the names, and the bytes that wc -c counts.
                end = 5 if keyword == "域名".encode() else 4  # after the ASCII form
                self.assertTrue(screen[end].startswith("完成："), screen)
                count = len([line for line in names(keyword, letters, flag).split(b"\n")
                             if line])
                self.assertEqual(figures(screen[end])[:2], [count, os.path.getsize(path)])
                # A listing that ends within its first second, as its end line tells, shows no
                # progress line; a loaded machine may take longer over the four letters.
                taken = float(re.search(r"用时 ([\d.]+) 秒", screen[end])[1])
                if taken < 1.0:
                    self.assertEqual(drawn_lines(console.raw), [])

    def test_what_dns_makes_of_the_names_shows_with_the_size(self):
        for keyword, advice in [
                ("商店".encode(), "ASCII 形式：xn--aaa-i44ez93b（第一个）…"
                                  "xn--zzz-i44ez93b（最后一个），各 16 字节"),
                (b"my shop", "这些名称都不能作为域名：含有主机名不允许的字符 \" \""),
                (b"shop", None)]:
            with self.subTest(keyword=keyword):
                console = self.start("> /dev/null")
                self.answer(console, keyword, b"3", b"0")
                self.assertEqual(console.status(), 0)
                screen = console.lines()
                self.assertEqual(screen[3], listing_size(keyword, 3, 0))
                self.assertEqual(screen[4], advice or screen[4])
                self.assertTrue(screen[5 if advice else 4].startswith("完成："), screen)

    def test_hostile_keywords_are_drawn_escaped(self):
        # Echo off (as after a password prompt) is still line mode: everything is drawn, and
        # every byte on the terminal is kestrune's own.
        for keyword, escaped in [
                (b"\x1b]2;PWNED\x07\x1b[2J\x1b[Hhello", r'"\x1b]2;PWNED\x07\x1b[2J\x1b[Hhello"'),
                ("\u009b2J".encode(), r'"\u009b2J"'), (b"\x9b2J", r'"\x9b2J"'),
                ("a\u202eb".encode(), r'"a\u202eb"'), ("a\u2066b".encode(), r'"a\u2066b"'),
                ("a\u200bb".encode(), r'"a\u200bb"')]:
            with self.subTest(keyword=keyword), tempfile.TemporaryDirectory() as folder:
                path = os.path.join(folder, "names.txt")
                console = self.run_shell(f'stty -echo; exec "$0" > {path}')
                self.answer(console, keyword, b"1", b"0")
                self.assertEqual(console.status(), 0)
                with open(path, "rb") as listing:  # standard output has the keyword as typed
                    self.assertEqual(listing.read(), prompts(keyword) + names(keyword, 1, 0))
                drawn = console.raw.decode()  # all of it valid UTF-8
                self.assertIn(prompt3(escaped[1:-1].encode()).decode(), drawn)
                self.assertEqual(invisible(drawn.replace(ERASE.decode(), "")), [])
                self.assertIn(listing_size(keyword, 1, 0), console.lines())
                self.assertTrue(any(line.startswith("完成：") for line in console.lines()))

    def test_no_question_is_drawn_while_another_program_has_the_terminal(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "names.txt")
            console = self.start(f"> {path}")
            terminal = os.open(os.readlink(f"/proc/{console.pid}/fd/2"), os.O_RDWR | os.O_NOCTTY)
            console.waitfor(PROMPT1)
            waituntil(lambda: waits_in(console.pid, "read", "ppoll"), "kestrune waits for an answer", console.pid)
            sane = termios.tcgetattr(terminal)
            tty.setraw(terminal)  # as a pager does
            shown = len(console.raw)
            console.type(b"shop\n")
            waituntil(lambda: os.path.getsize(path) >= len(PROMPT1 + PROMPT2),
                      "kestrune has asked the second question", console.pid)
            waituntil(lambda: waits_in(console.pid, "read", "ppoll"), "kestrune waits for an answer", console.pid)
            termios.tcsetattr(terminal, termios.TCSANOW, sane)
            os.close(terminal)  # so that the terminal closes when kestrune ends
            console.type(b"1\n")
            console.waitfor(prompt3(b"shop"))
            self.assertNotIn(PROMPT2, console.raw[shown:])
            waituntil(lambda: waits_in(console.pid, "read", "ppoll"), "kestrune waits for an answer", console.pid)
            console.type(b"0\n")
            self.assertEqual(console.status(), 0)
            with open(path, "rb") as listing:
                self.assertEqual(listing.read(), prompts(b"shop") + names(b"shop", 1, 0))

    def test_the_size_of_long_listings_is_exact(self):
        console = self.start("> /dev/null")
        self.answer(console, b"shop", b"6", b"1")
        self.assertEqual(console.status(), 0)
        self.assertEqual(console.lines()[3], "共 308,915,776 个名称，3.4 GB（3,398,382,600 字节）")
        # Twenty letters: the size beyond 64 bits, then the progress; Ctrl-C ends it.
        def attempt():
            console = self.start("> /dev/null", columns=200)
            self.answer(console, b"shop", b"20", b"0")
            console.child.expect(PROGRESS)
            before = heldup(console.pid)
            console.type(b"\x03")
            console.ended()
            return console, before
        console, = self.unless_starved(attempt, "Ctrl-C")
        self.assertEqual(console.status(INTERRUPTED), -signal.SIGINT)
        self.assertEqual(console.lines()[3], "共 19,928,148,895,209,409,152,340,197,376 个名称，"
                         "498.2 RB（498,223,650,529,130,438,217,657,274,746 字节）")
        self.assertRegex(endtext(console.lines()), r"^已中断：[\d,]+ 个完整名称")

    def slow_listing(self, letters: bytes, columns: int = 100, piped=False, **options):
        """kestrune listing shop and some letters into a reader that the test paces; the
        answers typed, or from a pipe."""
        reader = SlowReader(self)
        if piped:
            console = self.run_shell(f"printf 'shop\\n{letters.decode()}\\n0\\n' | "
                                     f"\"$0\" > {reader.path}", columns, **options)
            reader.connected()
            console.kestrune = kestrune_of(console.pid)
            return console, reader
        console = self.start(f"> {reader.path}", columns=columns, **options)
        console.waitfor(PROMPT1)
        reader.connected()
        self.answer(console, b"shop", letters, b"0", asked=True)
        return console, reader

    def unless_starved(self, attempt, what: str):
        """Makes attempt() until its run shows the end line, or was not kept from running for
        its last words: a run the machine kept from running that long ends without its end
        line, by design, and shows nothing either way. attempt() starts a run, sends the
        ending signal and waits for the run to end, unreaped; it returns the console, heldup
        of its process before the signal, and whatever else the test keeps."""
        for _ in range(STARVEDATTEMPTS):
            console, before, *kept = attempt()
            if "已中断".encode() in console.raw or not starved(console.pid, before):
                self.assertIn("已中断".encode(), console.raw,
                              "the run ended without its end line, though it was not kept "
                              f"from running; the terminal showed {console.raw[-300:]!r}")
                return (console, *kept)
            console.status(INTERRUPTED)
        self.fail(f"kestrune was kept from running after {what} in each of "
                  f"{STARVEDATTEMPTS} attempts")

    def held_in_a_write(self):
        """A listing of six letters whose progress has moved and whose reader has stopped,
        kestrune waiting in a write; and how long it had been kept from running (heldup)."""
        console, reader = self.slow_listing(b"6")
        self.progress_moves(console, reader, 3_000_001)
        return console, reader, self.heldup_in_a_write(console)

    def heldup_in_a_write(self, console):
        """Waits until kestrune waits in a write, then gives how long it had been kept from
        running (heldup)."""
        waituntil(lambda: waits_in(console.pid, "write", "writev"), "kestrune waits in a write",
                  console.pid)
        return heldup(console.pid)

    def progress_moves(self, console, reader, upto: int):
        """Waits for a drawing, lets the reader take bytes up to upto, and waits for a drawing
        that shows more done."""
        console.child.expect(PROGRESS)
        before = console.child.match.group(1)
        reader.take(upto)
        while console.child.match.group(1) == before:
            console.child.expect(PROGRESS)

    def test_a_progress_line_moves_fits_the_width_and_gives_way_to_the_end(self):
        for width in [100, 44, 24]:
            with self.subTest(width=width):
                console, reader = self.slow_listing(b"4", columns=width, rows=30)
                self.progress_moves(console, reader, 2_000_000)
                expected = prompts(b"shop") + names(b"shop", 4, 0)
                self.assertEqual(reader.rest(), expected)
                self.assertEqual(console.status(), 0)
                drawn = drawn_lines(console.raw)
                self.assertTrue(drawn)
                self.assertEqual([line for line in drawn if columns(line) >= width], [])
                if width == 100:  # every field fits
                    self.assertTrue([line for line in drawn if "剩余" in line], drawn)
                # The share is of standard output's bytes: the last drawing knows how many.
                done, total = (figures(drawn[-1]) + [0, 0])[:2]
                self.assertLessEqual(int(drawn[-1].split("%")[0]), 100)
                finished = [line for line in console.lines() if line.startswith("完成：")]
                self.assertEqual(len(finished), 1, console.lines())
                self.assertEqual([line for line in console.lines() if "%" in line], [])

    def test_the_share_done_is_of_the_bytes(self):
        console, reader = self.slow_listing(b"5")
        # Once a drawing follows the reader's 60 MB of the 712.9 MB, the share is at least 8%.
        reader.take(60_000_000)
        total = len(prompts(b"shop")) + 26 ** 5 * 10 + 26 ** 5 // 1000
        while True:
            console.child.expect(PROGRESS)
            share = int(console.child.match.group(2))
            line = console.child.match.group(1).decode()
            if share >= 60_000_000 * 100 // total:
                break
        self.assertIn(" / 118.8 MB", line)
        self.assertLessEqual(share, 100 * (60_000_000 + (2 << 20)) // total + 1)
        reader.rest()
        self.assertEqual(console.status(), 0)

    def test_ctrl_c_tells_how_many_names_are_whole_and_the_last_one(self):
        # The reader goes on reading after Ctrl-C, so the open line is finished; or it has
        # stopped, so the grace time ends the run with the line cut. A run that the machine
        # kept from running for the whole of its last words ends without its end line, as it
        # must: that attempt shows nothing, and another is made.
        for stalled in [False, True]:
            with self.subTest(stalled=stalled):
                def attempt():
                    console, reader, before = self.held_in_a_write()
                    console.type(b"\x03")
                    if not stalled:
                        text = reader.rest()
                    console.ended()
                    if stalled:
                        text = reader.rest()
                    return console, before, text
                console, text = self.unless_starved(attempt, "Ctrl-C")
                self.assertEqual(console.status(INTERRUPTED), -signal.SIGINT)
                listing = text[len(prompts(b"shop")):]
                whole = [line for line in listing.split(b"\n")[:-1] if line]
                ended = endtext(console.lines())
                self.assertIn(f"已中断：{len(whole):,} 个完整名称，最后一个是 "
                              f"\"{whole[-1].decode()}\"", ended)
                self.assertEqual("末行不完整" in ended, not listing.endswith(b"\n"))

    def test_an_early_interrupt_still_shows_the_size(self):
        # Answers from a pipe: the size waits for the first drawing, which an interrupt before
        # it must not lose, on the main path and on the grace path alike.
        for stalled in [False, True]:
            with self.subTest(stalled=stalled):
                console, reader = self.slow_listing(b"6", piped=True)
                waituntil(lambda: waits_in(console.kestrune, "write", "writev"), "kestrune waits in a write", console.kestrune)
                console.type(b"\x03")
                if not stalled:
                    reader.rest()
                self.assertEqual(console.status(INTERRUPTED), -signal.SIGINT)
                screen = [line for line in console.lines() if line]
                self.assertEqual(screen[0], listing_size(b"shop", 6, 0))
                self.assertRegex(endtext(screen), ENDLINE)
                self.assertTrue(screen[1].startswith("已中断"), screen)

    def test_answers_from_a_pipe_show_the_size_with_the_first_drawing(self):
        console, reader = self.slow_listing(b"4", piped=True)
        self.progress_moves(console, reader, 1_000_000)
        self.assertEqual(console.lines()[0], listing_size(b"shop", 4, 0))
        reader.rest()
        self.assertEqual(console.status(), 0)
        self.assertEqual(console.lines()[0], listing_size(b"shop", 4, 0))
        self.assertTrue(console.lines()[1].startswith("完成：456,976 个名称"), console.lines())

    def test_many_interrupts_each_end_in_one_whole_end_line(self):
        # At random moments of the drawing, against a reader that has stopped: the end line
        # comes from the signal path while the drawing thread may be drawing.
        chance = random.Random(0x6b)
        for attempt in range(5):
            with self.subTest(attempt=attempt):
                taken = 100_000 + chance.randrange(3_000_000)
                interrupts = chance.choice([1, 1, 2])

                def interrupted():
                    console, reader = self.slow_listing(b"6")
                    console.child.expect(PROGRESS)
                    reader.take(taken)
                    console.child.expect(PROGRESS)
                    before = self.heldup_in_a_write(console)
                    for _ in range(interrupts):
                        console.type(b"\x03")
                    console.ended()
                    self.addCleanup(reader.close)
                    return console, before
                console, = self.unless_starved(interrupted, "Ctrl-C")
                self.assertEqual(console.status(INTERRUPTED), -signal.SIGINT)
                ended = console.raw.split("已中断".encode())
                self.assertEqual(len(ended), 2, console.raw[-400:])
                self.assertNotIn(b"%", ended[1])
                self.assertRegex(endtext(console.lines()), ENDLINE)

    def test_a_narrowed_window_leaves_no_fragment(self):
        console, reader = self.slow_listing(b"5")
        console.child.expect(PROGRESS)
        console.child.setwinsize(24, 30)
        console.screen.resize(24, 30)
        reader.take(5_000_000)
        # The drawings still under way at the old width, then one at the new.
        while columns(console.child.match.group(1).decode()) >= 30:
            console.child.expect(PROGRESS)
        self.assertEqual(len([line for line in console.lines() if "%" in line]), 1,
                         console.lines())
        reader.rest()
        self.assertEqual(console.status(), 0)
        self.assertEqual([line for line in console.lines() if "%" in line], [])

    def test_a_dumb_terminal_gets_no_escape_sequence(self):
        for term in ["dumb", "", None]:
            with self.subTest(term=term):
                env = {k: v for k, v in os.environ.items() if k != "TERM"}
                if term is not None:
                    env["TERM"] = term
                console, reader = self.slow_listing(b"4", env=env)
                self.progress_moves(console, reader, 2_000_000)
                reader.rest()
                self.assertEqual(console.status(), 0)
                self.assertNotIn(b"\x1b", console.raw)
                self.assertTrue(drawn_lines(console.raw))
                self.assertEqual([line for line in console.lines() if "%" in line], [])
                self.assertTrue([line for line in console.lines() if line.startswith("完成：")])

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

    def timer_wakes(self, pid: int):
        """How often kestrune, its one thread waiting in a write, has woken: each tick of its
        timer breaks the write off, and kestrune waits again."""
        self.assertEqual(os.listdir(f"/proc/{pid}/task"), [str(pid)])  # one thread
        def wakes():
            with open(f"/proc/{pid}/status") as status:
                return int(re.search(r"\bvoluntary_ctxt_switches:\s+(\d+)", status.read())[1])
        return wakes

    def goes_on_while_stopped(self, pid: int, holds, what: str):
        """Waits until holds(), the terminal's output stopped; fails at once should kestrune be
        seen waiting for anything but its standard output, where a drawing would hold up the
        work."""
        seen = 0

        def done():
            nonlocal seen
            seen = seen + 1 if waits_but_for_output(pid) else 0
            if seen >= 3:  # a wait, not a passing look at a lock
                with open(f"/proc/{pid}/syscall") as state:
                    raise AssertionError(f"kestrune waits ({state.read().split()[:2]}) before: "
                                         f"{what}")
            return holds()
        waituntil(done, what, pid, patience=60)

    def test_nothing_is_drawn_while_another_program_has_the_terminal_out_of_line_mode(self):
        # However the listing ends: at its end, by an interrupt, or by a failed write, whose
        # report alone goes out (reports are not drawings).
        for ending in ["end", "interrupt", "failed write"]:
            with self.subTest(ending=ending):
                reader = SlowReader(self)
                console = self.start(f"> {reader.path}")
                console.waitfor(PROMPT1)
                reader.connected()
                terminal = os.open(os.readlink(f"/proc/{console.pid}/fd/2"),
                                   os.O_RDWR | os.O_NOCTTY)
                for prompt, keys in [(PROMPT1, b"shop\n"), (PROMPT2, b"4\n")]:
                    waituntil(lambda: waits_in(console.pid, "read", "ppoll"), "kestrune waits for an answer",
                              console.pid)
                    console.type(keys)
                console.waitfor(prompt3(b"shop"))
                waituntil(lambda: waits_in(console.pid, "read", "ppoll"), "kestrune waits for an answer",
                          console.pid)
                tty.setraw(terminal)  # as less does
                os.close(terminal)  # so that the terminal closes when kestrune ends
                shown = len(console.raw)
                console.type(b"0\n")
                # Let the timer wake kestrune a few times while the listing waits for the reader.
                reader.take(100_000)
                waituntil(lambda: waits_in(console.pid, "write", "writev"),
                          "kestrune waits in a write", console.pid)
                wakes = self.timer_wakes(console.pid)
                first = wakes()
                waituntil(lambda: wakes() >= first + 3, "the timer has woken kestrune several times",
                          console.pid)
                if ending == "end":
                    self.assertEqual(reader.rest(), prompts(b"shop") + names(b"shop", 4, 0))
                    self.assertEqual(console.status(), 0)
                    self.assertEqual(console.raw[shown:], b"")
                elif ending == "interrupt":
                    os.kill(console.pid, signal.SIGINT)
                    reader.rest()
                    self.assertEqual(console.status(INTERRUPTED), -signal.SIGINT)
                    self.assertEqual(console.raw[shown:], b"")
                else:
                    reader.close()
                    self.assertEqual(console.status(), 1)
                    # The answer was not echoed (raw mode): the report ends the question's
                    # line first.
                    self.assertEqual(console.raw[shown:],
                                     b"\n" + report("无法写入标准输出: Broken pipe"))

    def test_nothing_is_drawn_from_the_background_until_brought_to_the_foreground(self):
        reader = SlowReader(self)
        console = Console([sys.executable, os.path.join(os.path.dirname(__file__),
                                                        "jobcontrol.py"),
                           KESTRUNE, reader.path, "--background", "shop\n4\n0\n"],
                          columns=100)
        self.addCleanup(console.close)
        console.child.expect(rb"job (\d+)\r\n")
        job = int(console.child.match.group(1))
        reader.connected()
        shown = len(console.raw)
        reader.take(100_000)
        waituntil(lambda: waits_in(job, "write", "writev"), "kestrune waits in a write", job)
        wakes = self.timer_wakes(job)
        first = wakes()
        waituntil(lambda: wakes() >= first + 3, "the timer has woken kestrune several times",
                  job)
        console.drain()
        self.assertEqual(console.raw[shown:], b"")
        console.type(b"fg\n")
        console.child.expect(PROGRESS)
        self.assertIn(listing_size(b"shop", 4, 0).encode(), console.raw)
        self.assertEqual(reader.rest(), prompts(b"shop") + names(b"shop", 4, 0))
        console.child.expect(rb"status (-?\d+)\r\n")
        self.assertEqual(console.child.match.group(1), b"0")
        self.assertTrue([line for line in console.lines() if line.startswith("完成：")],
                        console.lines())

    def jobshell(self, path: str, *options: str, columns: int = 100) -> Console:
        """kestrune as a job of a small shell with job control (jobcontrol.py), in the
        foreground unless "--background" is given."""
        console = Console([sys.executable, os.path.join(os.path.dirname(__file__),
                                                        "jobcontrol.py"),
                           KESTRUNE, path, *options], columns=columns)
        self.addCleanup(console.close)
        console.child.expect(rb"job (\d+)\r\n")
        # kestrune may have drawn its first question before the shell told the job: that is
        # put back, for the test to wait for.
        console.child.buffer = console.child.before + console.child.buffer
        console.kestrune = int(console.child.match.group(1))
        console.watched = console.kestrune
        return console

    def answer_job(self, console, prompt: bytes, keys: bytes):
        console.waitfor(prompt)
        waituntil(lambda: waits_in(console.kestrune, "read", "ppoll"), "kestrune waits for an answer",
                  console.kestrune)
        console.type(keys)

    def job_status(self, console) -> int:
        console.child.expect(rb"status (-?\d+)\r\n")
        return int(console.child.match.group(1))

    def test_a_job_started_in_the_background_asks_once_in_the_foreground(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "names.txt")
            console = self.jobshell(path, "--background")
            # It asks, cannot draw, and stops as it reads from the terminal (SIGTTIN).
            waituntil(lambda: stopped(console.kestrune), "kestrune stops to read", console.kestrune)
            self.assertNotIn(PROMPT1, console.raw)
            console.type(b"fg\n")
            self.answer_job(console, PROMPT1, b"shop\n")
            self.answer_job(console, PROMPT2, b"1\n")
            self.answer_job(console, prompt3(b"shop"), b"0\n")
            self.assertEqual(self.job_status(console), 0)
            with open(path, "rb") as listing:
                self.assertEqual(listing.read(), prompts(b"shop") + names(b"shop", 1, 0))
            self.assertEqual(console.raw.count(PROMPT1), 1)

    def test_ctrl_z_at_a_question_asks_it_again_when_brought_back(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "names.txt")
            console = self.jobshell(path)
            self.answer_job(console, PROMPT1, b"shop\n")
            self.answer_job(console, PROMPT2, b"\x1a")
            console.child.expect_exact(b"stopped\r\n")
            shown = len(console.raw)
            console.type(b"fg\n")
            self.answer_job(console, PROMPT2, b"1\n")
            self.assertIn(PROMPT2, console.raw[shown:])
            self.answer_job(console, prompt3(b"shop"), b"0\n")
            self.assertEqual(self.job_status(console), 0)
            with open(path, "rb") as listing:
                self.assertEqual(listing.read(), prompts(b"shop") + names(b"shop", 1, 0))
            # The question stands again on a line of its own, right under the shell's lines.
            screen = console.lines()
            self.assertIn(PROMPT2.decode() + "1", screen)
            self.assertEqual(screen[screen.index(PROMPT2.decode() + "1") - 1], "fg", screen)

    def test_ctrl_z_during_the_listing_takes_the_progress_off_and_brings_it_back(self):
        # Stopped twice: the time spent is the run's own time with both stops taken off. The
        # test's clock brackets it: the run starts after the last answer is typed and ends
        # before the shell says its status, and each stop begins before the shell says
        # "stopped" and ends after "fg" is typed, so what the end line shows is at most
        # the bracket less both stops, whatever the machine's pace.
        reader = SlowReader(self)
        console = self.jobshell(reader.path)
        reader.connected()
        for prompt, keys in [(PROMPT1, b"shop\n"), (PROMPT2, b"4\n")]:
            self.answer_job(console, prompt, keys)
        started = time.monotonic()
        self.answer_job(console, prompt3(b"shop"), b"0\n")
        stops = 0.0
        for upto in [1_000_000, 2_000_000]:  # of 4.1 MB, more than the pipe holds left
            self.progress_moves(console, reader, upto)
            console.type(b"\x1a")
            console.child.expect_exact(b"stopped\r\n")
            stoppedat = time.monotonic()
            # No dead progress line, nor the echo of the key, stays in the scrollback.
            self.assertEqual([line for line in console.lines() if "%" in line or "^Z" in line],
                             [], console.lines())
            time.sleep(STOPPED)  # the stop's length, which the time spent must leave out
            stops += time.monotonic() - stoppedat
            console.type(b"fg\n")
            console.child.expect(PROGRESS)  # drawn again at once, the reader still stalled
        listing = reader.rest()
        self.assertEqual(self.job_status(console), 0)
        bracket = time.monotonic() - started
        self.assertEqual(listing, prompts(b"shop") + names(b"shop", 4, 0))
        self.assertEqual([line for line in console.lines() if "%" in line], [])
        finished = [line for line in console.lines() if line.startswith("完成：")]
        self.assertEqual(len(finished), 1, console.lines())
        # Shown to a tenth of a second, rounded.
        taken = float(re.search(r"用时 ([\d.]+) 秒", finished[0])[1])
        self.assertLessEqual(taken, bracket - stops + 0.05,
                             f"{finished[0]}: the run took {bracket:.2f} s with {stops:.2f} s "
                             f"stopped")

    def test_a_stopped_terminal_does_not_keep_an_ending_signal_from_ending_the_run(self):
        # Output stopped as Ctrl-S stops it: the listing goes on into /dev/null while drawings
        # come due, and an ending signal, or two, ends the run though the terminal takes nothing.
        for signals in [[signal.SIGTERM], [signal.SIGTERM, signal.SIGTERM], [signal.SIGINT],
                        [signal.SIGHUP, signal.SIGINT]]:
            with self.subTest(signals=[number.name for number in signals]):
                console = self.start("> /dev/null")
                self.answer(console, b"shop", b"8", b"0")
                console.child.expect(PROGRESS)
                set_output(console.pid, termios.TCOOFF)
                ran, wrote = cpu_seconds(console.pid), bytes_written(console.pid)
                # A second of running takes at least a second: two drawings and more are due.
                self.goes_on_while_stopped(
                    console.pid, lambda: cpu_seconds(console.pid) >= ran + 1.0,
                    "kestrune has run a second more")
                self.assertGreater(bytes_written(console.pid) - wrote, 1 << 20)
                for number in signals:
                    os.kill(console.pid, number)
                self.assertEqual(console.status(INTERRUPTED), -signals[0])

    def test_a_stopped_terminal_takes_the_end_line_once_it_goes_on(self):
        # The listing ends while the terminal's output is stopped: the drawings due meanwhile
        # are not waited for, the end line waits for the terminal, and the screen is right.
        console, reader = self.slow_listing(b"4")
        self.progress_moves(console, reader, 1_000_000)
        set_output(console.pid, termios.TCOOFF)
        console.drain()  # what was sent before the stop
        shown = len(console.raw)
        wakes = self.timer_wakes(console.pid)
        first = wakes()
        self.goes_on_while_stopped(console.pid, lambda: wakes() >= first + 3,
                                   "the timer has woken kestrune several times")
        # All of the listing, read as it comes: kestrune ends only once the end line is taken.
        listing = prompts(b"shop") + names(b"shop", 4, 0)
        os.set_blocking(reader.fd, False)

        def whole():
            try:
                reader.taken += os.read(reader.fd, 1 << 20)
            except BlockingIOError:
                pass
            return len(reader.taken) >= len(listing)
        self.goes_on_while_stopped(console.pid, whole, "the listing has come whole")
        self.assertEqual(reader.text, listing)
        waituntil(lambda: waits_in(console.pid, "poll", "ppoll"),
                  "kestrune waits for the terminal to take the end line", console.pid)
        console.drain()
        self.assertEqual(console.raw[shown:], b"")
        set_output(console.pid, termios.TCOON)
        self.assertEqual(console.status(), 0)
        screen = console.lines()
        self.assertEqual(screen[3], listing_size(b"shop", 4, 0))
        self.assertTrue(screen[4].startswith("完成：456,976 个名称"), screen)
        self.assertEqual([line for line in screen[5:] if line], [], screen)

    def test_a_sigalrm_from_outside_ends_the_run_and_says_where(self):
        def attempt():
            console, reader, before = self.held_in_a_write()
            os.kill(console.pid, signal.SIGALRM)
            text = reader.rest()
            console.ended()
            return console, before, text
        console, text = self.unless_starved(attempt, "the SIGALRM")
        self.assertEqual(console.status(INTERRUPTED), -signal.SIGALRM)
        listing = text[len(prompts(b"shop")):]
        whole = [line for line in listing.split(b"\n")[:-1] if line]
        self.assertIn(f"已中断：{len(whole):,} 个完整名称，最后一个是 \"{whole[-1].decode()}\"",
                      endtext(console.lines()))

    @unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0 and shutil.which("unshare"),
                         "a PID namespace of its own needs root and unshare")
    def test_a_sigalrm_from_an_ancestor_pid_namespace_ends_the_run(self):
        # Sent from outside the namespace, as a container's host sends it, the signal comes
        # with no sender's pid, as the timer's own would when the kernel keeps no details.
        # A run that the machine kept from running for the whole of its last words ends
        # without its end line, by design: that attempt shows nothing, and another is made.
        for _ in range(STARVEDATTEMPTS):
            with tempfile.TemporaryDirectory() as folder:
                held = os.path.join(folder, "held")
                console, status, before = self.alarmed_from_outside(held)
                with open(held) as reading:
                    after = tuple(int(figure) for figure in reading.read().split())
            if "已中断".encode() in console.raw or not heldlong(before, after):
                break
        else:
            self.fail(f"kestrune was kept from running after the SIGALRM in each of "
                      f"{STARVEDATTEMPTS} attempts")
        # kestrune ends by the signal; the namespace's first process says so as 128 + 14.
        self.assertIn(status, (-signal.SIGALRM, 128 + signal.SIGALRM))
        self.assertRegex(endtext(console.lines()), ENDLINE)

    def alarmed_from_outside(self, held: str):
        """A listing in a PID namespace of its own, its reader stalled, sent SIGALRM from
        outside; returns the console and the status once the run has ended, and how long kestrune had been
        kept from running before the signal (heldup), whose figures at its end the namespace's
        first process writes to held."""
        reader = SlowReader(self)
        reaper = os.path.join(os.path.dirname(os.path.abspath(__file__)), "heldreaper.py")
        console = self.run_shell(f'exec unshare --pid --fork "{sys.executable}" "{reaper}" '
                                 f'"{held}" sh -c \'exec "$0" > {reader.path}\' "$0"')
        console.waitfor(PROMPT1)
        reader.connected()
        inner = kestrune_of(int(children(console.pid)[0]))
        console.watched = inner
        for keys in [b"shop", b"6", b"0"]:
            waituntil(lambda: waits_in(inner, "read", "ppoll"), "kestrune waits for an answer",
                      inner)
            console.type(keys + b"\n")
        self.progress_moves(console, reader, 3_000_001)
        waituntil(lambda: waits_in(inner, "write", "writev"), "kestrune waits in a write", inner)
        before = heldup(inner)
        # The reader stays stalled until the end line shows. Taken for a tick, the signal would
        # leave the run going, drawing twice a second; ended, the run draws no progress after
        # it, but for a drawing or two already on their way. Sent just after a drawing, the
        # signal meets no tick on its way, with which it would be one; should one have met it
        # all the same, the run draws on, and the signal is sent again, a few times at most.
        for _ in range(3):
            console.child.expect(PROGRESS)
            os.kill(inner, signal.SIGALRM)
            drawings = 0
            while drawings < 3 and console.child.expect(
                    [re.compile("已中断".encode()), PROGRESS, pexpect.EOF]) == 1:
                drawings += 1
            if drawings < 3:
                break
        else:
            self.fail("kestrune draws on after each of three SIGALRMs: taken for a tick")
        reader.rest()
        return console, console.status(INTERRUPTED), before

    def test_answers_typed_ahead_start_no_line_glued_to_another(self):
        # Typed or pasted before the questions are drawn, the answers were echoed first: what
        # kestrune draws next must begin on a line of its own all the same.
        size = listing_size(b"shop", 3, 0)
        report_x = report(INVALID + '"x"').decode().rstrip()
        cases = [([b"shop\n3\n0\n"], [PROMPT2.decode().rstrip(), prompt3(b"shop").decode().rstrip(), size], 0),
                 ([b"shop\nx\n"], [PROMPT2.decode().rstrip(), report_x], 1),
                 ([b"sho\x04", b"\x04"], [PROMPT2.decode().rstrip(), ENDED.decode().rstrip()], 1)]
        for keys, starts, status in cases:
            with self.subTest(keys=keys), tempfile.TemporaryDirectory() as folder:
                console = self.start(f"> {os.path.join(folder, 'names.txt')}")
                console.type(keys[0])  # perhaps before the first question is drawn
                for more in keys[1:]:
                    waituntil(lambda: waits_in(console.pid, "read", "ppoll"), "kestrune reads", console.pid)
                    console.type(more)
                self.assertEqual(console.status(), status)
                screen = console.lines()
                for text in starts:
                    rows = [line for line in screen if text in line]
                    self.assertEqual([line for line in rows if not line.startswith(text)], [],
                                     screen)
                    self.assertTrue(rows, (text, screen))


    def test_a_line_longer_than_the_terminal_keeps_is_told_and_the_run_goes_on(self):
        # A terminal in line mode keeps 4,095 bytes of a line; the rest never reaches kestrune.
        notice = ("kestrune: 终端在行模式下一行只保留前 4,095 字节，这个回答可能已被截断；"
                  "更长的关键词可以通过管道输入").encode()
        for typed, cut in [(5000, True), (4094, False)]:
            with self.subTest(typed=typed), tempfile.TemporaryDirectory() as folder:
                path = os.path.join(folder, "names.txt")
                console = self.start(f"> {path}", columns=120)
                self.answer(console, b"k" * typed, b"1", b"0")
                self.assertEqual(console.status(), 0)
                self.assertEqual(notice in console.raw, cut)
                keyword = b"k" * min(typed, 4095)
                with open(path, "rb") as listing:
                    self.assertEqual(listing.read(), prompts(keyword) + names(keyword, 1, 0))
                if cut:  # on a line of its own, before the next question
                    self.assertRegex(console.raw, rb"\r\n" + re.escape(notice) + rb"\r\n" +
                                     re.escape(PROMPT2))

    def test_answers_from_a_pipe_and_a_pager(self):
        # With the answers from elsewhere a pager may be about to take the terminal: the size
        # waits for the first drawing or the end, when the terminal's mode tells.
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "names.txt")
            console = self.run_shell(f"printf 'shop\\n2\\n0\\n' | \"$0\" > {path}")
            self.assertEqual(console.status(), 0)
            self.assertEqual(console.lines()[0], listing_size(b"shop", 2, 0))
            self.assertTrue(console.lines()[1].startswith("完成：676 个名称"))
            with open(path, "rb") as listing:
                self.assertEqual(listing.read(), prompts(b"shop") + names(b"shop", 2, 0))
        # The terminal out of line mode before kestrune starts, as a pager leaves it.
        console = self.run_shell("stty raw -echo; printf 'shop\\n2\\n0\\n' | \"$0\" > /dev/null; "
                                 "status=$?; stty sane; exit $status")
        self.assertEqual(console.status(), 0)
        self.assertEqual(console.lines(), [""] * 24)


class NamesOnTheTerminal(OutputTest):
    """Standard output itself a terminal: a person reads the names there."""

    def test_a_report_into_a_file_starts_with_no_line_feed(self):
        # The cursor stands after the question on the terminal, but the report goes to a file.
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "errors")
            console = shell(f'exec "$0" 2> {path}')
            self.addCleanup(console.close)
            console.waitfor(PROMPT1)
            console.type(b"shop\n")
            console.waitfor(PROMPT2)
            waituntil(lambda: waits_in(console.pid, "read", "ppoll"), "kestrune waits for an answer",
                      console.pid)
            console.type(b"x\n")
            self.assertEqual(console.status(), 1)
            with open(path, "rb") as errors:
                self.assertEqual(errors.read(), report(INVALID + '"x"'))

    def test_a_hostile_keyword_cannot_drive_the_terminal(self):
        # Echo off, so that every byte the terminal gets is kestrune's own.
        keyword = b"ab\x1b]2;PWNED\x07\x1b[2J\x1b[1;1Hfake prompt$ "
        shown = b'ab\\x1b]2;PWNED\\x07\\x1b[2J\\x1b[1;1Hfake prompt$ '
        console = shell('stty -echo; exec "$0"', columns=120)
        self.addCleanup(console.close)
        console.waitfor(PROMPT1)
        for keys in [keyword, b"1", b"0"]:
            waituntil(lambda: waits_in(console.pid, "read", "ppoll"), "kestrune waits for an answer",
                      console.pid)
            console.type(keys + b"\n")
        self.assertEqual(console.status(), 0)
        self.assertNotIn(b"\x1b", console.raw)
        self.assertNotIn(b"\x07", console.raw)
        self.assertIn(prompt3(shown), console.raw)
        self.assertIn(b"\r\n" + shown + b"z\r\n", console.raw)
        self.assertEqual(console.raw.count(shown), 1 + 26)
        # Visible text is shown as typed.
        console = shell('exec "$0"')
        self.addCleanup(console.close)
        console.waitfor(PROMPT1)
        for keys in ["商店 A.b".encode(), b"1", b"1"]:
            waituntil(lambda: waits_in(console.pid, "read", "ppoll"), "kestrune waits for an answer",
                      console.pid)
            console.type(keys + b"\n")
        self.assertEqual(console.status(), 0)
        self.assertIn("z商店 A.b", console.lines())


if __name__ == "__main__":
    unittest.main()
