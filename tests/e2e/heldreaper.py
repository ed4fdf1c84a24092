"""Runs a command as its child and, once the child has ended but before reaping it, writes to
a file how long the child waited for a CPU while it could run (nanoseconds) and how many pages
it waited for the disk to bring in; then ends as the child did, by 128 + the signal that ended
it. For a test whose process is reaped by another than the test, as by the first process of a
PID namespace of its own:

    python3 heldreaper.py HELDFILE COMMAND [ARGUMENT...]
"""
import os
import sys

from console import heldup


def main():
    held, argv = sys.argv[1], sys.argv[2:]
    child = os.fork()
    if child == 0:
        try:
            os.execvp(argv[0], argv)
        finally:
            os._exit(127)
    os.waitid(os.P_PID, child, os.WEXITED | os.WNOWAIT)
    waited, faults = heldup(child)
    with open(held, "w") as out:
        out.write(f"{waited} {faults}\n")
    _, status = os.waitpid(child, 0)
    # The first process of a PID namespace cannot end by a signal it sent itself.
    sys.exit(128 + os.WTERMSIG(status) if os.WIFSIGNALED(status) else os.WEXITSTATUS(status))


if __name__ == "__main__":
    main()
