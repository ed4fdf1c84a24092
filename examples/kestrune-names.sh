# kestrune_names KEYWORD LETTERS POSITION
#
# kestrune's listing for these three answers, without the prompts that stand before the first
# name on standard output. The prompts' bytes follow from the keyword, so they are taken off by
# count: dd reads them a byte at a time, so that not a byte more leaves the pipe, and cat
# passes the rest on at the pipe's speed. POSIX sh (dash, bash, busybox); define it with
#
#     . /usr/share/doc/kestrune/examples/kestrune-names.sh
#
# The status is kestrune's when kestrune fails, and cat's otherwise; kestrune's reports still
# go to standard error. kestrune's status comes back through descriptor 3, since a POSIX
# shell has no pipefail, and the body runs in a subshell, so that no variable is left behind.
kestrune_names() (
    prompts="请输入域名关键词: 请输入位数（穷举英文位数）: 请输入关键词 \"$1\" 在域名中的位置（\"0\"在头部，\"1\"在尾部）: "
    exec 4>&1
    failed=$( { { printf '%s\n%s\n%s\n' "$1" "$2" "$3" | kestrune 3>&- 4>&-; echo $? >&3; } | {
        dd bs=1 count=$(($(printf %s "$prompts" | wc -c))) of=/dev/null 2>/dev/null
        cat >&4
    } 3>&-; } 3>&1)
    passed=$?
    [ "$failed" -eq 0 ] || return "$failed"
    return "$passed"
)

# kestrune_ascii KEYWORD LETTERS POSITION
#
# The ASCII form of every name of that listing that a registry takes as a label, one a line,
# in the byte order that LC_ALL=C sort gives and comm wants: the A-label (xn--...) of a name
# with characters beyond ASCII, the name as DNS maps it (Shop gives shop) of one without, as
# kestrune's advice judges them (IDNA 2008 on UTS #46, non-transitional, STD3). The names that
# are no label are left out, and standard error says how many and why. It runs kestrune-ascii,
# which the package installs beside kestrune, in ../libexec/kestrune/; its status is 1 for
# an answer kestrune would refuse, and for a failed write.
kestrune_ascii() (
    kestrune=$(command -v kestrune) || { echo "kestrune_ascii: no kestrune on the PATH" >&2; exit 127; }
    exec "${kestrune%/*}/../libexec/kestrune/kestrune-ascii" "$1" "$2" "$3"
)
