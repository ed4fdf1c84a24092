# kestrune_names KEYWORD LETTERS POSITION
#
# kestrune's listing for these three answers, without the prompts that stand before the first
# name on standard output. The prompts' bytes follow from the keyword, so they are taken off by
# count: dd reads them a byte at a time, so that not a byte more leaves the pipe, and cat
# passes the rest on at the pipe's speed. POSIX sh (dash, bash, busybox); define it with
#
#     . /usr/share/doc/kestrune/examples/kestrune-names.sh
#
# kestrune is the program on the PATH (a shell function or alias of that name is passed over).
# The status and the report are those of the first cause: cat's when cat fails (a full disk,
# or a reader that closed the pipe after it), and kestrune's when kestrune fails while cat
# passes on all it wrote (an answer it refuses, a signal that ends it); 0 when both succeed.
# When cat fails, kestrune, which could only go on writing into a pipe that no one reads, is
# ended silently, so that its report of the closed pipe does not follow cat's; unless cat was
# ended by a signal that a whole job gets (Ctrl-C, a hang-up, SIGTERM), which reached kestrune
# too: that ends it as it always does. kestrune's process id comes first on the pipe, before
# the prompts, and its status comes back through descriptor 3, since a POSIX shell has no
# pipefail (sent from an AND-OR list, so that set -e in the caller's shell cannot end the group
# before it); the shells' own reports of the end of kestrune go to /dev/null, its reports to
# standard error. The body, a function of its own, runs in a subshell, so that no variable is
# left behind, and a job stopped with Ctrl-Z is named by its one line.
kestrune_names() (
    _kestrune_names "$@"
)
_kestrune_names() {
    prompts="请输入域名关键词: 请输入位数（穷举英文位数）: 请输入关键词 \"$1\" 在域名中的位置（\"0\"在头部，\"1\"在尾部）: "
    exec 4>&1
    listed=$( { { printf '%s\n%s\n%s\n' "$1" "$2" "$3" |
        sh -c 'echo "$$" && exec kestrune' 2>&5 3>&- 4>&- 5>&- && echo 0 >&3 || echo $? >&3
    } 5>&2 2>/dev/null | {
        read -r kestrune
        dd bs=1 count=$(($(printf %s "$prompts" | wc -c))) of=/dev/null 2>/dev/null
        cat >&4 || {
            passed=$?
            case $passed in
            129 | 130 | 143) ;; # SIGHUP, SIGINT, SIGTERM: kestrune had it too, and ends by it
            *) kill -s KILL "$kestrune" 2>/dev/null ;;
            esac
            exit "$passed"
        }
    } 3>&-; } 3>&1)
    passed=$?
    [ "$passed" -eq 0 ] || return "$passed"
    return "$listed"
}

# kestrune_ascii KEYWORD LETTERS POSITION
#
# The ASCII form of every name of that listing that a registry takes as a label, one a line,
# in the byte order that LC_ALL=C sort gives and comm wants: the A-label (xn--...) of a name
# with characters beyond ASCII, the name as DNS maps it (Shop gives shop) of one without, as
# kestrune's advice judges them (IDNA 2008 on UTS #46, non-transitional, STD3). The names that
# are no label are left out, and standard error says how many and why. It runs kestrune-ascii,
# which is installed beside kestrune in ../libexec/kestrune/ (the package's /usr/bin and
# /usr/libexec/kestrune, a build tree's dialogue/ and libexec/kestrune/), found from the
# kestrune program on the PATH with its symbolic links resolved (a shell function or alias of
# that name is passed over); its status is 127 when there is none, 1 for an answer kestrune
# would refuse and for a failed write. The body runs as kestrune_names's does.
kestrune_ascii() (
    _kestrune_ascii "$@"
)
_kestrune_ascii() {
    unalias kestrune 2>/dev/null
    unset -f kestrune
    kestrune=$(command -v kestrune) || {
        echo "kestrune_ascii: no kestrune program on the PATH," \
            "beside which kestrune-ascii is installed" >&2
        exit 127
    }
    kestrune=$(readlink -f "$kestrune") || exit 127
    ascii=${kestrune%/*}/../libexec/kestrune/kestrune-ascii
    [ -x "$ascii" ] || {
        echo "kestrune_ascii: no kestrune-ascii beside $kestrune (looked for $ascii)" >&2
        exit 127
    }
    exec "$ascii" "$1" "$2" "$3"
}
