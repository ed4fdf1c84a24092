"""Running the built kestrune for the end-to-end tests."""
import os
import platform
import re
import signal
import subprocess
import time
import unittest
from itertools import product

KESTRUNE = os.environ.get("KESTRUNE", "kestrune")

PROMPT1 = "请输入域名关键词: ".encode()
PROMPT2 = "请输入位数（穷举英文位数）: ".encode()


def prompt3(keyword: bytes) -> bytes:
    return ("请输入关键词 ".encode() + b'"' + keyword + b'"' + " 在域名中的位置（".encode()
            + b'"0"' + "在头部，".encode() + b'"1"' + "在尾部）: ".encode())


def prompts(keyword: bytes) -> bytes:
    return PROMPT1 + PROMPT2 + prompt3(keyword)


def run(answers: bytes, *, timeout=60, **options) -> subprocess.CompletedProcess:
    """Runs kestrune with the given input, capturing standard output and standard error."""
    options.setdefault("stdout", subprocess.PIPE)
    return subprocess.run([KESTRUNE], input=answers, stderr=subprocess.PIPE,
                          timeout=timeout, **options)


def names(keyword: bytes, letters: int, flag: int) -> bytes:
    """The listing as a plain count through the letters gives it."""
    alphabet = [bytes([c]) for c in range(ord("a"), ord("z") + 1)]
    out = []
    count = 0
    combos = product(alphabet, repeat=letters) if flag in (0, 1) else [()]
    for combo in combos:
        count += 1
        if count % 1000 == 0:
            out.append(b"\n")
        word = b"".join(combo)
        name = keyword + word if flag == 0 else word + keyword
        if name:
            out.append(name + b"\n")
    return b"".join(out)


def report(message: str) -> bytes:
    return ("kestrune: " + message + "\n").encode()


# Whether the programs under test were built with AddressSanitizer and
# UndefinedBehaviorSanitizer.
SANITIZED = os.environ.get("KESTRUNE_SANITIZED") == "1"

# A remark of the sanitizers' runtime itself, on a line of its own that begins with the pid
# between two pairs of equals signs: "==3118==Unable to get registers from thread 3108.", as
# the leak check may say of a process that a signal ends. A fault the runtime found says
# "ERROR: " at the same place, and is no remark.
RUNTIMEREMARK = re.compile(r"==[0-9]+==(?!ERROR: )")


def saidlines(stderr: bytes) -> list:
    """The lines of standard error that the programs (and their shell) wrote. In a sanitized
    build the runtime's remarks are left out, and only they: no program here writes a line
    that begins so. A remark is then not taken for a line of theirs, and every line of theirs
    still counts, a second one where there should be one alone included."""
    lines = stderr.decode(errors="replace").splitlines()
    return [line for line in lines if not (SANITIZED and RUNTIMEREMARK.match(line))]


# How long a run that a signal ended may take to end before it counts as never ending:
# twenty-five times the fifth of a second it takes at most, so that a run that never ends
# fails in seconds.
INTERRUPTED = 5

INVALID = "无效的整数: "
ENDED = report("输入已结束，但此处还应有一行回答")
NOMEMORY = report("内存不足")


# System call numbers, as /proc/PID/syscall shows the call a process waits in.
CALLS = {"x86_64": {"read": 0, "write": 1, "poll": 7, "writev": 20, "ppoll": 271},
         "aarch64": {"read": 63, "write": 64, "writev": 66, "ppoll": 73}}[platform.machine()]


def waits_in(pid: int, *calls: str) -> bool:
    """Whether the process waits in one of the named system calls."""
    try:
        with open(f"/proc/{pid}/syscall") as state:
            first = state.read().split()[0]
    except (OSError, IndexError):
        return False
    return first.isdigit() and int(first) in [CALLS[call] for call in calls if call in CALLS]


def alive(pid: int) -> bool:
    """Whether the process runs still: it exists and has not ended."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except (OSError, IndexError):
        return False


# How long a wait for an event of a running process lasts before the test fails: each event
# waited for (kestrune waits for an answer, waits in a write, has been woken by its timer a few
# times) comes within a second or two even on a loaded machine, so a run that is stuck fails
# its test in seconds, not at ctest's timeout.
EVENT = 10


def waituntil(holds, what: str, process=None, patience: float = EVENT):
    """Waits for an event that holds() can see, and fails at once when the process (a pid, or
    anything with poll(), as a Popen has) ends first. The patience only turns a hang of a
    process that is still running into a failure."""
    deadline = time.monotonic() + patience
    ended = (lambda: not alive(process)) if isinstance(process, int) else (
        lambda: process is not None and process.poll() is not None)
    while not holds():
        if ended():
            if holds():
                return
            raise AssertionError(f"kestrune ended before: {what}")
        if time.monotonic() > deadline:
            raise AssertionError(f"never happened: {what}")
        time.sleep(0.001)


def started(test, argv, **options) -> subprocess.Popen:
    """Starts a process that the test case stops, should the test end while it still runs, so
    that no process outlives its test holding a pipe open."""
    process = subprocess.Popen(argv, **options)

    def stop():
        if process.poll() is None:
            process.kill()
            process.wait()
    test.addCleanup(stop)
    return process


def finish(kestrune: subprocess.Popen, shown: bytes = b"") -> tuple:
    """Reads the rest of standard output onto what was shown and waits for the end: the status,
    the whole output and standard error."""
    shown += kestrune.stdout.read()
    kestrune.stdout.close()
    status = kestrune.wait(timeout=60)
    error = kestrune.stderr.read()
    kestrune.stderr.close()
    return status, shown, error


def readatleast(stream, count: int, chunk: int = 65536) -> bytes:
    """Reads from a stream until it has given at least count bytes; fails as soon as the stream
    ends first, saying what it gave."""
    text = b""
    while len(text) < count:
        got = os.read(stream.fileno(), chunk)
        if not got:
            raise AssertionError(f"the output ended after {len(text)} of {count} bytes, "
                                 f"with {text[-80:]!r}")
        text += got
    return text


def peak_kib(pid: int) -> int:
    """The peak resident set of a running process."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM")


def first_difference(got: bytes, expected: bytes) -> str:
    """Where two outputs part, in a few lines: the first line that differs, its number, and
    the lines around it. A diff of megabytes would take longer than the test."""
    have, want = got.split(b"\n"), expected.split(b"\n")
    line = next((i for i, (a, b) in enumerate(zip(have, want)) if a != b),
                min(len(have), len(want)))
    around = slice(max(0, line - 2), line + 3)
    return (f"outputs of {len(got):,} and {len(expected):,} bytes part at line {line + 1}: "
            f"got {have[around]!r}, expected {want[around]!r}")


class OutputTest(unittest.TestCase):
    """A test case whose comparisons of outputs, and of tuples that hold them, fail with a
    short account of the first difference."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.addTypeEqualityFunc(bytes, self.assertSameBytes)
        self.addTypeEqualityFunc(tuple, self.assertSameTuple)

    def assertSameBytes(self, first, second, msg=None):
        if first != second:
            self.fail(self._formatMessage(msg, first_difference(first, second)))

    def assertSameTuple(self, first, second, msg=None):
        if first == second:
            return
        if len(first) != len(second):
            self.fail(self._formatMessage(msg, f"tuples of {len(first)} and {len(second)}"))
        for item, (a, b) in enumerate(zip(first, second)):
            if a != b:
                shown = (first_difference(a, b) if isinstance(a, bytes) and isinstance(b, bytes)
                         else f"{a!r:.300} != {b!r:.300}")
                self.fail(self._formatMessage(msg, f"item {item}: {shown}"))
