"""Whole dialogues through pipes: exact standard output, status and standard error."""
import subprocess
import unittest

from kestrunerun import KESTRUNE, OutputTest, names, prompts, run


class Dialogue(OutputTest):
    def assertListing(self, answers: bytes, keyword: bytes, letters: int, flag: int):
        result = run(answers)
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout, prompts(keyword) + names(keyword, letters, flag))

    def test_the_road_of_one_run(self):
        self.assertListing(b"shop\n2\n0\n", b"shop", 2, 0)
        out = run(b"shop\n2\n0\n").stdout.split(b"\n")
        self.assertTrue(out[0].endswith(b": shopaa"))
        self.assertEqual(out[-2:], [b"shopzz", b""])

    def test_keyword_at_the_tail_with_group_breaks(self):
        self.assertListing(b"ab\n3\n1\n", b"ab", 3, 1)
        lines = run(b"ab\n3\n1\n").stdout.split(b"\n")
        self.assertEqual(lines[998:1001], [b"bmkab", b"", b"bmlab"])
        self.assertEqual(lines.count(b""), 17 + 1)

    def test_answers_in_every_accepted_form(self):
        for letters in [b" 2 ", b"\xe3\x80\x802\xe3\x80\x80", b"+2", b"002", b"2\r",
                        "２".encode(), b"0_2", b"\t+0_0_2\x0c"]:
            with self.subTest(letters=letters):
                self.assertListing(b"shop\n" + letters + b"\n0\n", b"shop", 2, 0)
        for position in [b"1", b"+1", "１".encode(), b" 01\r", b"0_1"]:
            with self.subTest(position=position):
                self.assertListing(b"shop\n1\n" + position + b"\n", b"shop", 1, 1)

    def test_positions_other_than_head_or_tail_give_the_keyword_alone(self):
        for position in [b"2", b"-1", b"1" + b"0" * 39, b"-" + b"9" * 40]:
            with self.subTest(position=position):
                self.assertListing(b"shop\n2\n" + position + b"\n", b"shop", 0, 2)
        self.assertListing(b"shop\n0\n0\n", b"shop", 0, 0)
        self.assertListing(b"shop\n-3\n1\n", b"shop", 0, 1)
        self.assertListing(b"shop\n-" + b"9" * 40 + b"\n0\n", b"shop", 0, 0)

    def test_any_keyword_stands_unchanged(self):
        for keyword in [b"", b" a b ", b'q"uo"te', "中文".encode(), b"x\r", b"a\x00b",
                        b"\xff\xfe", b"\x1b[31mred\x1b[0m", b"Shop.COM"]:
            with self.subTest(keyword=keyword):
                self.assertListing(keyword + b"\n1\n1\n", keyword, 1, 1)

    def test_an_empty_keyword_with_no_letters_lists_nothing(self):
        result = run(b"\n0\n0\n")
        self.assertEqual((result.returncode, result.stdout), (0, prompts(b"")))

    def test_a_last_line_without_a_line_feed_is_an_answer(self):
        self.assertListing(b"shop\n1\n0", b"shop", 1, 0)

    def test_arguments_are_ignored(self):
        result = subprocess.run([KESTRUNE, "--help", "-x"], input=b"shop\n1\n2\n",
                                capture_output=True, timeout=10)
        self.assertEqual((result.returncode, result.stdout), (0, prompts(b"shop") + b"shop\n"))

    def test_a_long_keyword(self):
        keyword = "域".encode() * 100_000
        self.assertListing(keyword + b"\n1\n0\n", keyword, 1, 0)


if __name__ == "__main__":
    unittest.main()
