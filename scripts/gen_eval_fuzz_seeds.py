#!/usr/bin/env python3
"""Writes the seeds and the dictionary of the evaluator's fuzz target.

fuzz/corpus/eval/<case>.txt: the input statements of each language case of
tests/lang/, in order, one file per case (its statements build on each other).
Cases that read fixtures, change limits or need command-line options are
left out, and so are inputs the target would not run (see eval_fuzz.cpp).

fuzz/eval.dict: libFuzzer's dictionary (-dict) of the reserved words, the
operators and punctuation of the language and the pre-installed names.

Run from the repository root: python3 scripts/gen_eval_fuzz_seeds.py
"""
import os
import re
import sys

CASES = "tests/lang"
SEEDS = "fuzz/corpus/eval"
DICTIONARY = "fuzz/eval.dict"
# A seed larger than this makes libFuzzer's inputs as long; the cases past it
# are loops over many statements that add little the smaller ones lack.
MAX_SEED_BYTES = 4096
# Text the target refuses (it would lift its limits or end the session; see
# Refused in eval_fuzz.cpp) and text that reads the cases' fixtures.
REFUSED = re.compile(r"kernelopts.*limit|(?<![\w~`/])(quit|done|stop)(?![\w~`/])|\$CASEDIR", re.S)

OPERATORS = [
    "+", "-", "*", "/", "^", "**", "!", ":=", "::", ":-", "=", "<>", "<", "<=", ">", ">=",
    "..", ".", ",", ";", ":", "->", "||", "@", "@@", "$", "%", "%%", "%%%", "&*", "&+", "&x",
    "(", ")", "[", "]", "{", "}", "<|", "|>", "'", "`", "\"", "#", "?", "~", "_",
    "+=", "-=", "*=", "/=", "^=", ".=", "mod=", "||=", "and=", "or=", "union=",
    "1", "0", "-1", "2^64", "1.5", "1e-400", "x", "y", "f", "i", "L",
]


def reserved_words():
    text = open("src/parse/tokens.cpp", encoding="utf-8").read()
    block = text[text.index("kReservedWords[] = {"):]
    block = block[:block.index("};")]
    return re.findall(r'\{"([^"]+)", TOK_', block)


def preinstalled_names():
    text = open("src/builtins/builtin_table.cpp", encoding="utf-8").read()
    names = []
    for raw in re.findall(r'/\* \d+ \*/ "((?:[^"\\]|\\.)*)"', text):
        name = raw.encode("utf-8").decode("unicode_escape")
        if name:
            names.append(name)
    return names


def dictionary_entry(text, plain):
    if not plain and not re.fullmatch(r"[A-Za-z_~][A-Za-z_0-9~]*", text):
        text = "`" + text.replace("`", "``") + "`"
    escaped = "".join(c if 32 <= ord(c) < 127 and c not in '"\\' else "\\x%02X" % ord(c) for c in text)
    return '"' + escaped + '"'


def case_statements(path):
    lines = []
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("%args") or line.startswith("%env"):
                return None
            if line.startswith("> "):
                lines.append(line[2:])
            elif line == ">":
                lines.append("")
    text = "\n".join(lines) + "\n"
    if not lines or REFUSED.search(text):
        return None
    return text.encode("utf-8", errors="surrogateescape")


def main():
    os.makedirs(SEEDS, exist_ok=True)
    for old in os.listdir(SEEDS):
        os.remove(os.path.join(SEEDS, old))
    written = 0
    for name in sorted(os.listdir(CASES)):
        if not name.endswith(".case"):
            continue
        data = case_statements(os.path.join(CASES, name))
        if data is None or len(data) > MAX_SEED_BYTES:
            continue
        with open(os.path.join(SEEDS, name[:-5] + ".txt"), "wb") as f:
            f.write(data)
        written += 1
    entries = []
    words = [(w, True) for w in reserved_words() + OPERATORS] + [(w, False) for w in preinstalled_names()]
    for word, plain in words:
        entry = dictionary_entry(word, plain)
        if entry not in entries:
            entries.append(entry)
    with open(DICTIONARY, "w", encoding="ascii") as f:
        f.write("# The evaluator's fuzz dictionary: reserved words, operators, pre-installed names.\n")
        f.write("# Written by scripts/gen_eval_fuzz_seeds.py.\n")
        for entry in entries:
            f.write(entry + "\n")
    print("%d seeds, %d dictionary entries" % (written, len(entries)), file=sys.stderr)


if __name__ == "__main__":
    main()
