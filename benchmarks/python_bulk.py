#!/usr/bin/env python3
"""python_bulk.py - bulk decoding from Python: the zlib one-liner a user would
otherwise write, zelkimport.decode in a loop, and zelkimport.decode_many on
one thread and on all cores, side by side in one run.

The values are bulk_decode.py's mixed set (its generator, its seed), held in
a list; every way decodes the whole list into a list of str. The runs are
interleaved, round after round, and each way's best round is reported, so
that the machine's other work weighs on all of them alike.

usage: build/native/python/venv/bin/python benchmarks/python_bulk.py
           [--values N] [--data FILE] [--repeat R] [--jobs J]
"""
import argparse
import os
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from bulk_decode import cpu_model, data_file  # noqa: E402

try:
    import zelkimport
except ImportError:
    sys.exit("zelkimport is not importable: build the native preset and run this with "
             "build/native/python/venv/bin/python, or install the package (README)")


def one_liner(values):
    return [zlib.decompress(b"\x78\x9c" + bytes.fromhex(s)).decode("utf-16-le")
            for s in values]


def decode_loop(values):
    decode = zelkimport.decode
    return [decode(s) for s in values]


def main():
    cores = len(os.sched_getaffinity(0))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--values", type=int, default=300_000)
    ap.add_argument("--data", help="the generated file (default: build/bench-data/bulk_N.txt)")
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--jobs", type=int, default=cores,
                    help="threads for the all-cores run (default: every processor)")
    args = ap.parse_args()

    data = data_file(args.values, args.data)
    with open(data, encoding="ascii") as f:
        values = f.read().split("\n")
    if values and values[-1] == "":
        values.pop()
    size = sum(map(len, values))

    ways = [
        ("one-liner loop (zlib)", one_liner),
        ("zelkimport.decode loop", decode_loop),
        ("decode_many jobs=1", lambda v: zelkimport.decode_many(v, jobs=1)),
        (f"decode_many jobs={args.jobs}", lambda v: zelkimport.decode_many(v, jobs=args.jobs)),
    ]
    # The same texts every way: the set stays within what the one-liner can
    # read (plain digits, no stream past the capacity).
    reference = ways[0][1](values)
    for name, way in ways[1:]:
        if way(values) != reference:
            sys.exit(f"{name} gives other texts than the one-liner")
    del reference
    # Not a way to decode but the floor under every way: zlib alone on the
    # streams' bytes, made beforehand (no digits to convert, no str to make).
    streams = [b"\x78\x9c" + bytes.fromhex(s) for s in values]
    decompress = zlib.decompress
    ways.append(("(zlib.decompress alone)", lambda _: [decompress(b) for b in streams]))

    print(f"python {sys.version.split()[0]} ({sys.executable}), zelkimport "
          f"{zelkimport.__version__}")
    print(f"machine: {cores} processors, {cpu_model()}")
    with open("/proc/loadavg") as f:
        print(f"load average before the runs: {f.read().split()[0]}")
    print(f"input: {len(values)} values, {size / 1e6:.1f} MB of packed text; "
          f"best of {args.repeat} interleaved rounds")

    best = {name: float("inf") for name, _ in ways}
    for _ in range(args.repeat):
        for name, way in ways:
            start = time.perf_counter()
            out = way(values)
            elapsed = time.perf_counter() - start
            del out
            best[name] = min(best[name], elapsed)

    base = best[ways[0][0]]
    print(f"| {'way':<24} | {'wall':>8} | {'values/s':>10} | {'MB/s':>7} | {'vs one-liner':>12} |")
    print(f"| {'-' * 24} | {'-' * 7}: | {'-' * 9}: | {'-' * 6}: | {'-' * 11}: |")
    for name, _ in ways:
        t = best[name]
        print(f"| {name:<24} | {t:6.3f} s | {len(values) / t / 1e6:8.3f} M | "
              f"{size / t / 1e6:7.1f} | {base / t:11.2f}x |")
    loop = base / best[ways[1][0]]
    many = base / best[ways[3][0]]
    print(f"decode loop vs one-liner: {loop:.2f}x (target >= 1.5x)")
    print(f"decode_many jobs={args.jobs} vs one-liner: {many:.2f}x = {many / cores:.2f} x "
          f"{cores} cores (target >= 0.35 x cores = {0.35 * cores:.2f}x)")


if __name__ == "__main__":
    main()
