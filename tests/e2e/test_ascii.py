"""kestrune_ascii, the ASCII forms of a listing's names, against Python's idna over every name
of the listing (or a sample of the names, with the blocks' edges, where that would be slow):
the same forms, in the same order, LC_ALL=C sort's, whatever the locale; how many names are
left out; and what a person at the terminal is shown, and how signals end the run."""
import os
import random
import resource
import shutil
import signal
import subprocess
import tempfile
import threading
import unittest
from itertools import product

import idna

from console import PATIENCE, STARVEDATTEMPTS, Console, heldup, starved
from kestrunerun import INTERRUPTED, KESTRUNE, OutputTest, names, started, waituntil

EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "kestrune-names.sh")


# kestrune-ascii itself, where the build puts it beside kestrune.
ASCII = os.path.join(os.path.dirname(os.path.realpath(KESTRUNE)), "..", "libexec", "kestrune",
                     "kestrune-ascii")
ALPHABET = "abcdefghijklmnopqrstuvwxyz"
SANITIZED = os.environ.get("KESTRUNE_SANITIZED") == "1"
# A data limit far below what the forms of the listings below take (hundreds of MB): a run
# that kept them, or its names, in memory would fail with 内存不足.
DATALIMIT = 32 << 20


def kestrune_ascii(keyword: str, letters: str, flag: str, **options) -> subprocess.CompletedProcess:
    path = f"{os.path.dirname(os.path.realpath(KESTRUNE))}:{os.environ['PATH']}"
    options.setdefault("env", dict(os.environ, PATH=path))
    return subprocess.run(["sh", "-c", f'. "{EXAMPLES}"; kestrune_ascii "$@"', "sh", keyword,
                           letters, flag], capture_output=True, timeout=120, **options)


def idna_form(name: str):
    """The ASCII form idna gives the name, or None for a name that is no label."""
    try:
        return idna.encode(name, uts46=True, std3_rules=True, transitional=False)
    except idna.IDNAError:
        return None


def sample_words(letters: int, count: int, seed: int) -> set:
    """Words of the letters: at random, and on each side of the edges of the blocks of the
    last two and three letters, where the letters before them are written in anew."""
    chance = random.Random(seed)
    words = {"".join(chance.choice(ALPHABET) for _ in range(letters)) for _ in range(count)}
    for last in (2, 3):
        for head in product(ALPHABET, repeat=min(2, letters - last)):
            rest = "".join(chance.choice(ALPHABET) for _ in range(letters - last - len(head)))
            for edge in ("a" * last, "z" * last):
                words.add(rest + "".join(head) + edge)
    return words


def left_out(stderr: bytes) -> int:
    """How many names standard error says were left out; 0 where it says none."""
    told = stderr.decode()
    if "不是标签的 " not in told:
        return 0
    return int(told.split("不是标签的 ", 1)[1].split(" ", 1)[0].replace(",", ""))


def idna_forms(keyword: str, letters: int, flag: int) -> bytes:
    """Every name that idna takes, as its ASCII form, sorted as bytes."""
    forms = []
    for name in names(keyword.encode(), letters, flag).decode().split("\n"):
        if not name:
            continue
        try:
            forms.append(idna.encode(name, uts46=True, std3_rules=True, transitional=False))
        except idna.IDNAError:
            pass
    return b"".join(form + b"\n" for form in sorted(forms))


