#!/usr/bin/env python3
"""Instructions per shape key, by key position, under callgrind.

Runs velto_shape_key_benchmark under valgrind's callgrind on one benchmark
(by default the complete codes of the first 100 sentences) and reads the
inclusive cost of each key_at<P> function, through which the benchmark
types every P-th letter: instructions per letter at each position and over
all letters (median, 99th percentile of the per-position means, mean).

  mobile-core/benchmarks/shape_key_instructions.py BENCHMARK_PROGRAM
      [--filter 'ShapeSentenceKeys/1'] [--count 100] [--out callgrind.out]
  mobile-core/benchmarks/shape_key_instructions.py --read callgrind.out
"""
import argparse
import os
import re
import subprocess
import sys

KEY_AT = re.compile(r"key_at<(\d+)ul?>")


def per_position(path):
    """{position: [calls, inclusive instructions]} from a callgrind file."""
    names = {}
    found = {}
    target = None
    pending_calls = None
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("cfn="):
                m = re.match(r"cfn=\((\d+)\)(?: (.*))?", line.rstrip("\n"))
                if m:
                    if m.group(2):
                        names[m.group(1)] = m.group(2)
                    target = names.get(m.group(1), "")
                continue
            if line.startswith("fn="):
                m = re.match(r"fn=\((\d+)\)(?: (.*))?", line.rstrip("\n"))
                if m and m.group(2):
                    names[m.group(1)] = m.group(2)
                continue
            if line.startswith("calls="):
                pending_calls = int(line[6:].split()[0])
                continue
            if pending_calls is not None:
                fields = line.split()
                m = KEY_AT.search(target or "")
                if m and len(fields) >= 2:
                    entry = found.setdefault(int(m.group(1)), [0, 0])
                    entry[0] += pending_calls
                    entry[1] += int(fields[1])
                pending_calls = None
    return found


def report(found):
    if not found:
        print("no key_at<P> calls found", file=sys.stderr)
        return 1
    means = []
    total_calls = 0
    total_cost = 0
    print("position  letters  instructions/letter")
    for position in sorted(found):
        calls, cost = found[position]
        total_calls += calls
        total_cost += cost
        means.extend([cost / calls] * calls)
        print(f"{position:8d} {calls:8d} {cost / calls:20,.0f}")
    means.sort()
    print(f"letters {total_calls}: mean {total_cost / total_calls:,.0f}, "
          f"median {means[len(means) // 2]:,.0f}, "
          f"p99 (of position means) {means[min(len(means) - 1, len(means) * 99 // 100)]:,.0f} instructions")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program", nargs="?")
    parser.add_argument("--filter", default="ShapeSentenceKeys/1")
    parser.add_argument("--count", type=int, default=100)
    parser.add_argument("--out", default="callgrind.shape-keys.out")
    parser.add_argument("--read")
    args = parser.parse_args()
    if args.read:
        return report(per_position(args.read))
    if not args.program:
        parser.error("the benchmark program or --read is needed")
    env = dict(os.environ, VELTO_SHAPE_SENTENCE_COUNT=str(args.count))
    subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={args.out}", args.program,
                    f"--benchmark_filter={args.filter}"], env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return report(per_position(args.out))


if __name__ == "__main__":
    sys.exit(main())
