#!/usr/bin/env python3
"""bulk_decode.py - bulk decoding throughput of `zelkimport decode` on one
thread and on all cores, next to the Python loop a user would otherwise write.

Generates (once, then reuses) a file of packed texts of mixed size, times
each way of decoding it to /dev/null (best of --repeat runs), and prints
throughput, ratios and the tool's peak memory.

usage: benchmarks/bulk_decode.py [--zelkimport PATH] [--values N] [--data FILE]
"""
import argparse
import os
import random
import resource
import subprocess
import sys
import time
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

PYTHON_LOOP = r"""
import sys, zlib
out = sys.stdout
for s in open(sys.argv[1], encoding='ascii'):
    out.write(zlib.decompress(b'\x78\x9c' + bytes.fromhex(s)).decode('utf-16-le') + '\n')
"""

WORDS = ("the of and to in is was for on that with as by at from this data value "
         "record import field name table export string text number date "
         "café naïve résumé façade über straße élan déjà Ångström crème "
         "数据 导入 字段 名称 表格 文本 東京 日本語 データ 값 데이터 "
         "😀 🚀 ✨ 📦 Ωμέγα Привет мир").split()


def text_length(rng):
    """Mostly short values, some sentences, a few paragraphs and documents."""
    r = rng.random()
    if r < 0.70:
        return rng.randint(1, 32)
    if r < 0.95:
        return rng.randint(33, 300)
    if r < 0.995:
        return rng.randint(301, 3000)
    return rng.randint(3001, 20000)


def make_text(rng, length):
    words = []
    size = 0
    while size < length:
        w = rng.choice(WORDS)
        words.append(w)
        size += len(w) + 1
    return " ".join(words)[:length]


def generate(path, values, seed=2024):
    rng = random.Random(seed)
    tmp = path + ".part"
    with open(tmp, "w", encoding="ascii", newline="\n") as f:
        for _ in range(values):
            text = make_text(rng, text_length(rng))
            # Never cut a surrogate pair in half: the Python loop must manage.
            raw = text.encode("utf-16-le", "surrogatepass")
            level = rng.choice((1, 6, 9))
            f.write(zlib.compress(raw, level)[2:].hex().upper())
            f.write("\n")
    os.replace(tmp, path)


def timed(cmd, env=None):
    """Wall time and peak RSS (KiB) of one run with output to /dev/null."""
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        p = subprocess.Popen(cmd, stdout=null, env=env)
        _, status, usage = os.wait4(p.pid, 0)
        elapsed = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit(f"{cmd[0]} exited with {code}")
    return elapsed, usage.ru_maxrss


def best(cmd, repeat, env=None):
    runs = [timed(cmd, env) for _ in range(repeat)]
    return min(r[0] for r in runs), max(r[1] for r in runs)


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--zelkimport", default=os.path.join(ROOT, "build/native/programs/zelkimport"))
    ap.add_argument("--values", type=int, default=1_000_000)
    ap.add_argument("--data", help="the generated file (default: build/bench-data/bulk_N.txt)")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--jobs", type=int, default=os.cpu_count(),
                    help="threads for the all-cores run (default: all processors)")
    args = ap.parse_args()

    data = args.data or os.path.join(ROOT, "build", "bench-data", f"bulk_{args.values}.txt")
    if not os.path.exists(data):
        os.makedirs(os.path.dirname(data), exist_ok=True)
        print(f"generating {args.values} values into {data} ...", flush=True)
        generate(data, args.values)
    size = os.path.getsize(data)
    with open(data, "rb") as f:
        values = sum(1 for _ in f)

    cores = len(os.sched_getaffinity(0))
    print(f"machine: {cores} processors, {cpu_model()}")
    print(f"input: {values} values, {size / 1e6:.1f} MB of packed text")

    env = dict(os.environ, PYTHONIOENCODING="utf-8")
    py_time, _ = best([sys.executable, "-c", PYTHON_LOOP, data], args.repeat, env)
    one_time, one_rss = best([args.zelkimport, "decode", "--no-progress", "--jobs", "1",
                              "--input", data], args.repeat)
    all_time, all_rss = best([args.zelkimport, "decode", "--no-progress", "--jobs",
                              str(args.jobs), "--input", data], args.repeat)

    def row(name, t, rss=None):
        mem = f"{rss / 1024:8.1f} MiB" if rss is not None else "           -"
        print(f"  {name:<28} {t:8.2f} s {values / t / 1e6:8.3f} M values/s "
              f"{size / t / 1e6:9.1f} MB/s {mem}")

    print(f"{'':2}{'run':<28} {'time':>10} {'throughput':>19} {'':>13} {'peak RSS':>12}")
    row("python zlib loop", py_time)
    row("zelkimport --jobs 1", one_time, one_rss)
    row(f"zelkimport --jobs {args.jobs}", all_time, all_rss)
    speedup = one_time / all_time
    print(f"--jobs 1 vs python loop: {py_time / one_time:.2f}x (aim >= 2)")
    print(f"--jobs {args.jobs} vs --jobs 1: {speedup:.2f}x = {speedup / args.jobs:.2f} x "
          f"{args.jobs} threads (aim >= 0.6 x)")


if __name__ == "__main__":
    main()
