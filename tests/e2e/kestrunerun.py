"""Running the built kestrune for the end-to-end tests."""
import os
import signal
import subprocess
from itertools import product

KESTRUNE = os.environ.get("KESTRUNE", "kestrune")

PROMPT1 = "请输入域名关键词: ".encode()
PROMPT2 = "请输入位数（穷举英文位数）: ".encode()


def prompt3(keyword: bytes) -> bytes:
    return ("请输入关键词 ".encode() + b'"' + keyword + b'"' + " 在域名中的位置（".encode()
            + b'"0"' + "在头部，".encode() + b'"1"' + "在尾部）: ".encode())


def prompts(keyword: bytes) -> bytes:
    return PROMPT1 + PROMPT2 + prompt3(keyword)


def run(answers: bytes, *, timeout=60, **options) -> subprocess.CompletedProcess:
    """Runs kestrune with the given input, capturing standard output and standard error."""
    options.setdefault("stdout", subprocess.PIPE)
    return subprocess.run([KESTRUNE], input=answers, stderr=subprocess.PIPE,
                          timeout=timeout, **options)


def names(keyword: bytes, letters: int, flag: int) -> bytes:
    """The listing as a plain count through the letters gives it."""
    alphabet = [bytes([c]) for c in range(ord("a"), ord("z") + 1)]
    out = []
    count = 0
    combos = product(alphabet, repeat=letters) if flag in (0, 1) else [()]
    for combo in combos:
        count += 1
        if count % 1000 == 0:
            out.append(b"\n")
        word = b"".join(combo)
        name = keyword + word if flag == 0 else word + keyword
        if name:
            out.append(name + b"\n")
    return b"".join(out)


def report(message: str) -> bytes:
    return ("kestrune: " + message + "\n").encode()


INVALID = "无效的整数: "
ENDED = report("输入已结束，但此处还应有一行回答")
NOMEMORY = report("内存不足")
INTERRUPTED = -signal.SIGINT
