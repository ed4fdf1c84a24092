"""kestrune_ascii, the ASCII forms of a listing's names, against Python's idna over every name
of the listing: the same forms, in the same order, LC_ALL=C sort's."""
import os
import subprocess
import unittest

import idna

from kestrunerun import KESTRUNE, OutputTest, names

EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "kestrune-names.sh")


def kestrune_ascii(keyword: str, letters: str, flag: str) -> subprocess.CompletedProcess:
    path = f"{os.path.dirname(os.path.realpath(KESTRUNE))}:{os.environ['PATH']}"
    return subprocess.run(["sh", "-c", f'. "{EXAMPLES}"; kestrune_ascii "$@"', "sh", keyword,
                           letters, flag], capture_output=True, timeout=120,
                          env=dict(os.environ, PATH=path))


def idna_forms(keyword: str, letters: int, flag: int) -> bytes:
    """Every name that idna takes, as its ASCII form, sorted as bytes."""
    forms = []
    for name in names(keyword.encode(), letters, flag).decode().split("\n"):
        if not name:
            continue
        try:
            forms.append(idna.encode(name, uts46=True, std3_rules=True, transitional=False))
        except idna.IDNAError:
            pass
    return b"".join(form + b"\n" for form in sorted(forms))


class AsciiForms(OutputTest):
    def test_the_forms_are_idnas_in_byte_order(self):
        cases = [("商店", 3, 0), ("商店", 2, 1), ("中国", 2, 0), ("Shop", 2, 0), ("shop", 2, 1),
                 ("münchen", 1, 0), ("l·", 2, 0), ("\u0301", 1, 1), ("ΣΑ", 1, 1),
                 ("ｓｈｏｐ", 1, 0), ("my shop", 1, 0), ("网店", 0, 0), ("网店", 3, 1),
                 ("\u0327x", 3, 1), ("xn--", 3, 0), ("", 3, 0), ("", 0, 0),
                 ("\U00020000--", 3, 0), ("a\U00020000--", 1, 1)]
        for keyword, letters, flag in cases:
            with self.subTest(keyword=keyword, letters=letters, flag=flag):
                done = kestrune_ascii(keyword, str(letters), str(flag))
                self.assertEqual(done.returncode, 0, done.stderr)
                expected = idna_forms(keyword, letters, flag)
                self.assertEqual(done.stdout, expected)
                listed = len([n for n in names(keyword.encode(), letters, flag).split(b"\n") if n])
                left = listed - expected.count(b"\n")
                # Standard error says how many were left out, and only when some were.
                self.assertEqual(f"不是标签的 {left:,} 个名称".encode() in done.stderr, left > 0,
                                 done.stderr)

    def test_a_refused_answer_fails_as_in_kestrune(self):
        for letters, flag, shown in [("x", "0", '"x"'), ("2", "1.5", '"1.5"')]:
            with self.subTest(letters=letters, flag=flag):
                done = kestrune_ascii("shop", letters, flag)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stdout, b"")
                self.assertEqual(done.stderr, f"kestrune-ascii: 无效的整数: {shown}\n".encode())


if __name__ == "__main__":
    unittest.main()
