#!/usr/bin/env python3
"""Real Chinese sentences with the Wubi 86 keys that type them.

Sentences are the runs of Han characters in the Simplified Chinese message
catalogs installed on this machine (/usr/share/locale/zh_CN/LC_MESSAGES);
codes come from rime-data-wubi's Wubi 86 dictionary.
Each output line is

  sentence TAB word codes TAB complete codes TAB two-letter codes

- word codes: the sentence cut into the dictionary's longest words from the
  left, each word of two or more characters typed by its heaviest code, a
  character left alone by its complete code;
- complete codes: every character by its complete code (its longest code,
  the heaviest of equal length);
- two-letter codes: the first two letters of each complete code.

Sentences of 4 to 32 characters whose every character has a code are kept,
each once, in byte order; every code column is cut to 128 letters (the
longest input a shape query reads). Without the dictionary nothing is.

  tools/typing/wubi_sentences.py [--count 3000] [--dictionary D]
      [--catalogs DIR] [OUTPUT]      (standard output without OUTPUT)
"""
import argparse
import gettext
import glob
import os
import re
import sys

DICTIONARY = "/usr/share/rime-data/wubi86.dict.yaml"
CATALOGS = "/usr/share/locale/zh_CN/LC_MESSAGES"
MAX_INPUT = 128
HAN_RUN = re.compile("[\u4e00-\u9fff]+")


def dictionary_codes(path):
    """(complete code per character, heaviest code per word of 2+ characters)."""
    characters = {}
    words = {}
    in_body = False
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not in_body:
                in_body = line == "..."
                continue
            if not line or line.startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) < 2 or not fields[1].isascii() or not fields[1].isalpha():
                continue
            text, code = fields[0], fields[1]
            weight = int(fields[2]) if len(fields) > 2 and fields[2].isdigit() else 0
            if len(text) == 1:
                key = (len(code), weight)
                if text not in characters or key > characters[text][0]:
                    characters[text] = (key, code)
            elif len(text) >= 2:
                if text not in words or weight > words[text][0]:
                    words[text] = (weight, code)
    return ({c: v[1] for c, v in characters.items()}, {w: v[1] for w, v in words.items()})


def catalog_sentences(directory):
    found = set()
    for path in sorted(glob.glob(os.path.join(directory, "*.mo"))):
        try:
            with open(path, "rb") as f:
                catalog = gettext.GNUTranslations(f)._catalog
        except Exception:  # a catalog this reader cannot parse is passed over
            continue
        for text in catalog.values():
            if isinstance(text, str):
                found.update(HAN_RUN.findall(text))
    return found


def word_codes(sentence, characters, words, longest):
    out = []
    i = 0
    while i < len(sentence):
        for n in range(min(longest, len(sentence) - i), 1, -1):
            piece = sentence[i : i + n]
            if piece in words:
                out.append(words[piece])
                i += n
                break
        else:
            out.append(characters[sentence[i]])
            i += 1
    return "".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=3000)
    parser.add_argument("--dictionary", default=DICTIONARY)
    parser.add_argument("--catalogs", default=CATALOGS)
    parser.add_argument("output", nargs="?")
    args = parser.parse_args()
    # Without the dictionary the list is empty (the benchmark then skips).
    characters, words = dictionary_codes(args.dictionary) if os.path.exists(args.dictionary) else ({}, {})
    longest = max((len(w) for w in words), default=1)
    sentences = sorted(
        s for s in catalog_sentences(args.catalogs) if 4 <= len(s) <= 32 and all(c in characters for c in s)
    )
    # Spread over the whole sorted list rather than its first sentences.
    if len(sentences) > args.count:
        step = len(sentences) / args.count
        sentences = [sentences[int(k * step)] for k in range(args.count)]
    out = open(args.output, "w", encoding="utf-8") if args.output else sys.stdout
    for s in sentences:
        complete = "".join(characters[c] for c in s)
        two = "".join(characters[c][:2] for c in s)
        columns = [word_codes(s, characters, words, longest), complete, two]
        print("\t".join([s] + [c[:MAX_INPUT] for c in columns]), file=out)
    if out is not sys.stdout:
        out.close()
    print(f"{len(sentences)} sentences", file=sys.stderr)


if __name__ == "__main__":
    main()
