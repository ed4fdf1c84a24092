"""Whole-number answers against Python's int(), which follows the same rules: white space,
an ASCII sign, decimal digits of any script and single underscores between digits."""
import os
import random
import subprocess
import sys
import unicodedata
import unittest

WHOLENUMBERS = os.environ.get("WHOLENUMBERS", "wholenumbers")

WHITE = ["\t", "\v", "\f", "\r", " ", "\x85", "\xa0", "\u1680", "\u2000", "\u2005", "\u200a",
         "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"]
NOT_WHITE = ["\u180e", "\u200b", "\ufeff", "\x1c", "\x1d", "\x1e", "\x1f", "\x00", "\x1b", "\x7f"]
SIGNS = ["+", "-", "\uff0b", "\uff0d", "\u2212"]
OTHER = ["a", "x", "e", ".", "0x", "\u00b2", "\u2167", "\u4e00", "\u96f6", "_", "__", "\uff3f"]
BROKEN = [b"\xff", b"\xc3", b"\xed\xa0\x80", b"\xe4\xb8", b"\xf4\x90\x80\x80", b"\xc0\xaf"]


def decimal_digits():
    """Every character this Python gives a decimal digit value, grouped by script."""
    found = [chr(c) for c in range(sys.maxunicode + 1) if unicodedata.decimal(chr(c), None) is not None]
    return found


class Oracle(unittest.TestCase):
    def test_verdicts_agree_with_python(self):
        rng = random.Random(20261216)
        digits = decimal_digits()
        ascii_digits = "0123456789"

        def digit():
            return rng.choice(ascii_digits) if rng.random() < 0.6 else rng.choice(digits)

        def number():
            run = [digit() for _ in range(rng.choice([1, 1, 2, 3, 5, 20, 45]))]
            text = ""
            for d in run:
                if text and rng.random() < 0.15:
                    text += "_"
                text += d
            return text

        def piece():
            roll = rng.random()
            if roll < 0.35:
                return number().encode()
            if roll < 0.55:
                return rng.choice(WHITE).encode()
            if roll < 0.65:
                return rng.choice(SIGNS).encode()
            if roll < 0.72:
                return rng.choice(NOT_WHITE).encode()
            if roll < 0.82:
                return rng.choice(OTHER).encode()
            if roll < 0.85:
                return rng.choice(BROKEN)
            return b"_"

        answers = set()
        while len(answers) < 60000:
            shape = rng.random()
            if shape < 0.5:  # the likely forms: white space, a sign, a number, white space
                answer = (b"".join(rng.choice(WHITE).encode() for _ in range(rng.randint(0, 2)))
                          + rng.choice([b"", b"", b"+", b"-"]) + number().encode()
                          + b"".join(rng.choice(WHITE).encode() for _ in range(rng.randint(0, 2))))
                if rng.random() < 0.3:  # with one piece changed
                    at = rng.randint(0, len(answer))
                    answer = answer[:at] + piece() + answer[at:]
            else:
                answer = b"".join(piece() for _ in range(rng.randint(0, 6)))
            answers.add(answer)
        answers.add(b"1" * 4000)
        answers.add(b"-" + "\uff19".encode() * 3000)
        answers = sorted(answers)

        def python_verdict(answer):
            try:
                return str(int(answer.decode("utf-8")))
            except (UnicodeDecodeError, ValueError):
                return "invalid"

        expected = [python_verdict(a) for a in answers]
        result = subprocess.run([WHOLENUMBERS], input=b"\n".join(answers) + b"\n",
                                capture_output=True, check=True, timeout=120)
        verdicts = result.stdout.decode().split("\n")[:-1]
        self.assertEqual(len(verdicts), len(answers))
        mismatches = [(a, e, v) for a, e, v in zip(answers, expected, verdicts) if e != v]
        self.assertEqual(mismatches[:10], [])
        valid = sum(e != "invalid" for e in expected)
        print(f"{len(answers)} answers compared with int(): {valid} valid, "
              f"{len(answers) - valid} invalid", file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
