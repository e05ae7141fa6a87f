#!/usr/bin/env python3
"""Sums the counts of a zlib_verdicts campaign (the TSV files that
zlib_verdicts_campaign and the fuzz target write) and prints them as
markdown: executions and disagreements, then per mutation kind the
executions and how zlib read them (accepted, or the rule that said no).

Usage: campaign_counts.py FILE... (or folders holding counts-*.tsv)
"""
import collections
import glob
import os
import sys


def read(path):
    c = collections.Counter()
    for line in open(path, encoding="utf-8"):
        f = line.rstrip("\n").split("\t")
        if f[0] in ("execs", "accepted"):
            c[(f[0],)] += int(f[1])
        elif f[0] in ("kind", "zclass"):
            c[(f[0], f[1])] += int(f[2])
        elif f[0] == "kind_zclass":
            c[(f[0], f[1], f[2])] += int(f[3])
    return c


def main(args):
    files = []
    for a in args:
        files += sorted(glob.glob(os.path.join(a, "counts-*.tsv"))) if os.path.isdir(a) else [a]
    total = collections.Counter()
    for f in files:
        total += read(f)
    kinds = [k[1] for k in total if k[0] == "kind" and total[k]]
    reasons = sorted({k[2] for k in total if k[0] == "kind_zclass"},
                     key=lambda r: -total[("zclass", r)])
    # A disagreement stops its process with the input on its log; a process
    # that ran its time out says so on its last line.
    finished, disagreed = 0, 0
    for f in files:
        log = os.path.join(os.path.dirname(f), os.path.basename(f).replace("counts-", "log-")
                           .replace(".tsv", ".txt"))
        text = open(log, encoding="utf-8", errors="replace").read() if os.path.exists(log) else ""
        disagreed += "DISAGREEMENT" in text
        finished += text.rstrip().endswith(", 0 disagreements")
    print("%s differential executions in %d processes (%d ran their time out), %d "
          "disagreements." % (format(total[("execs",)], ","), len(files), finished, disagreed))
    print()
    print("| zlib's reading | executions |")
    print("| --- | ---: |")
    for r in reasons:
        print("| %s | %s |" % (r, format(total[("zclass", r)], ",")))
    print()
    print("| mutation kind | executions | " + " | ".join(reasons) + " |")
    print("| --- | ---: |" + " ---: |" * len(reasons))
    for k in sorted(kinds, key=lambda k: -total[("kind", k)]):
        cells = [format(total[("kind_zclass", k, r)], ",") for r in reasons]
        print("| %s | %s | %s |" % (k, format(total[("kind", k)], ","), " | ".join(cells)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
