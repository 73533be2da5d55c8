#!/usr/bin/env python3
"""Typing figures of the core library, measured from outside with velto-type.

Generates seeded random key sequences of lexicon words (each 10 to 30
letters: the joined pinyin of words drawn from the dictionary the default
table is built from), types them with `velto-type --stdin` on a data root,
and reports the per-key time (p50, p99), the session start time and the
resident memory. The first run writes the caches of a fresh write root and is
reported as the cold start; the second run, on the same write root, is the
measurement.

  tools/typing/typing_figures.py [--velto-type build/tools/typing/velto-type]
      [--data-root deploy/pinyin] [--count 1000] [--seed 34] [--keep DIR]
"""
import argparse
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

DICTIONARY = "/usr/share/rime-data/pinyin_simp.dict.yaml"


def lexicon_words(path):
    """(code, weight) of the rows of 1 to 4 characters, codes joined."""
    words = []
    in_body = False
    with open(path, encoding="utf-8") as source:
        for line in source:
            if not in_body:
                in_body = line.strip() == "..."
                continue
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 2 or line.startswith("#"):
                continue
            text, code = fields[0], fields[1]
            weight = int(fields[2]) if len(fields) > 2 and fields[2].isdigit() else 0
            joined = code.replace(" ", "")
            if 1 <= len(text) <= 4 and re.fullmatch(r"[a-z]+", joined):
                words.append((joined, weight))
    return words


def sequences(words, count, seed):
    """`count` sequences of 10 to 30 letters from the heavier half of the words."""
    weights = sorted(weight for _, weight in words)
    median = weights[len(weights) // 2]
    pool = [code for code, weight in words if weight >= median]
    rng = random.Random(seed)
    result = []
    while len(result) < count:
        target = rng.randint(10, 30)
        sequence = ""
        while len(sequence) < target:
            for _ in range(20):
                code = rng.choice(pool)
                if len(sequence) + len(code) <= 30:
                    break
            else:
                break
            sequence += code
        if 10 <= len(sequence) <= 30:
            result.append(sequence)
    return result


def run(velto_type, data_root, write_root, lines):
    process = subprocess.run(
        [velto_type, "--stdin", "--data-root", data_root, "--write-root", write_root],
        input="".join(line + "\n" for line in lines), capture_output=True, text=True, check=False)
    if process.returncode != 0:
        sys.exit(f"velto-type failed ({process.returncode}):\n{process.stderr}")
    meta = {}
    for line in process.stderr.splitlines():
        if line.startswith("#meta ") and "=" in line:
            key, value = line[len("#meta "):].split("=", 1)
            meta[key] = value
    rows = process.stdout.splitlines()
    if len(rows) != len(lines):
        sys.exit(f"velto-type printed {len(rows)} lines for {len(lines)} inputs")
    timings = []
    firsts = []
    for line, row in zip(lines, rows):
        first, _, keys = row.partition("\t")
        micros = [float(value) for value in keys.split()]
        if len(micros) != len(line):
            sys.exit(f"{len(micros)} timings for the {len(line)} letters of {line}")
        timings.append(micros)
        firsts.append(first)
    return meta, timings, firsts


def percentile(sorted_values, fraction):
    """Nearest rank."""
    rank = max(1, -(-len(sorted_values) * fraction // 1))
    return sorted_values[int(rank) - 1]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--velto-type", default="build/tools/typing/velto-type")
    parser.add_argument("--data-root", default=os.path.join(os.environ.get("VELTO_DATA_ROOT", "deploy"), "pinyin"))
    parser.add_argument("--dictionary", default=DICTIONARY)
    parser.add_argument("--count", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=34)
    parser.add_argument("--keep", help="directory for the inputs and the write root (kept afterwards)")
    args = parser.parse_args()

    lines = sequences(lexicon_words(args.dictionary), args.count, args.seed)
    work = args.keep or tempfile.mkdtemp(prefix="velto-typing-")
    os.makedirs(work, exist_ok=True)
    write_root = os.path.join(os.path.abspath(work), "write")
    shutil.rmtree(write_root, ignore_errors=True)
    with open(os.path.join(work, "sequences.txt"), "w", encoding="utf-8") as out:
        out.writelines(line + "\n" for line in lines)

    cold, _, _ = run(args.velto_type, args.data_root, write_root, lines[:20])
    meta, timings, firsts = run(args.velto_type, args.data_root, write_root, lines)
    if not args.keep:
        shutil.rmtree(work)

    keys = sorted(value for row in timings for value in row)
    firsts_per_key = sorted(row[0] for row in timings)
    later_keys = sorted(value for row in timings for value in row[1:])
    print(f"engine: {meta.get('engine', '?')}")
    print(f"sequences: {len(lines)} (seed {args.seed}), {len(keys)} keys, "
          f"{statistics.mean(len(line) for line in lines):.1f} letters on average")
    print(f"per key: p50 {percentile(keys, 0.5):.1f} us, p99 {percentile(keys, 0.99):.1f} us, "
          f"mean {statistics.mean(keys):.1f} us, max {keys[-1]:.1f} us")
    print(f"  first key of a line: p50 {percentile(firsts_per_key, 0.5):.1f} us, "
          f"p99 {percentile(firsts_per_key, 0.99):.1f} us; "
          f"later keys: p50 {percentile(later_keys, 0.5):.1f} us, p99 {percentile(later_keys, 0.99):.1f} us")
    print(f"start: {meta.get('init_ms', '?')} ms with the caches present "
          f"({cold.get('init_ms', '?')} ms on the first start, which writes them)")
    print(f"resident memory: {int(meta.get('rss_open_kb', 0)) / 1024:.1f} MiB after open, "
          f"{int(meta.get('rss_end_kb', 0)) / 1024:.1f} MiB at the end, "
          f"peak {int(meta.get('rss_peak_kb', 0)) / 1024:.1f} MiB")
    empty = sum(1 for first in firsts if not first)
    print(f"lines without a candidate at the end: {empty}")


if __name__ == "__main__":
    main()
