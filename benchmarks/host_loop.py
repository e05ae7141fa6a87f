#!/usr/bin/env python3
"""The host-like loop, side by side in one run: for each text and size,
zelk_host_loop in a fresh process (ReadString + free, bare uncompress into a
reused buffer, the allocating floor; medians of interleaved rounds, minor
faults per call) and, in a fresh Python process, the one-liner a user would
write instead, on the same packed text:

    zlib.decompress(b'\\x78\\x9c' + bytes.fromhex(s)).decode('utf-16-le')

The two kinds of process alternate, --reps times each; each figure is the
median over them. With --emulator (wine) the program is a Windows build and
the Python loop is left out: it is set against its own floor only. With
--before DIR a third process runs the same program against another build of
libZelkImport.so in DIR (an earlier release, say), for its columns beside.

--parts PROGRAM runs zelk_call_parts (through the same emulator) on each text
and prints what it says after the table: where the call's time goes, beside
bare uncompress.

Beside bare uncompress the program runs, where the system has it, stock
libdeflate (Debian's, unpatched, into the reused buffer), and the copy
floor: the pairs turned into bytes and the known text written into a new
block, what no inflater can go under.

--sweep measures densely instead of at the four sizes: six sizes an octave
from 20 units to 4 Ki, then four an octave to 4 Mi units, each text in its
own processes (--upto UNITS stops the sweep there), and checks each row
against the targets (ReadString / bare at most 0.70 up to 4 Ki, 0.85 below
64 Ki, 0.45 from 64 Ki up; below stock libdeflate from 40 units to 4 Ki;
minor faults per call at most the floor's + 1). --plot FILE draws the rows
by size (Debian's python3-matplotlib): time per unit of ReadString, bare
uncompress, stock libdeflate, the floors and the one-liner, and the faults
per call beside the floor's.

Usage: host_loop.py PROGRAM [--emulator CMD] [--before DIR] [--reps N] [--rounds N]
                    [--sweep] [--upto UNITS] [--plot FILE] [--parts PROGRAM]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

TEXTS = ("prose", "words")
SIZES = (20, 1024, 65536, 1048576)
SHORT_END = 4096
SWEEP = tuple(sorted({round(20 * 2 ** (k / 6)) for k in range(47)} | {SHORT_END})) + \
    tuple(round(SHORT_END * 2 ** (k / 4)) for k in range(1, 41))


def target(units):
    """The most ReadString / bare may be at this size."""
    return 0.70 if units <= SHORT_END else 0.85 if units < 65536 else 0.45


def beats_stock(units):
    """Whether ReadString must be faster than stock libdeflate here."""
    return 40 <= units <= SHORT_END

PYTHON_LOOP = r"""
import sys, time, zlib, resource, statistics
s = open(sys.argv[1]).read()
rounds = int(sys.argv[2])
def one():
    return zlib.decompress(b'\x78\x9c' + bytes.fromhex(s)).decode('utf-16-le')
