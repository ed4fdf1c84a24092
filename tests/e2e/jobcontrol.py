"""A shell's job control in small, for the terminal tests. Started as the session leader of a
pseudo-terminal, it runs kestrune as a job of that terminal, with standard output to the path
given and the answers from a pipe (when given) or typed at the terminal:

    jobcontrol.py KESTRUNE PATH [--background] [ANSWERS]

A job started in the background is brought to the foreground when a line "fg" is typed. When
the job stops (Ctrl-Z), the shell takes the terminal back, says "stopped", and a line "fg"
continues the job in the foreground. It says "job PID" once the job runs and "status N" when
it has ended."""
import os
import signal
import subprocess
import sys


def say(line: str):
    """A line on the terminal in one write, so that what the job writes meanwhile cannot
    come between its words and its line feed."""
    os.write(sys.stdout.fileno(), (line + "\n").encode())


def default_signals():
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)


def foreground_job():
    """In the job, before it runs kestrune: the job takes the terminal itself, as a shell's
    child does, so that it never runs in the background first (where its first read would
    stop it) however late the shell's own tcsetpgrp comes. Standard error is the terminal."""
    os.tcsetpgrp(sys.stderr.fileno(), os.getpgrp())
    default_signals()


def main():
    kestrune, path, *rest = sys.argv[1:]
    background = "--background" in rest
    answers = [arg for arg in rest if arg != "--background"]
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)  # to give the terminal and take it back
    with open(path, "wb") as names:
        job = subprocess.Popen([kestrune], stdin=subprocess.PIPE if answers else None,
                               stdout=names, process_group=0,
                               preexec_fn=default_signals if background else foreground_job)
    if answers:
        job.stdin.write(answers[0].encode())
        job.stdin.close()
    if not background:
        os.tcsetpgrp(0, job.pid)
    say(f"job {job.pid}")
    while True:
        if background:
            while (line := sys.stdin.readline()) and line.strip() != "fg":
                pass
            os.tcsetpgrp(0, job.pid)
            os.killpg(job.pid, signal.SIGCONT)
            background = False
        _, status = os.waitpid(job.pid, os.WUNTRACED)
        os.tcsetpgrp(0, os.getpgrp())
        if os.WIFSTOPPED(status):
            say("\nstopped")
            background = True
            continue
        say(f"status {os.waitstatus_to_exitcode(status)}")
        return


if __name__ == "__main__":
    main()
