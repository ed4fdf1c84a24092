"""A shell's job control in small, for the terminal tests: started as the session leader of a
pseudo-terminal, it runs kestrune as a background job of that terminal, with the answers from
a pipe and standard output to the path given, and brings it to the foreground when a line
"fg" is typed. It says "job PID" once the job runs and "status N" when it has ended."""
import os
import signal
import subprocess
import sys


def main():
    kestrune, answers, path = sys.argv[1], sys.argv[2].encode(), sys.argv[3]
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)  # to give the terminal and take it back
    with open(path, "wb") as names:
        job = subprocess.Popen([kestrune], stdin=subprocess.PIPE, stdout=names,
                               process_group=0)
    job.stdin.write(answers)
    job.stdin.close()
    print(f"job {job.pid}", flush=True)
    while (line := sys.stdin.readline()) and line.strip() != "fg":
        pass
    os.tcsetpgrp(0, job.pid)
    status = job.wait()
    os.tcsetpgrp(0, os.getpgrp())
    print(f"status {status}", flush=True)


if __name__ == "__main__":
    main()
