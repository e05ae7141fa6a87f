#!/usr/bin/env python3
"""short_bulk.py - the short values stored text fields mostly hold, in bulk:
lengths log-uniform from 10 to 400 characters, words of bulk_decode.py's
mixed vocabulary, packed at levels 1, 6 and 9 at random. One run sets side
by side, on the same values:

- zelk_short_bulk: ReadString + free in a C loop, bare zlib uncompress and
  stock libdeflate into a reused buffer, and the copy floor, in interleaved
  rounds (values/s, medians);
- `zelkimport decode --jobs 1` and the Python one-liner loop over the same
  file to /dev/null (best of --repeat runs).

Pin it to one processor (taskset -c N); every process it starts stays on
it. The set is generated once into build/bench-data/ and reused.

With --before DIR the same program runs once more against another build's
libZelkImport.so.1 (in DIR), its ReadString rate scaled by the two runs'
bare zlib rates.

usage: benchmarks/short_bulk.py [--program PATH] [--zelkimport PATH] [--values N]
                                [--rounds N] [--repeat N] [--before DIR]
"""
import argparse
import math
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bulk_decode  # noqa: E402  the vocabulary, the timing and the one-liner
import zlib  # noqa: E402

ROOT = bulk_decode.ROOT


def generate(path, values, seed=30):
    rng = random.Random(seed)
    with open(path + ".part", "w", encoding="ascii", newline="\n") as f:
        for _ in range(values):
            length = int(math.exp(rng.uniform(math.log(10), math.log(401))))
            raw = bulk_decode.make_text(rng, length).encode("utf-16-le", "surrogatepass")
            f.write(zlib.compress(raw, rng.choice((1, 6, 9)))[2:].hex().upper())
            f.write("\n")
    os.replace(path + ".part", path)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--program", default=os.path.join(ROOT, "build/bench/benchmarks/zelk_short_bulk"))
    ap.add_argument("--zelkimport", default=os.path.join(ROOT, "build/native/programs/zelkimport"))
    ap.add_argument("--values", type=int, default=1_000_000)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--before", default="",
                    help="a folder with another build's libZelkImport.so.1, measured the same way")
    args = ap.parse_args()

    data = os.path.join(ROOT, "build", "bench-data", f"short_{args.values}.txt")
    if not os.path.exists(data):
        os.makedirs(os.path.dirname(data), exist_ok=True)
        print(f"generating {args.values} values into {data} ...", flush=True)
        generate(data, args.values)
    print(f"input: {args.values} values, {os.path.getsize(data) / 1e6:.1f} MB of packed text, "
          f"processors {sorted(os.sched_getaffinity(0))}")

    def measure(env=None):
        out = subprocess.run([args.program, data, str(args.rounds)], check=True,
                             capture_output=True, text=True, env=env).stdout
        return {k[:-len("_per_s")]: float(v) for k, v in
                (kv.split("=", 1) for kv in out.split()) if k.endswith("_per_s")}

    rates = measure()
    if args.before:
        before = measure(dict(os.environ, LD_LIBRARY_PATH=args.before))
        rates["before"] = before["readstring"] / before["bare"] * rates["bare"]
    env = dict(os.environ, PYTHONIOENCODING="utf-8")
    py = bulk_decode.best([sys.executable, "-c", bulk_decode.PYTHON_LOOP, data], args.repeat, env)
    one = bulk_decode.best([args.zelkimport, "decode", "--no-progress", "--jobs", "1",
                            "--input", data], args.repeat)

    names = {"readstring": "ReadString + free", "before": "ReadString + free, the build before",
             "bare": "bare zlib uncompress", "stock": "stock libdeflate, bare",
             "copy": "copy floor"}
    print("| way | values/s | against bare zlib |")
    print("| --- | ---: | ---: |")
    for key in ("readstring", "before", "bare", "stock", "copy"):
        if key in rates:
            print(f"| {names[key]} | {rates[key] / 1e6:.3f} M | {rates[key] / rates['bare']:.2f}x |")
    print()
    print("| way | wall | values/s | against the one-liner |")
    print("| --- | ---: | ---: | ---: |")
    for name, run in (("Python one-liner loop", py), ("`zelkimport decode --jobs 1`", one)):
        print(f"| {name} | {run[0]:.2f} s | {args.values / run[0] / 1e6:.3f} M | "
              f"{py[0] / run[0]:.2f}x |")
    print()
    print(f"ReadString + free: {rates['readstring'] / rates['bare']:.2f}x bare zlib's rate "
          f"(target >= 2); zelkimport --jobs 1: {py[0] / one[0]:.2f}x the one-liner (target >= 3)")


if __name__ == "__main__":
    main()
