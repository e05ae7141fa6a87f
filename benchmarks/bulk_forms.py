#!/usr/bin/env python3
"""bulk_forms.py - `zelkimport decode` on CSV and JSON Lines, one thread and
all cores, beside another build of it (a baseline), runs interleaved.

The records carry the bulk benchmark's packed texts (bulk_decode.py makes
them once) in a middle column or member, between an id and a short note, as
an export would. Each build runs each case in turn, round after round, so a
busy machine weighs on both alike, the first to run changing each round;
the best and the median of the rounds are printed, and the after/before
ratio of the medians.

usage: benchmarks/bulk_forms.py [--zelkimport PATH] [--baseline PATH]
                                [--values N] [--rounds N] [--jobs N]
"""
import argparse
import os
import statistics
import sys

from bulk_decode import ROOT, data_file, timed

FORMS = {
    "csv": (["--csv", "--header", "--column", "packed"], "id,packed,note\n",
            lambda i, packed: f"{i},{packed},n{i % 97}\n"),
    "jsonl": (["--jsonl", "--field", "packed"], "",
              lambda i, packed: f'{{"id":{i},"packed":"{packed}","note":"n{i % 97}"}}\n'),
}


def form_file(data, form):
    """The bulk data as records of `form` (made once, then reused)."""
    path = f"{data}.{form}"
    if os.path.exists(path) and os.path.getmtime(path) >= os.path.getmtime(data):
        return path
    _, header, record = FORMS[form]
    with open(data, encoding="ascii") as src, open(path + ".part", "w", encoding="ascii",
                                                   newline="\n") as f:
        f.write(header)
        for i, line in enumerate(src):
            f.write(record(i, line.rstrip("\n")))
    os.replace(path + ".part", path)
    return path


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--zelkimport", default=os.path.join(ROOT, "build/native/programs/zelkimport"))
    ap.add_argument("--baseline", help="another zelkimport to run beside it")
    ap.add_argument("--values", type=int, default=300_000)
    ap.add_argument("--data", help="the bulk values (default: build/bench-data/bulk_N.txt)")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--jobs", type=int, default=os.cpu_count(),
                    help="threads for the all-cores run (default: all processors)")
    args = ap.parse_args()

    data = data_file(args.values, args.data)
    builds = [("after", args.zelkimport)]
    if args.baseline:
        builds.insert(0, ("before", args.baseline))
    cases = [(form, jobs) for form in FORMS for jobs in (1, args.jobs)]
    files = {form: form_file(data, form) for form in FORMS}
    times = {(name, case): [] for name, _ in builds for case in cases}
    with open("/proc/loadavg") as f:
        print(f"load average before the runs: {f.read().split()[0]}")
    for round_ in range(args.rounds):
        for case in cases:
            form, jobs = case
            # Which build goes first changes each round: the second of two
            # runs back to back finds the machine otherwise than the first.
            for name, exe in builds[round_ % 2:] + builds[:round_ % 2]:
                cmd = [exe, "decode", "--no-progress", "--jobs", str(jobs)] + FORMS[form][0] + \
                      ["--input", files[form]]
                times[(name, case)].append(timed(cmd)[0])
    print(f"{args.values} records a form, {args.rounds} rounds, wall seconds (best / median)")
    for case in cases:
        form, jobs = case
        cells = []
        for name, _ in builds:
            t = times[(name, case)]
            cells.append(f"{name} {min(t):.3f} / {statistics.median(t):.3f}")
        line = f"  {form:<6} -j {jobs:<3} " + "   ".join(cells)
        if args.baseline:
            ratio = statistics.median(times[("after", case)]) / \
                statistics.median(times[("before", case)])
            line += f"   after/before {ratio:.3f}"
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
