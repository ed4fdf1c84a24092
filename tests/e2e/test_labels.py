"""What kestrune tells on the terminal of its names as domain labels, checked against every
name of the listing judged by Python's idna package (IDNA 2008 with the UTS #46 mapping, STD3
rules, nontransitional), an implementation apart from ICU."""
import itertools
import re
import string
import unicodedata
import unittest

import idna

from console import shell
from kestrunerun import OutputTest, PROMPT1, waits_in, waituntil


def ascii_form(name: str):
    """The A-label or ASCII label a registry takes for the name, or None. An A-label must also
    be the one its decoded label encodes to."""
    try:
        form = idna.encode(name, uts46=True, std3_rules=True, transitional=False)
        if b"." in form:
            return None  # several labels
        if form.startswith(b"xn--") and idna.encode(idna.decode(form)) != form:
            return None
        return form.decode()
    except (idna.IDNAError, UnicodeError, ValueError, IndexError):
        return None


def listing(keyword: str, letters: int, head: bool):
    for word in itertools.product(string.ascii_lowercase, repeat=letters):
        yield keyword + "".join(word) if head else "".join(word) + keyword


def expected_start(keyword: str, letters: int, head: bool):
    """How the advice line begins, as the names judged one by one say; None for no line."""
    names = list(listing(keyword, letters, head))
    forms = [ascii_form(name) for name in names]
    valid = [form for form in forms if form is not None]
    if len(valid) == len(names):
        if all(form == name for form, name in zip(forms, names)):
            return None
        sizes = sorted({len(form) for form in valid})
        size = f"各 {sizes[0]} 字节" if len(sizes) == 1 else f"{sizes[0]} 到 {sizes[-1]} 字节"
        return f"ASCII 形式：{forms[0]}（第一个）…{forms[-1]}（最后一个），{size}"
    if not valid:
        return "这些名称都不能作为域名："
    first_valid = next(name for name, form in zip(names, forms) if form is not None)
    first_invalid = next(name for name, form in zip(names, forms) if form is None)
    return (f"作为域名，{len(valid):,} 个可以，{len(names) - len(valid):,} 个不能；"
            f"第一个可以的是 \"{first_valid}\"", f"第一个不能的是 \"{first_invalid}\"：")


# Keywords (at the head or the tail) whose names are labels for some letters only, or none or
# all of them for a reason the letters might undo; each is tried with 0 to 3 letters.
KEYWORDS = {
    "windows": [("--hxt814e", False), ("n--hxt814e", False), ("xn--", True), ("Xn--", True),
                ("ｘｎ－－", True), ("XN--shop-", True), ("xn--hxt814e", True), ("-", False),
                ("l\u00b7", True), ("\u00b7l", False), ("\u0301", False), ("\u0323\u0301", False),
                ("k" * 60, True), ("k" * 61, False)],
    "rules": [("😀", False), ("a\u2800b", False), ("ab\u30fb", False), ("\u30fbab", False),
              ("a\u00b7", False), ("\u00b7", False), ("\u0375a", False), ("\u0915\u094d\u200d", False),
              ("a\u200d", True), ("\u05e9\u05dc\u05d5\u05dd", True), ("\u05e9", False),
              ("shop.com", True), ("ab--", True)],
    "mappings": [("Ä", False), ("ΣΑ", True), ("Σ", False), ("ẞ", True), ("İ", False), ("ǅ", True),
                 ("A", True), ("ß", False), ("商店", False), ("bücher", True)],
}


# Labels that break a contextual rule beside a character that meets its own (either first), and
# code points Unicode has not assigned: the character the advice names is the one Python's idna
# names.
CHARACTERS = ["l\u00b7l\u30fb", "\u30a2\u30fba\u00b7b", "\u05d0\u05f3\u0800\u05f4",
              "\u0800\u05f3\u05d0\u05f4", "\u0628\u0660\u30fb\u0628", "\u03b1\u0375\u03b2l\u0375a",
              "\u0915\u094d\u200da\u200cb", "\u0628\u200c\u0628\u200d\u0628", "\u0378",
              "a\u0379b\u0378", "\U000e0080"]


def named_by_idna(label: str) -> str:
    """The character Python's idna says the label's fault is about."""
    try:
        idna.encode(label, uts46=True, std3_rules=True, transitional=False)
    except idna.IDNAError as error:
        return chr(int(re.search(r"U\+([0-9A-F]{4,6})", str(error)).group(1), 16))
    raise AssertionError(f"idna takes {label!r}")


def shown(c: str) -> str:
    """The character as the reports show it: format characters and unassigned code points
    escaped."""
    if unicodedata.category(c) not in ("Cf", "Cn"):
        return f'"{c}"'
    return f'"\\u{ord(c):04x}"' if ord(c) <= 0xffff else f'"\\U{ord(c):08x}"'


class WhatDnsMakesOfTheNames(OutputTest):
    def advice(self, keyword, letters: int, head: bool):
        """The line drawn after the size, or None when the end line comes next."""
        return self.advice_drawn(self.asked(keyword, letters, head))

    def asked(self, keyword, letters: int, head: bool):
        """kestrune started and its three questions answered: it lists on its own from here."""
        console = shell('exec "$0" > /dev/null', columns=400)
        self.addCleanup(console.close)
        console.waitfor(PROMPT1)
        typed = keyword if isinstance(keyword, bytes) else keyword.encode()
        for keys in [typed, str(letters).encode(), b"0" if head else b"1"]:
            waituntil(lambda: waits_in(console.pid, "read", "ppoll"), "kestrune waits for an answer",
                      console.pid)
            console.type(keys + b"\n")
        return console

    def advice_drawn(self, console):
        """The line the run drew after the size, once it has ended; None for the end line."""
        self.assertEqual(console.status(), 0)
        lines = [line for line in console.lines() if line]
        size = next(n for n, line in enumerate(lines) if line.startswith("共 "))
        following = lines[size + 1]
        return None if following.startswith("完成：") else following

    def check(self, group: str):
        for (keyword, head), letters in itertools.product(KEYWORDS[group], range(4)):
            with self.subTest(keyword=keyword, letters=letters, head=head):
                console = self.asked(keyword, letters, head)
                expected = expected_start(keyword, letters, head)  # while kestrune lists
                drawn = self.advice_drawn(console)
                if expected is None:
                    self.assertIsNone(drawn)
                elif isinstance(expected, tuple):
                    self.assertTrue(drawn.startswith(expected[0]), drawn)
                    self.assertIn(expected[1], drawn)
                else:
                    self.assertTrue(drawn.startswith(expected), drawn)

    def test_where_a_few_letters_decide(self):
        self.check("windows")

    def test_the_rules_of_idna_2008(self):
        self.check("rules")

    def test_names_that_dns_maps_to_others(self):
        self.check("mappings")

    def test_the_character_a_fault_is_about(self):
        for keyword in CHARACTERS:
            with self.subTest(keyword=keyword):
                drawn = self.advice(keyword, 0, True)
                self.assertTrue(drawn.startswith("这些名称都不能作为域名："), drawn)
                self.assertIn(shown(named_by_idna(keyword)), drawn)
        # A byte that is no UTF-8, which Python's idna takes no text with, as the reports show
        # it.
        drawn = self.advice(b"\xff", 2, True)
        self.assertEqual(drawn, '这些名称都不能作为域名：含有主机名不允许的字符 "\\xff"')


if __name__ == "__main__":
    unittest.main()
