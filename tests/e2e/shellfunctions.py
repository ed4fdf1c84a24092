"""What a call of one of the shell functions of examples/kestrune-names.sh leaves behind in the
shell that calls it: its status, and the variables it set or changed there."""
import pathlib

# bash's own variables that change with every command it runs; dash has none.
CHANGING = ("_=", "PIPESTATUS=")


def withvariables(call: str) -> str:
    """The call, between two lists of the caller's variables, in the folder the script runs in."""
    return f"set > .before; {call}; echo $? > .status; set > .after"


def leftbehind(folder: str) -> tuple:
    """The status of the call that withvariables() wrapped, and the lines of `set` that differ
    before and after it."""
    read = lambda name: pathlib.Path(folder, name).read_text(errors="replace")  # noqa: E731
    before, after = ({line for line in read(name).split("\n") if not line.startswith(CHANGING)}
                     for name in (".before", ".after"))
    return int(read(".status")), sorted(before ^ after)
