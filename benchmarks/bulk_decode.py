#!/usr/bin/env python3
"""bulk_decode.py - bulk decoding throughput of `zelkimport decode` on one
thread and on all cores, next to the Python loop a user would otherwise write,
and `zelkimport encode` of the same texts beside it.

Generates (once, then reuses) a file of packed texts of mixed size, times
each way of decoding it to /dev/null (best of --repeat runs), then encodes
the decoded texts back (as JSON strings, one a line, so every text survives),
and prints throughput, ratios and the tool's peak memory.

usage: benchmarks/bulk_decode.py [--zelkimport PATH] [--values N] [--data FILE]
"""
import argparse
import os
import random
import resource
import subprocess
import sys
import tempfile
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


def data_file(values, path=None):
    """The generated file of `values` values (made once, then reused), or
    the file the user named."""
    path = path or os.path.join(ROOT, "build", "bench-data", f"bulk_{values}.txt")
    if not os.path.exists(path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        print(f"generating {values} values into {path} ...", flush=True)
        generate(path, values)
    return path


GNU_TIME = "/usr/bin/time"


def timed(cmd, env=None):
    """Wall time, CPU time and peak RSS (KiB) of one run, output to /dev/null.
    The peak comes from GNU time where there is one: what wait4 reports here
    would include the memory of this Python process, inherited at spawn."""
    rss_file = None
    if os.path.exists(GNU_TIME):
        rss_file = tempfile.NamedTemporaryFile(delete=False)
        rss_file.close()
        cmd = [GNU_TIME, "-f", "%M", "-o", rss_file.name] + cmd
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        p = subprocess.Popen(cmd, stdout=null, env=env)
        _, status, usage = os.wait4(p.pid, 0)
        elapsed = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit(f"{cmd[0]} exited with {code}")
    rss = usage.ru_maxrss
    if rss_file is not None:
        with open(rss_file.name) as f:
            rss = int(f.read().split()[-1])
        os.unlink(rss_file.name)
    return elapsed, usage.ru_utime + usage.ru_stime, rss


def best(cmd, repeat, env=None):
    """The fastest run's wall and CPU time, and the largest peak RSS."""
    runs = [timed(cmd, env) for _ in range(repeat)]
    fastest = min(runs)
    return fastest[0], fastest[1], max(r[2] for r in runs)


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

    data = data_file(args.values, args.data)
    size = os.path.getsize(data)
    with open(data, "rb") as f:
        values = sum(1 for _ in f)

    cores = len(os.sched_getaffinity(0))
    print(f"machine: {cores} processors, {cpu_model()}")
    print(f"input: {values} values, {size / 1e6:.1f} MB of packed text")

    env = dict(os.environ, PYTHONIOENCODING="utf-8")
    with open("/proc/loadavg") as f:
        print(f"load average before the runs: {f.read().split()[0]}")
    py = best([sys.executable, "-c", PYTHON_LOOP, data], args.repeat, env)
    one = best([args.zelkimport, "decode", "--no-progress", "--jobs", "1", "--input", data],
               args.repeat)
    many = best([args.zelkimport, "decode", "--no-progress", "--jobs", str(args.jobs),
                 "--input", data], args.repeat)

    # The texts, for encode: decode --json writes every one on one line.
    texts = data + ".texts.jsonl"
    if not os.path.exists(texts) or os.path.getmtime(texts) < os.path.getmtime(data):
        with open(texts + ".part", "wb") as f:
            subprocess.run([args.zelkimport, "decode", "--json", "--no-progress", "--input",
                            data], stdout=f, check=True)
        os.replace(texts + ".part", texts)
    enc_one = best([args.zelkimport, "encode", "--json", "--no-progress", "--jobs", "1",
                    "--input", texts], args.repeat)
    enc_many = best([args.zelkimport, "encode", "--json", "--no-progress", "--jobs",
                     str(args.jobs), "--input", texts], args.repeat)

    def row(name, run, show_rss=True):
        t, cpu, rss = run
        mem = f"{rss / 1024:8.1f} MiB" if show_rss else "           -"
        print(f"  {name:<24} {t:7.2f} s {cpu:7.2f} s {values / t / 1e6:7.3f} M values/s "
              f"{size / t / 1e6:7.1f} MB/s {mem}")

    print("values/s and MB/s count values and bytes of packed text, for encode too")
    print(f"  {'run':<24} {'wall':>9} {'CPU':>9} {'throughput':>18} {'':>12} {'peak RSS':>12}")
    row("python zlib loop", py, show_rss=False)
    row("zelkimport decode -j 1", one)
    row(f"zelkimport decode -j {args.jobs}", many)
    row("zelkimport encode -j 1", enc_one)
    row(f"zelkimport encode -j {args.jobs}", enc_many)
    speedup = one[0] / many[0]
    print(f"--jobs 1 vs python loop: {py[0] / one[0]:.2f}x (aim >= 2)")
    print(f"--jobs {args.jobs} vs --jobs 1: {speedup:.2f}x = {speedup / args.jobs:.2f} x "
          f"{args.jobs} threads (aim >= 0.6 x); CPU time {many[1] / one[1]:.2f}x that of "
          f"--jobs 1")
    enc_speedup = enc_one[0] / enc_many[0]
    print(f"encode --jobs 1 vs decode --jobs 1: {one[0] / enc_one[0]:.2f} x its speed "
          f"(aim >= 0.3 x); encode --jobs {args.jobs} vs --jobs 1: {enc_speedup:.2f}x = "
          f"{enc_speedup / args.jobs:.2f} x {args.jobs} threads")


if __name__ == "__main__":
    main()