t = time.perf_counter(); one(); probe = time.perf_counter() - t
calls = max(3, int(0.02 / max(probe, 1e-7)))
for _ in range(max(3, calls // 10)):
    one()
ns, faults = [], []
for _ in range(rounds):
    f = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    t = time.perf_counter()
    for _ in range(calls):
        one()
    ns.append((time.perf_counter() - t) * 1e9 / calls)
    faults.append((resource.getrusage(resource.RUSAGE_SELF).ru_minflt - f) / calls)
print("python_ns=%.1f python_faults=%.2f" % (statistics.median(ns), statistics.median(faults)))
"""


def parse(line):
    return dict(kv.split("=", 1) for kv in line.split())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program")
    ap.add_argument("--emulator", default="")
    ap.add_argument("--before", default="")
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--rounds", type=int, default=21)
    ap.add_argument("--sweep", action="store_true")
    ap.add_argument("--upto", type=int, default=0)
    ap.add_argument("--plot", default="")
    ap.add_argument("--parts", default="")
    args = ap.parse_args()
    prefix = args.emulator.split() if args.emulator else []

    rows = []
    parts = []
    with tempfile.TemporaryDirectory() as tmp:
        for text in TEXTS:
            sizes = SWEEP if args.sweep else SIZES
            for units in (u for u in sizes if not args.upto or u <= args.upto):
                hexfile = os.path.join(tmp, "%s-%d.hex" % (text, units))
                path = hexfile if not prefix else "Z:" + hexfile.replace("/", "\\")
                subprocess.run(prefix + [args.program, text, str(units), "--dump", path],
                               check=True)
                runs = []
                for _ in range(args.reps):
                    out = subprocess.run(prefix + [args.program, "--from", path,
                                                   str(args.rounds)],
                                         check=True, capture_output=True, text=True).stdout
                    r = {k: v for k, v in parse(out.strip().splitlines()[-1]).items()}
                    if not prefix:
                        py = subprocess.run([sys.executable, "-c", PYTHON_LOOP, hexfile,
                                             str(args.rounds)],
                                            check=True, capture_output=True, text=True).stdout
                        r.update(parse(py))
                    if args.before:
                        env = dict(os.environ, LD_LIBRARY_PATH=args.before)
                        out = subprocess.run([args.program, "--from", path, str(args.rounds)],
                                             check=True, capture_output=True, text=True,
                                             env=env).stdout
                        b = parse(out.strip().splitlines()[-1])
                        r["before_ns"] = float(b["readstring_ns"]) / float(b["bare_ns"]) * \
                            float(r["bare_ns"])
                        r["before_faults"] = b["readstring_faults"]
                    runs.append(r)
                med = {k: statistics.median(float(r[k]) for r in runs)
                       for k in runs[0] if k.endswith(("_ns", "_faults"))}
                med.update(text=text, units=units, ratio=runs[0]["ratio"])
                rows.append(med)
                print_row(med, prefix, bool(args.before))
                sys.stdout.flush()
                if args.parts:
                    parts.append(subprocess.run(prefix + [args.parts, path, str(args.rounds)],
                                                check=True, capture_output=True,
                                                text=True).stdout)
    if parts:
        print()
        print("".join(parts), end="")
    return summary(rows, args.plot)


def summary(rows, plot):
    """Which rows miss a target; 1 if any does."""
    missed = 0
    for m in rows:
        ratio = m["readstring_ns"] / m["bare_ns"]
        extra = m["readstring_faults"] - m["floor_faults"]
        slower = "stock_ns" in m and beats_stock(m["units"]) and \
            m["readstring_ns"] >= m["stock_ns"]
        if ratio > target(m["units"]) or extra > 1 or slower:
            missed += 1
            print("missed: %s %d units: ReadString / bare %.3f (target %.2f), / stock %s, "
                  "faults %.2f against the floor's %.2f"
                  % (m["text"], m["units"], ratio, target(m["units"]),
                     "%.3f" % (m["readstring_ns"] / m["stock_ns"]) if "stock_ns" in m else "-",
                     m["readstring_faults"], m["floor_faults"]))
    print("%d rows, %d within the targets, %d missed" % (len(rows), len(rows) - missed, missed))
    if plot:
        draw(rows, plot)
    return 1 if missed else 0


def draw(rows, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(3, len(TEXTS), figsize=(12, 11), sharex=True,
                             gridspec_kw={"height_ratios": [3, 2, 1]})
    lines = (("readstring_ns", "ReadString"), ("bare_ns", "bare zlib uncompress"),
             ("stock_ns", "stock libdeflate, bare"), ("floor_ns", "allocating floor"),
             ("copy_ns", "copy floor (pairs + the known text)"),
             ("python_ns", "Python one-liner"))
    for col, text in enumerate(TEXTS):
        sel = [m for m in rows if m["text"] == text]
        units = [m["units"] for m in sel]
        top, middle, bottom = axes[0][col], axes[1][col], axes[2][col]
        for key, label in lines:
            if all(key in m for m in sel):
                top.plot(units, [m[key] / m["units"] for m in sel], marker=".", label=label)
        top.set_xscale("log", base=2)
        top.set_yscale("log")
        top.set_title("%s (%s to %s : 1)" % (text, sel[0]["ratio"], sel[-1]["ratio"]))
        top.set_ylabel("ns per unit of text")
        top.grid(True, which="both", alpha=0.3)
        top.legend()
        for key, label in lines[:3] + (("before_ns", "ReadString, the build before"),):
            if all(key in m for m in sel):
                middle.plot(units, [m[key] / m["bare_ns"] for m in sel], marker=".", label=label)
        middle.plot(units, [target(u) for u in units], linestyle="--", color="grey",
                    label="target")
        middle.set_xscale("log", base=2)
        middle.set_ylabel("time / bare zlib's")
        middle.grid(True, which="both", alpha=0.3)
        middle.legend()
        bottom.plot(units, [m["readstring_faults"] for m in sel], marker=".", label="ReadString")
        bottom.plot(units, [m["floor_faults"] for m in sel], marker=".", label="allocating floor")
        bottom.set_xscale("log", base=2)
        bottom.set_xlabel("units of text")
        bottom.set_ylabel("minor faults per call")
        bottom.grid(True, alpha=0.3)
        bottom.legend()
    fig.suptitle("ReadString in a host-like loop, a fresh process per text")
    fig.tight_layout()
    fig.savefig(path, dpi=90)


def print_row(m, emulated, before):
    if not hasattr(print_row, "done"):
        print_row.done = True
        head = ["text", "units", "ratio", "ReadString ns", "bare ns", "floor ns",
                "RS/bare", "RS/floor"]
        if "stock_ns" in m:
            head += ["stock ns", "RS/stock", "copy ns"]
        if before:
            head += ["before: RS/bare"]
        if not emulated:
            head += ["python ns", "RS/python"]
        head += ["faults RS", "faults floor"]
        if before:
            head += ["before: faults RS"]
        if not emulated:
            head += ["faults python"]
        print("| " + " | ".join(head) + " |")
        print("|" + " --- |" * len(head))
    rs = m["readstring_ns"]
    cells = [m["text"], str(m["units"]), m["ratio"] + " : 1", "%.0f" % rs,
             "%.0f" % m["bare_ns"], "%.0f" % m["floor_ns"],
             "%.3f" % (rs / m["bare_ns"]), "%.3f" % (rs / m["floor_ns"])]
    if "stock_ns" in m:
        cells += ["%.0f" % m["stock_ns"], "%.3f" % (rs / m["stock_ns"]), "%.0f" % m["copy_ns"]]
    if before:
        cells += ["%.3f" % (m["before_ns"] / m["bare_ns"])]
    if not emulated:
        cells += ["%.0f" % m["python_ns"], "%.2f" % (rs / m["python_ns"])]
    cells += ["%.2f" % m["readstring_faults"], "%.2f" % m["floor_faults"]]
    if before:
        cells += ["%.2f" % m["before_faults"]]
    if not emulated:
        cells += ["%.2f" % m["python_faults"]]
    print("| " + " | ".join(cells) + " |")


if __name__ == "__main__":
    sys.exit(main())