class AsciiForms(OutputTest):
    def test_the_forms_are_idnas_in_byte_order(self):
        cases = [("商店", 3, 0), ("商店", 2, 1), ("中国", 2, 0), ("Shop", 2, 0), ("shop", 2, 1),
                 ("münchen", 1, 0), ("l·", 2, 0), ("\u0301", 1, 1), ("ΣΑ", 1, 1),
                 ("ｓｈｏｐ", 1, 0), ("my shop", 1, 0), ("网店", 0, 0), ("网店", 3, 1),
                 ("\u0327x", 3, 1), ("xn--", 3, 0), ("", 3, 0), ("", 0, 0),
                 ("\U00020000--", 3, 0), ("a\U00020000--", 1, 1)]
        for keyword, letters, flag in cases:
            with self.subTest(keyword=keyword, letters=letters, flag=flag):
                done = kestrune_ascii(keyword, str(letters), str(flag))
                self.assertEqual(done.returncode, 0, done.stderr)
                expected = idna_forms(keyword, letters, flag)
                self.assertEqual(done.stdout, expected)
                listed = len([n for n in names(keyword.encode(), letters, flag).split(b"\n") if n])
                left = listed - expected.count(b"\n")
                # Standard error says how many were left out, and only when some were.
                self.assertEqual(f"不是标签的 {left:,} 个名称".encode() in done.stderr, left > 0,
                                 done.stderr)

    def test_a_refused_answer_fails_as_in_kestrune(self):
        for letters, flag, shown in [("x", "0", '"x"'), ("2", "1.5", '"1.5"')]:
            with self.subTest(letters=letters, flag=flag):
                done = kestrune_ascii("shop", letters, flag)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stdout, b"")
                self.assertEqual(done.stderr, f"kestrune-ascii: 无效的整数: {shown}\n".encode())

    def streamed(self, keyword: str, letters: int, flag: int, sample: set) -> tuple:
        """Runs kestrune-ascii, reading its forms as they come: whether they come in byte order
        and how many, which of the sample's forms were among them, and standard error."""
        process = started(self, [ASCII, keyword, str(letters), str(flag)],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        count, previous, found, disorder = 0, b"", set(), None
        for line in process.stdout:
            if line < previous and disorder is None:
                disorder = (count, previous, line)
            previous = line
            count += 1
            if line in sample:
                found.add(line)
        error = process.stderr.read()
        process.stdout.close()
        process.stderr.close()
        self.assertEqual(process.wait(timeout=60), 0, error)
        self.assertIsNone(disorder, "forms out of byte order")
        return count, found, error

    def test_the_fast_way_past_three_letters_agrees_with_idna_across_blocks(self):
        # Every letter beside the keyword a stream of its own, whose blocks run through the
        # last three letters; the classes of a mark that joins the letter before it one stream,
        # whose blocks run through the last two; names of which some are no label.
        cases = [("商店", 5, 0), ("\u0301", 4, 1), ("l·", 5, 0), ("Bücher", 4, 1)]
        for keyword, letters, flag in cases:
            with self.subTest(keyword=keyword, letters=letters, flag=flag):
                words = sample_words(letters, 1500, letters)
                judged = {word: idna_form(keyword + word if flag == 0 else word + keyword)
                          for word in words}
                forms = {form + b"\n" for form in judged.values() if form is not None}
                count, found, error = self.streamed(keyword, letters, flag, forms)
                self.assertEqual(found, forms)
                self.assertEqual(count + left_out(error), 26 ** letters, error)
                if None not in judged.values():
                    self.assertEqual(left_out(error), 0, error)

    def test_an_xn_keyword_past_what_is_counted_is_judged_name_by_name(self):
        # Four letters after "xn--" are too many to follow through the decoder before the
        # listing: every name is judged as it comes, and the count comes at the end.
        words = sample_words(4, 3000, 4)
        judged = {word: idna_form("xn--" + word) for word in words}
        valid = {form + b"\n" for form in judged.values() if form is not None}
        invalid = {("xn--" + word + "\n").encode() for word, form in judged.items() if form is None}
        self.assertTrue(valid and invalid)
        count, found, error = self.streamed("xn--", 4, 0, valid | invalid)
        self.assertEqual(found, valid)
        self.assertIn(f"逐个判断后：{count:,} 个名称是标签，{26 ** 4 - count:,} 个不是".encode(), error)

    def test_the_names_left_out_are_counted_exactly_then_as_a_power(self):
        long_for_icu = "ä" * 1001
        cases = [("shop", 200, f"{26 ** 200:,}"), ("shop", 201, "26^201"),
                 # Names too long for ICU are one class of all of them, not of 26^(n-1).
                 (long_for_icu, 2, "676"), (long_for_icu, 1, "26"),
                 # Past what is worked through: told from the length alone.
                 ("shop", 1100000, "26^1100000")]
        for keyword, letters, count in cases:
            with self.subTest(keyword=keyword[:8], letters=letters):
                done = subprocess.run([ASCII, keyword, str(letters), "0"], capture_output=True,
                                      timeout=60)
                self.assertEqual((done.returncode, done.stdout), (0, b""))
                self.assertTrue(done.stderr.startswith(
                    f"kestrune-ascii: 不是标签的 {count} 个名称不在输出中：".encode()),
                    done.stderr[:200])

    def test_the_first_name_that_is_no_label_is_told_its_own_reason(self):
        # The first name is a label, the second is not: the reason is the second's.
        self.assertIsNotNone(idna_form("xn--hxt814ea"))
        self.assertIsNone(idna_form("xn--hxt814eb"))
        done = subprocess.run([ASCII, "xn--hxt814e", "1", "0"], capture_output=True, timeout=60)
        self.assertEqual((done.returncode, done.stdout), (0, b"xn--hxt814ea\n"))
        self.assertIn('第一个不能的是 "xn--hxt814eb"：以 "xn--" 开头，却不是有效的 A 标签：'
                      '不能按 Punycode 解码'.encode(), done.stderr)

    def test_forms_sort_in_byte_order_under_a_locale_that_collates_otherwise(self):
        # A locale whose collation passes over hyphens: xn--aa-dsa sorts after xn--aab-... there.
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        made = subprocess.run(["localedef", "-i", "en_US", "-f", "UTF-8",
                               os.path.join(folder, "en_US.UTF-8")], capture_output=True)
        self.assertIn(made.returncode, (0, 1), made.stderr)  # 1: warnings only
        env = dict(os.environ, LOCPATH=folder, LC_ALL="en_US.UTF-8")
        expected = idna_forms("\u0301", 2, 1)
        collated = subprocess.run(["sort"], input=expected, capture_output=True, env=env).stdout
        self.assertEqual(sorted(collated.split(b"\n")), sorted(expected.split(b"\n")))
        self.assertNotEqual(collated, expected, "the locale collates as bytes: no test")
        done = kestrune_ascii("\u0301", "2", "1", env=dict(env, PATH=os.path.dirname(
            os.path.realpath(KESTRUNE)) + ":" + os.environ["PATH"]))
        self.assertEqual((done.returncode, done.stdout), (0, expected), done.stderr)

    @unittest.skipIf(SANITIZED, "the sanitizers' own memory hides the program's")
    def test_memory_stays_flat_whatever_the_listing(self):
        # Names of which only some are labels, a mark that joins the letter before it, letters
        # that are Punycode's digits: 11.9 million names, or half a million judged one by one.
        for keyword, letters, flag in [("l·", 5, 0), ("\u0301", 5, 1), ("xn--", 4, 0)]:
            with self.subTest(keyword=keyword, letters=letters, flag=flag):
                done = subprocess.run(
                    [ASCII, keyword, str(letters), str(flag)], stdout=subprocess.DEVNULL,
                    stderr=subprocess.PIPE, timeout=120, preexec_fn=lambda: resource.setrlimit(
                        resource.RLIMIT_DATA, (DATALIMIT, DATALIMIT)))
                self.assertEqual(done.returncode, 0, done.stderr)

    def test_a_file_size_limit_is_a_failed_write(self):
        with tempfile.TemporaryFile() as out:
            done = subprocess.run([ASCII, "商店", "4", "0"], stdout=out, stderr=subprocess.PIPE,
                                  timeout=60, preexec_fn=lambda: resource.setrlimit(
                                      resource.RLIMIT_FSIZE, (100000, 100000)))
        self.assertEqual((done.returncode, done.stderr),
                         (1, "kestrune-ascii: 无法写入标准输出: File too large\n".encode()))

    def test_an_ending_signal_ends_the_run_on_a_whole_line(self):
        # The classes' streams merged, and the names judged one by one after an xn-- keyword.
        for keyword, letters in STAGES.values():
            for ending in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                with self.subTest(keyword=keyword, signal=ending.name), \
                        tempfile.TemporaryFile() as out:
                    process = started(self, [ASCII, keyword, str(letters), "0"], stdout=out,
                                      stderr=subprocess.DEVNULL)
                    waituntil(lambda: os.fstat(out.fileno()).st_size > 0, "the first forms",
                              process)
                    process.send_signal(ending)
                    self.assertEqual(process.wait(timeout=INTERRUPTED), -ending)
                    out.seek(-1, os.SEEK_END)
                    self.assertEqual(out.read(), b"\n")

    def test_the_terminal_is_shown_the_size_the_advice_and_the_end(self):
        with tempfile.NamedTemporaryFile() as out:
            screen = Console(["sh", "-c", 'exec "$0" "l·" 3 0 > "$1"', ASCII, out.name])
            self.addCleanup(screen.close)
            self.assertEqual(screen.status(), 0)
            shown = " ".join(screen.lines())
            self.assertEqual(len(out.read().split(b"\n")), 676 + 1)
        self.assertIn("共 676 个名称，8.8 kB（8,788 字节）", shown)
        self.assertIn("不是标签的 16,900 个名称不在输出中：", shown)
        self.assertIn("完成：676 个名称，8,788 字节，用时 ", shown)

    def test_after_an_xn_keyword_the_terminal_is_shown_the_names_and_the_time_left(self):
        # The forms' bytes are not known before, their names are: the size line counts them as
        # kestrune does, and the progress line tells the names passed, their share and the time
        # left.
        forms = FormsReader(self)
        screen = Console(["sh", "-c", 'exec "$0" xn-- 5 0 > "$1"', ASCII, forms.path])
        self.addCleanup(screen.close)
        screen.waitfor("剩余".encode())
        shown = screen.lines()
        self.assertIn("共 11,881,376 个名称，每个 9 字节", shown)
        progress = [line for line in shown if "剩余" in line]
        self.assertRegex(progress[0], r"^ *\d{1,3}%  [\d,]+ / 11,881,376 个名称  每秒 [\d,]+ 个"
                                      r"  剩余 \S+$")
        screen.type(b"\x03")
        self.assertEqual(screen.status(INTERRUPTED), -signal.SIGINT)

    def test_an_ending_signal_at_the_terminal_tells_the_forms_written_whole_and_the_last(self):
        # In each stage, once its progress line shows: Ctrl-C typed, SIGTERM and SIGHUP sent.
        # The forms go into a pipe read as fast as they come. A run that the machine kept from
        # running for the whole of its last words ends without its end line, as it must: that
        # attempt shows nothing, and another is made.
        for stage, (keyword, letters) in STAGES.items():
            for ending in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                with self.subTest(stage=stage, signal=ending.name):
                    self.ends_with_its_end_line(keyword, letters, ending)

    def ends_with_its_end_line(self, keyword: str, letters: int, ending: signal.Signals):
        for _ in range(STARVEDATTEMPTS):
            forms = FormsReader(self)
            screen = Console(["sh", "-c", 'exec "$0" "$1" "$2" 0 > "$3"', ASCII, keyword,
                              str(letters), forms.path])
            self.addCleanup(screen.close)
            screen.waitfor("剩余".encode())
            before = heldup(screen.pid)
            if ending == signal.SIGINT:
                screen.type(b"\x03")
            else:
                os.kill(screen.pid, ending)
            screen.ended()
            if "已中断".encode() in screen.raw or not starved(screen.pid, before):
                break
        else:
            self.fail(f"kestrune-ascii was kept from running after {ending.name} in each of "
                      f"{STARVEDATTEMPTS} attempts")
        self.assertEqual(screen.status(INTERRUPTED), -ending)
        lines, last = forms.whole()
        self.assertIn(f'已中断：{lines:,} 个完整的 ASCII 形式，最后一个是 "{last}"',
                      "".join(screen.lines()))

    def test_ctrl_z_in_a_shell_names_the_job_shortly(self):
        # The shell functions' bodies run in subshells of their own: a job stopped in one is
        # named by the call of the body, not by all of its lines. The forms and the names go
        # into a pipe that is read until the run has begun, then no more.
        calls = ["kestrune_names shop 6 0", "kestrune_ascii 商店 6 0"]
        for shell, call in product(["bash", "dash"], calls):
            with self.subTest(shell=shell, call=call):
                self.stopped_job_is_named_shortly(shell, call)

    def stopped_job_is_named_shortly(self, shell: str, call: str):
        forms = FormsReader(self, stop_after=1)
        path = f"{os.path.dirname(os.path.realpath(KESTRUNE))}:{os.environ['PATH']}"
        options = ["--norc", "-i"] if shell == "bash" else ["-i"]
        screen = Console([shell, *options], env=dict(os.environ, PATH=path, PS1="$ ", ENV="",
                                                     HISTFILE="/dev/null"))
        self.addCleanup(screen.close)
        screen.waitfor(b"$ ")
        screen.type(f'. "{EXAMPLES}"; {call} > "{forms.path}"\n'.encode())
        waituntil(lambda: forms.lines > 0, "the first lines", screen.pid)
        screen.type(b"\x1a")
        screen.waitfor(b"Stopped")
        screen.waitfor(b"$ ")
        told = [line for line in screen.lines() if "Stopped" in line]
        self.assertEqual(len(told), 1, screen.lines())
        # bash writes the call as "$@", dash as "${@}".
        self.assertRegex(told[0], r"Stopped +\( *_kestrune_(names|ascii) \"\$(@|\{@\})\" *\)$")
        # The stopped job ends with the shell: the kernel hangs up on it, and continues it.
        screen.type(b"kill -s KILL %1\n")
        screen.waitfor(b"$ ")


# The stages of a long run: the classes' streams merged into byte order, and the names
# judged one by one after an xn-- keyword.
STAGES = {"merged": ("商店", 6), "judged": ("xn--", 5)}


class FormsReader:
    """A FIFO in a folder of the test's own, read in a thread as fast as forms come into it
    (or, with stop_after, until that many lines have come, then no more); keeps how many
    whole lines came and the end of the last of them."""

    def __init__(self, test: unittest.TestCase, stop_after: int = 0):
        folder = tempfile.mkdtemp()
        test.addCleanup(shutil.rmtree, folder)
        self.path = os.path.join(folder, "forms")
        os.mkfifo(self.path)
        self.lines, self.tail, self.stop_after = 0, b"", stop_after
        self.over = threading.Event()
        test.addCleanup(self.over.set)
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        with open(self.path, "rb", buffering=0) as fifo:
            while chunk := fifo.read(1 << 20):
                self.tail = (self.tail + chunk)[-512:]
                self.lines += chunk.count(b"\n")
                if self.stop_after and self.lines >= self.stop_after:
                    # The writer fills the pipe and waits, until the test is over.
                    self.over.wait(PATIENCE)
                    return

    def whole(self) -> tuple:
        """Once the writer has ended: how many lines, and the last, which must be whole."""
        self.thread.join(timeout=PATIENCE)
        if self.thread.is_alive():
            raise AssertionError("the forms never ended")
        if not self.tail.endswith(b"\n"):
            raise AssertionError(f"the forms end on part of a line: {self.tail[-80:]!r}")
        return self.lines, self.tail[:-1].rsplit(b"\n", 1)[-1].decode()

if __name__ == "__main__":
    unittest.main()
