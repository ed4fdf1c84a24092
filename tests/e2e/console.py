"""A person at a terminal: kestrune driven on a pseudo-terminal with pexpect, and what the
terminal shows rendered by pyte, a terminal emulator in memory."""
import os
import select
import time

import pexpect
import pyte

from kestrunerun import INTERRUPTED, KESTRUNE, waits_in

PATIENCE = 60  # only turns a hang of a process that is still running into a failure
# How long an expect waits by default, for a drawing above all: one is due twice a second,
# so twenty missed in a row are a fault, and the test fails in seconds, not at ctest's
# timeout.
DRAWING = 10


# How long the last words may take after an ending signal's grace time
# (descriptors/signals.h: interruptgracems), and how many runs a test tries where the machine
# starves each.
LASTWORDS_NS = 100_000_000
STARVEDATTEMPTS = 3


def heldup(pid: int):
    """How long the process has waited for a CPU while it could run, in nanoseconds, and how
    many pages it has waited for the disk to bring in; an ended process not yet reaped still
    tells."""
    with open(f"/proc/{pid}/schedstat") as stat:
        waited = int(stat.read().split()[1])
    with open(f"/proc/{pid}/stat") as stat:
        faults = int(stat.read().rsplit(")", 1)[1].split()[9])
    return waited, faults


def starved(pid: int, before) -> bool:
    """Whether the process, since before, waited for a CPU as long as its last words may take,
    or for the disk: a run kept from running then cannot say its end line in time, by design,
    and shows nothing either way."""
    return heldlong(before, heldup(pid))


def heldlong(before, after) -> bool:
    """Whether the process was kept from running between two readings of heldup as long as its
    last words may take, or waited for the disk."""
    return after[0] - before[0] >= LASTWORDS_NS or after[1] > before[1]


def asleep_in_read(pid: int) -> bool:
    """Whether the process sleeps in a read: nothing it was given is left to take."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            state = stat.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return False
    return state == "S" and waits_in(pid, "read", "ppoll")


class Console:
    """A command started on a new pseudo-terminal of the given size, the test at its keyboard.
    The command may redirect some of kestrune's streams: see shell()."""

    def __init__(self, argv, rows=24, columns=80, env=None):
        self.raw = b""
        self.screen = pyte.Screen(columns, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.child = pexpect.spawn(argv[0], argv[1:], env=env or dict(os.environ),
                                   dimensions=(rows, columns), timeout=DRAWING)
        self.child.logfile_read = self
        # Every test waits for kestrune to wait for its keys before it types them: pexpect's
        # pause before each send would only slow it.
        self.child.delaybeforesend = None
        self.watched = None  # the kestrune whose reads waitfor watches, when not the command

    # pexpect hands everything it reads to these two.
    def write(self, data: bytes):
        self.raw += data
        self.stream.feed(data)

    def flush(self):
        pass

    @property
    def pid(self):
        return self.child.pid

    def waitfor(self, text: bytes, patience: float = PATIENCE):
        """Waits until the terminal has shown text; fails at once when the output ends first,
        or when kestrune waits for an answer with all it wrote shown and text not among it."""
        waiting = 0
        deadline = time.monotonic() + patience
        while True:
            try:
                self.child.expect_exact(text, timeout=0.05)
                return
            except pexpect.EOF:
                raise AssertionError(f"the terminal closed before showing {text!r}; it showed "
                                     f"{self.raw[-300:]!r}") from None
            except pexpect.TIMEOUT:
                waiting = waiting + 1 if asleep_in_read(self.watched or self.pid) else 0
                if waiting >= 3 or time.monotonic() > deadline:
                    raise AssertionError(f"kestrune waits for input and the terminal never "
                                         f"showed {text!r}; it showed {self.raw[-300:]!r}") \
                        from None

    def drain(self):
        """Takes in what the terminal has been sent so far, so that raw holds it all."""
        self.child.expect([pexpect.TIMEOUT, pexpect.EOF], timeout=0.2)

    def type(self, keys: bytes):
        self.child.send(keys)

    def lines(self):
        """The screen as the person sees it, one string per row, without trailing blanks."""
        return [row.rstrip() for row in self.screen.display]

    def ended(self):
        """Reads what is left until the terminal closes, after an interrupt, and waits for the
        process to end, leaving it unreaped (as pexpect would not), so that /proc still tells
        of it."""
        while select.select([self.child.child_fd], [], [], INTERRUPTED)[0]:
            try:
                got = os.read(self.child.child_fd, 65536)
            except OSError:  # EIO: the terminal closed
                got = b""
            if not got:
                os.waitid(os.P_PID, self.pid, os.WEXITED | os.WNOWAIT)
                return
            self.write(got)
        raise AssertionError(f"kestrune did not end; the terminal showed {self.raw[-300:]!r}")

    def status(self, patience: float = PATIENCE):
        """Reads what is left until the terminal closes, then gives the wait status. After an
        interrupt, a short patience: the run ends within its grace time, or never."""
        try:
            self.child.expect(pexpect.EOF, timeout=patience)
        except pexpect.TIMEOUT:
            raise AssertionError(f"kestrune did not end; the terminal showed "
                                 f"{self.raw[-300:]!r}") from None
        # The terminal closed: the process ends, and once it has, close need not give it time.
        try:
            os.waitid(os.P_PID, self.pid, os.WEXITED | os.WNOWAIT)
            self.child.ptyproc.delayafterclose = 0
        except ChildProcessError:
            pass
        self.child.close()
        if self.child.signalstatus is not None:
            return -self.child.signalstatus
        return self.child.exitstatus

    def close(self):
        self.child.close(force=True)


def shell(command: str, **options) -> Console:
    """kestrune started by sh on a terminal, with the redirections that command gives it, as
    in 'exec "$0" > names.txt'."""
    return Console(["sh", "-c", command, KESTRUNE], **options)
