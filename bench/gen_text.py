#!/usr/bin/env python3
"""Writes English-like text of an exact size for the benchmarks.

    gen_text.py SIZE OUT

The seed is fixed, so every machine gets the same bytes: words from a small
vocabulary with Zipf-like weights, separated by spaces and now and then by a
comma, colon or full stop, lines ended by carriage return and line feed, and
some punctuation that belongs to words (apostrophes, hyphens, semicolons,
quotes). No byte is 0, so wordcount reads every file to its end.
"""
import random
import sys

SEED = 20240601
WORDS = (
    "the of and to in a is that for it as was with be by on not he I this are or his from at which but have an "
    "they you were her she there been one all we their has would when if so no will more can its said what who "
    "about up out them into time only new some could these two may first then do any like my now over such our "
    "man me even most made after also did many before must through back years where much your way well down "
    "should because each just those people how too little state good very make world still own see men work "
    "long get here between both life being under never day same another know while last might us great old year "
    "off come since against go came right used take three word count file stream buffer kernel reader morning "
    "evening river mountain window letter garden question answer number system program breakfast yesterday"
).split()
WORD_PUNCT = ["don't", "it's", "well-known", "self-made", "semi;colon", "\"quoted\"", "(aside)", "end!", "why?"]


def generate(size: int) -> bytes:
    rng = random.Random(SEED)
    weights = [1.0 / (rank + 1) for rank in range(len(WORDS))]
    out = bytearray()
    line = 0
    while len(out) < size:
        if rng.random() < 0.03:
            word = rng.choice(WORD_PUNCT)
        else:
            word = rng.choices(WORDS, weights)[0]
        out += word.encode()
        line += len(word)
        r = rng.random()
        if r < 0.06:
            out += b","
        elif r < 0.09:
            out += b"."
        elif r < 0.10:
            out += b":"
        if line > 64 + rng.randrange(12):
            out += b"\r\n"
            line = 0
            if rng.random() < 0.1:
                out += b"\r\n"
        else:
            out += b"\t" if rng.random() < 0.01 else b" "
            line += 1
    return bytes(out[:size])


def main() -> None:
    size = int(sys.argv[1])
    with open(sys.argv[2], "wb") as f:
        f.write(generate(size))


if __name__ == "__main__":
    main()
