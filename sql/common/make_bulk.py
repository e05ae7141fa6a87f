#!/usr/bin/env python3
"""make_bulk.py - the bulk tests' table: values from the benchmark's
generator, with what the command-line host makes of them; as a COPY file
for PostgreSQL, or as rows (bulk_rows) for the SQLite test.

Columns: id, packed text, the host's `decode` of it, the host's
`encode --level 9` of that text.

usage: make_bulk.py --zelkimport PATH [--values N] --out FILE
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "benchmarks"))
from bulk_decode import generate  # noqa: E402


def copy_field(text):
    """A value in COPY's text format."""
    return (text.replace("\\", "\\\\").replace("\t", "\\t")
            .replace("\n", "\\n").replace("\r", "\\r"))


def host(zelkimport, args, stdin_path):
    with open(stdin_path, "rb") as f:
        out = subprocess.run([zelkimport] + args, stdin=f, stdout=subprocess.PIPE, check=True)
    return out.stdout.decode("utf-8").splitlines()


def bulk_rows(zelkimport, values):
    """[(packed, text, packed at level 9)] for `values` generated values."""
    work = tempfile.mkdtemp(prefix="zelk-bulk-")
    try:
        packed_path = os.path.join(work, "packed.txt")
        generate(packed_path, values)
        with open(packed_path, encoding="ascii") as f:
            packed = f.read().splitlines()
        # JSON keeps every text whole, whatever characters it holds.
        texts = [json.loads(line) for line in
                 host(zelkimport, ["decode", "--json", "--no-progress"], packed_path)]
        if len(texts) != len(packed) or any(t is None for t in texts):
            sys.exit("the host did not decode every generated value")
        texts_path = os.path.join(work, "texts.txt")
        with open(texts_path, "w", encoding="utf-8", newline="\n") as f:
            f.writelines(t + "\n" for t in texts)
        packed9 = host(zelkimport, ["encode", "--level", "9"], texts_path)
        if len(packed9) != len(texts):
            sys.exit("the host did not encode every text")
        return list(zip(packed, texts, packed9))
    finally:
        for name in os.listdir(work):
            os.unlink(os.path.join(work, name))
        os.rmdir(work)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zelkimport", required=True)
    ap.add_argument("--values", type=int, default=100_000)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    rows = bulk_rows(args.zelkimport, args.values)
    with open(args.out, "w", encoding="utf-8", newline="\n") as f:
        for i, row in enumerate(rows, 1):
            f.write("\t".join([str(i)] + [copy_field(v) for v in row]) + "\n")


if __name__ == "__main__":
    main()
