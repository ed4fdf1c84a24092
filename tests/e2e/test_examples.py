"""The shell functions of examples/kestrune-names.sh as the package installs them (the build
installed into a folder of the test's own, /usr's layout), under dash and bash: kestrune_names's
listing, its status and report those of the first cause, nothing left behind in the caller's
shell; kestrune_ascii finding kestrune-ascii however kestrune is reached."""
import os
import pathlib
import shutil
import signal
import subprocess
import tempfile
import unittest

import idna

from kestrunerun import (KESTRUNE, OutputTest, alive, names, readatleast, saidlines, started,
                        waituntil)
from shellfunctions import leftbehind, withvariables

SHELLS = ["dash", "bash"]
BUILD = pathlib.Path(KESTRUNE).resolve().parent.parent


def install(prefix: pathlib.Path):
    """The build, installed as the package installs it (the same install rules, with /usr for
    prefix). cmake writes the list of what it installed into the build folder, which tests that
    run at once each overwrite; nothing reads it."""
    if not (BUILD / "CMakeCache.txt").exists():
        raise AssertionError(f"no build folder above {KESTRUNE} to install from")
    subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(prefix)], check=True,
                   stdout=subprocess.DEVNULL, timeout=60)


def forms(keyword: str, letters: int, flag: int) -> bytes:
    """The ASCII forms of a listing whose every name is a label, as Python's idna gives them."""
    every = names(keyword.encode(), letters, flag).decode().split("\n")
    return b"".join(sorted(idna.encode(name, uts46=True, std3_rules=True, transitional=False)
                           + b"\n" for name in every if name))


class Installed(OutputTest):
    """A test with the package's files under a folder of its own: usr/bin/kestrune,
    usr/libexec/kestrune/kestrune-ascii, usr/share/doc/kestrune/examples/kestrune-names.sh."""

    def setUp(self):
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="kestrune-examples-"))
        self.addCleanup(shutil.rmtree, self.folder)
        self.usr = self.folder / "usr"
        install(self.usr)
        self.examples = self.usr / "share/doc/kestrune/examples/kestrune-names.sh"

    def shell(self, shell: str, script: str, path: str = None, cwd: pathlib.Path = None,
              **options) -> subprocess.CompletedProcess:
        """Runs the script in the shell with the installed functions defined, kestrune's folder
        (usr/bin unless told) first on the PATH, in the C.UTF-8 locale."""
        path = path if path is not None else f"{self.usr / 'bin'}:/usr/bin:/bin"
        options.setdefault("capture_output", True)
        return subprocess.run([shell, "-c", f'. "{self.examples}"\n{script}'], timeout=120,
                              cwd=cwd or self.folder,
                              env=dict(os.environ, PATH=path, LC_ALL="C.UTF-8"), **options)


class KestruneNames(Installed):
    def test_the_listing_alone_and_nothing_left_behind(self):
        for shell in SHELLS:
            for keyword, letters, flag in [("x: y", 1, 1), ("商店", 2, 0), ("", 0, 0)]:
                with self.subTest(shell=shell, keyword=keyword):
                    quoted = "'" + keyword + "'"
                    done = self.shell(shell, withvariables(
                        f"kestrune_names {quoted} {letters} {flag} > listing"))
                    self.assertEqual((done.stderr, *leftbehind(self.folder)), (b"", 0, []))
                    self.assertEqual((self.folder / "listing").read_bytes(),
                                     names(keyword.encode(), letters, flag))

    def test_the_status_and_the_report_are_those_of_the_first_cause(self):
        """kestrune's when it fails and cat passes on all it wrote; cat's when cat fails, with
        kestrune, still writing, ended without its report of the closed pipe; and no variable
        left behind whichever failed. The report is told by a word of its one line."""
        piped = "{ kestrune_names shop 6 0; echo $? > .status; } | head -c 100 > /dev/null"
        cases = [
            # kestrune refuses an answer: its report and status; cat has nothing to pass on.
            (withvariables("kestrune_names shop x 0 > /dev/full"), 1, "无效的整数"),
            (withvariables("kestrune_names shop 1 y > /dev/null"), 1, "无效的整数"),
            # set -e in the caller's shell, which must not cut kestrune's status short.
            (withvariables("(set -e; kestrune_names shop x 0 > /dev/null)"), 1, "无效的整数"),
            # A full disk while kestrune has gigabytes still to write: cat's report alone.
            (withvariables("kestrune_names shop 6 0 > /dev/full"), 1, "No space left"),
            # A short listing that kestrune wrote whole before cat failed.
            (withvariables("kestrune_names shop 1 0 > /dev/full"), 1, "No space left"),
            # A file-size limit ends cat by SIGXFSZ, which its shell tells.
            (withvariables("(ulimit -f 8; kestrune_names shop 6 0 > names.txt)"),
             128 + signal.SIGXFSZ, "File size limit exceeded"),
            # A reader that leaves, as head does: cat's SIGPIPE, silent, as for cat alone.
            (piped, 128 + signal.SIGPIPE, None),
            # No kestrune program on the PATH: the shell says so.
            (withvariables("(PATH=/usr/bin:/bin; kestrune_names shop 1 0)"), 127,
             "kestrune: not found"),
            (withvariables("kestrune_names shop 2 0 > /dev/null"), 0, None),
        ]
        for shell in SHELLS:
            for script, status, said in cases:
                with self.subTest(shell=shell, script=script):
                    done = self.shell(shell, script)
                    if script == piped:
                        got = (int((self.folder / ".status").read_text()), [])
                    else:
                        got = leftbehind(self.folder)
                    lines = saidlines(done.stderr)
                    self.assertEqual(got, (status, []), done.stderr)
                    self.assertEqual(len(lines), 1 if said else 0, done.stderr)
                    if said:
                        self.assertIn(said, lines[0])
                        self.assertEqual(lines[0].startswith("kestrune:"), said == "无效的整数",
                                         done.stderr)

    def test_a_signal_that_ends_kestrune_alone_gives_its_status(self):
        """kestrune ended by SIGTERM while cat passes on every name it wrote: kestrune's 143,
        not cat's 0."""
        for shell in SHELLS:
            with self.subTest(shell=shell):
                run = started(self, [shell, "-c", f'. "{self.examples}"; kestrune_names shop 9 0;'
                                     ' echo "status $?" >&2'], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, start_new_session=True,
                              env=dict(os.environ, PATH=f"{self.usr / 'bin'}:/usr/bin:/bin"))
                self.assertEqual(readatleast(run.stdout, 10)[:10], b"shopaaaaaa")
                kestrune = []
                waituntil(lambda: kestrune.extend(insession(run.pid, "kestrune")) or kestrune,
                          "kestrune runs in the shell's session", run)
                os.kill(kestrune[0], signal.SIGTERM)
                run.stdout.read()
                run.stdout.close()
                self.assertEqual(run.wait(timeout=60), 0)
                self.assertEqual(run.stderr.read(), b"status 143\n")
                run.stderr.close()
                self.assertFalse(alive(kestrune[0]))


