#!/usr/bin/env python3
"""Writes a large text of mixed Hangul and Hanja (국한문 혼용), made from a word list.

    make_mixed_text.py WORD_LIST OUTPUT MEGABYTES [SEED]

Sentences of 4 to 12 words: a Hanja word of the list (its key side holds Han ideographs and no
Hangul) followed by a Hangul particle, or a Hangul word of the list on its own, about half each;
a comma or a full stop between, a line end after every few sentences. The same seed gives the
same text.
"""

import random
import sys

PARTICLES = ["의", "은", "는", "이", "가", "을", "를", "에", "에서", "으로", "와", "과", "도", "만",
             "이다", "하고", "하여", "한", ""]


def is_han(c):
    o = ord(c)
    return 0x3400 <= o <= 0x9FFF or 0xF900 <= o <= 0xFAFF or 0x20000 <= o <= 0x3FFFF


def is_hangul(c):
    return 0xAC00 <= ord(c) <= 0xD7A3


def main():
    words, output, megabytes = sys.argv[1], sys.argv[2], float(sys.argv[3])
    rng = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 29)
    hanja, hangul = [], []
    with open(words, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or ":" not in line:
                continue
            reading, word = line.split(":")[:2]
            if word and all(is_han(c) for c in word):
                hanja.append(word)
            if reading and all(is_hangul(c) for c in reading):
                hangul.append(reading)
    target = int(megabytes * 1_000_000)
    written = 0
    with open(output, "w", encoding="utf-8") as out:
        while written < target:
            sentences = []
            for _ in range(rng.randint(1, 4)):
                parts = []
                for _ in range(rng.randint(4, 12)):
                    if rng.random() < 0.5:
                        parts.append(rng.choice(hanja) + rng.choice(PARTICLES))
                    else:
                        parts.append(rng.choice(hangul))
                sentences.append(" ".join(parts) + rng.choice([".", ".", ","]))
            line = " ".join(sentences) + "\n"
            out.write(line)
            written += len(line.encode("utf-8"))


if __name__ == "__main__":
    main()