def insession(session: int, command: str) -> list:
    """The processes of that session that run the command."""
    found = []
    for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
        try:
            fields = stat.read_text().rsplit(")", 1)
        except OSError:
            continue
        if fields[0].split("(", 1)[1] == command and int(fields[1].split()[3]) == session:
            found.append(int(stat.parent.name))
    return found


class KestruneAscii(Installed):
    """kestrune_ascii runs the kestrune-ascii installed beside the kestrune program on the PATH,
    however that program is reached."""

    def check_found(self, shell: str, script: str, path: str, cwd: pathlib.Path = None):
        done = self.shell(shell, script + withvariables("kestrune_ascii 商店 1 0 > forms"),
                          path=path, cwd=cwd)
        self.assertEqual((done.stderr, *leftbehind(cwd or self.folder)), (b"", 0, []))
        self.assertEqual(pathlib.Path(cwd or self.folder, "forms").read_bytes(),
                         forms("商店", 1, 0))

    def test_found_through_links_functions_aliases_and_the_build_tree(self):
        bin = self.usr / "bin"
        links = self.folder / "links"
        links.mkdir()
        # A link to a link in another folder, and a relative link.
        (links / "first").symlink_to(bin / "kestrune")
        (links / "kestrune").symlink_to("first")
        elsewhere = self.folder / "elsewhere"
        elsewhere.mkdir()
        (elsewhere / "kestrune").symlink_to(os.path.relpath(bin / "kestrune", elsewhere))
        system = "/usr/bin:/bin"
        cases = [
            ("the package's layout", "", f"{bin}:{system}", None),
            ("a symbolic link to a link", "", f"{links}:{system}", None),
            ("a relative symbolic link", "", f"{elsewhere}:{system}", None),
            ("the build tree", "", f"{pathlib.Path(KESTRUNE).resolve().parent}:{system}", None),
            ("a relative entry of the PATH", "", f"usr/bin:{system}", self.folder),
            ("an empty entry of the PATH", "", f":{system}", bin),
            ("a shell function", "kestrune() { echo a function; }\n", f"{links}:{system}", None),
            ("an alias", "alias kestrune='echo an alias'\n", f"{links}:{system}", None),
            ("an alias that bash expands", "case $0 in bash) shopt -s expand_aliases;; esac\n"
             "alias kestrune='echo an alias'\n", f"{links}:{system}", None),
        ]
        for shell in SHELLS:
            for what, script, path, cwd in cases:
                with self.subTest(shell=shell, what=what):
                    self.check_found(shell, script, path, cwd)

    def test_a_clear_report_and_127_when_there_is_none(self):
        lonely = self.folder / "lonely"
        lonely.mkdir()
        shutil.copy(self.usr / "bin" / "kestrune", lonely)
        nowhere = "kestrune_ascii: no kestrune program on the PATH".encode()
        cases = [
            ("no kestrune", "", "/usr/bin:/bin", nowhere),
            ("a shell function alone", "kestrune() { echo a function; }\n", "/usr/bin:/bin",
             nowhere),
            ("kestrune without kestrune-ascii", "", f"{lonely}:/usr/bin:/bin",
             f"kestrune_ascii: no kestrune-ascii beside {lonely}/kestrune".encode()),
        ]
        for shell in SHELLS:
            for what, script, path, said in cases:
                with self.subTest(shell=shell, what=what):
                    done = self.shell(shell, script + withvariables("kestrune_ascii 商店 1 0"),
                                      path=path)
                    self.assertEqual((done.stdout, *leftbehind(self.folder)), (b"", 127, []))
                    self.assertTrue(done.stderr.startswith(said), done.stderr)
                    self.assertEqual(done.stderr.count(b"\n"), 1, done.stderr)


if __name__ == "__main__":
    unittest.main()
