#!/usr/bin/python3
"""sql_bulk.py - bulk decoding in SQL beside the command-line host, in one run.

1,000,000 generated values (bulk_decode.generate, seed 2024) decoded by:
the command-line host with --jobs 1 (the baseline), PostgreSQL's
zelk_decode serially and with 8 parallel workers, and SQLite's zelk_decode.
Each is the best of --repeat runs; the engines' figures are the query's own
time with the table already in memory, and beside them the same scan without
the function, which is what the engine costs by itself.

Needs the native build (build/native), root or a user that may install into
PostgreSQL's folders, and a Python whose sqlite3 can load extensions
(Debian's /usr/bin/python3).

usage: benchmarks/sql_bulk.py [--values N] [--repeat N] [--workers N]
"""
import argparse
import os
import re
import sqlite3
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "benchmarks"))
from bulk_decode import data_file  # noqa: E402

BUILD = os.path.join(ROOT, "build", "native")
SERVER = os.path.join(ROOT, "sql", "postgresql", "test", "private_server.sh")


def best_of(repeat, run):
    return min(run() for _ in range(repeat))


def time_host(zelkimport, data, repeat):
    def run():
        with open(os.devnull, "wb") as null:
            start = time.perf_counter()
            subprocess.run([zelkimport, "decode", "--no-progress", "--jobs", "1", "--input", data],
                           stdout=null, check=True)
            return time.perf_counter() - start
    return best_of(repeat, run)


class Psql:
    """One session, so settings and the backend's memory carry over."""

    def __init__(self, socket_dir):
        self.p = subprocess.Popen(
            ["psql", "-h", socket_dir, "-U", "postgres", "-X", "-q", "-A", "-t",
             "-v", "ON_ERROR_STOP=1", "postgres"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def query(self, sql):
        """The rows of one statement, as text lines."""
        marker = "--zelk-end--"
        end = "" if sql.startswith("\\") else ";"
        self.p.stdin.write(f"{sql}{end}\n\\echo {marker}\n")
        self.p.stdin.flush()
        lines = []
        while True:
            line = self.p.stdout.readline()
            if not line:
                sys.exit(f"psql ended during: {sql}")
            if line.rstrip("\n") == marker:
                return lines
            lines.append(line.rstrip("\n"))

    def timed(self, sql):
        self.query("\\timing on")
        lines = self.query(sql)
        self.query("\\timing off")
        ms = [float(m.group(1)) for m in (re.match(r"Time: ([\d.]+) ms", l) for l in lines) if m]
        return ms[-1] / 1000

    def close(self):
        self.p.stdin.close()
        self.p.wait()


def backend_memory(psql):
    """The backend's own resident memory (shared buffers are not its own)
    and what its memory contexts hold, in KiB and bytes."""
    rss = psql.query("SELECT (regexp_match(pg_read_file('/proc/self/status'), "
                     "'RssAnon:\\s+(\\d+)'))[1]")[0]
    contexts = psql.query("SELECT sum(total_bytes) FROM pg_backend_memory_contexts")[0]
    return int(rss), int(contexts)


def bench_postgresql(data, values, repeat, workers):
    make = ["make", "--no-print-directory", "-f", os.path.join(ROOT, "sql/postgresql/Makefile"),
            "-C", os.path.join(BUILD, "sql/postgresql")]
    subprocess.run(make + ["install"], stdout=subprocess.DEVNULL, check=True)
    work = tempfile.mktemp(prefix="zelk-pgbench.")
    subprocess.run([SERVER, "start", work, "-c", "shared_buffers=2GB",
                    "-c", f"max_worker_processes={workers + 8}",
                    "-c", f"max_parallel_workers={workers}", "-c", "jit=off"], check=True)
    try:
        copy = os.path.join(work, "bulk.txt")
        with open(data, "rb") as src, open(copy, "wb") as dst:
            dst.write(src.read())
        os.chmod(copy, 0o644)
        psql = Psql(work)
        psql.query("CREATE EXTENSION zelkimport")
        psql.query("CREATE TABLE bulk (packed text)")
        psql.query(f"COPY bulk FROM '{copy}'")
        psql.query("VACUUM ANALYZE bulk")
        decode = "SELECT count(zelk_decode(packed)) FROM bulk"
        # length() reads every value whole, as zelk_decode must.
        scan = "SELECT count(length(packed)) FROM bulk"
        for sql in (decode, scan):  # warm the buffers and the backend
            psql.query(sql)
        assert psql.query(decode) == [str(values)], "not every value decoded"
        out = {}
        memory_before = backend_memory(psql)
        psql.query("SET max_parallel_workers_per_gather = 0")
        out["serial"] = best_of(repeat, lambda: psql.timed(decode))
        out["serial scan"] = best_of(repeat, lambda: psql.timed(scan))
        for name, value in (("parallel_setup_cost", 0), ("parallel_tuple_cost", 0),
                            ("min_parallel_table_scan_size", 0),
                            ("max_parallel_workers_per_gather", workers)):
            psql.query(f"SET {name} = {value}")
        plan = "\n".join(psql.query(f"EXPLAIN (ANALYZE, COSTS OFF, TIMING OFF) {decode}"))
        launched = re.search(r"Workers Launched: (\d+)", plan)
        out["workers"] = int(launched.group(1)) if launched else 0
        out["parallel"] = best_of(repeat, lambda: psql.timed(decode))
        out["parallel scan"] = best_of(repeat, lambda: psql.timed(scan))
        psql.query("RESET max_parallel_workers_per_gather")
        # A million more calls in this backend, then its memory again.
        psql.query(decode)
        out["memory"] = (memory_before, backend_memory(psql))
        psql.close()
        return out
    finally:
        subprocess.run([SERVER, "stop", work], check=True)


def bench_sqlite(data, values, repeat):
    conn = sqlite3.connect(":memory:")
    conn.enable_load_extension(True)
    conn.load_extension(os.path.join(BUILD, "sql/sqlite/zelkimport.so"))
    conn.execute("CREATE TABLE bulk (packed TEXT)")
    with open(data, encoding="ascii") as f:
        conn.executemany("INSERT INTO bulk VALUES (?)", ((line.rstrip("\n"),) for line in f))
    conn.commit()

    def timed(sql):
        def run():
            start = time.perf_counter()
            result = conn.execute(sql).fetchone()[0]
            elapsed = time.perf_counter() - start
            assert result == values, sql
            return elapsed
        return run
    out = {"serial": best_of(repeat, timed("SELECT count(zelk_decode(packed)) FROM bulk")),
           "serial scan": best_of(repeat, timed("SELECT count(length(packed)) FROM bulk"))}
    conn.close()
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--values", type=int, default=1_000_000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--workers", type=int, default=8)
    ap.add_argument("--zelkimport", default=os.path.join(BUILD, "programs/zelkimport"))
    args = ap.parse_args()

    data = data_file(args.values)
    size = os.path.getsize(data)
    with open("/proc/loadavg") as f:
        load = f.read().split()[0]
    print(f"input: {args.values} values, {size / 1e6:.1f} MB of packed text; "
          f"{os.cpu_count()} processors, load average {load}; best of {args.repeat}")

    host = time_host(args.zelkimport, data, args.repeat)
    pg = bench_postgresql(data, args.values, args.repeat, args.workers)
    lite = bench_sqlite(data, args.values, args.repeat)

    def row(name, seconds, scan=None, note=""):
        scan_text = f"{scan:6.2f} s" if scan is not None else "       -"
        print(f"| {name:<42} | {seconds:6.2f} s | {args.values / seconds / 1e6:5.2f} M/s "
              f"| {scan_text} | {note} |")
    print("| run | time | values/s | same scan without the function | against the target |")
    print("| --- | ---: | ---: | ---: | --- |")
    row("`zelkimport decode --jobs 1` (baseline)", host)
    row("PostgreSQL `zelk_decode`, serial", pg["serial"], pg["serial scan"],
        f"{pg['serial'] / host:.2f} x the host (target <= 1.5)")
    row(f"PostgreSQL `zelk_decode`, {pg['workers']} workers launched", pg["parallel"],
        pg["parallel scan"], f"{pg['serial'] / pg['parallel']:.2f} x its serial speed "
        "(target >= 4)")
    row("SQLite `zelk_decode`", lite["serial"], lite["serial scan"],
        f"{lite['serial'] / host:.2f} x the host (target <= 1.5)")
    (rss0, ctx0), (rss1, ctx1) = pg["memory"]
    print(f"PostgreSQL backend from before the timed runs to after them and one more "
          f"decode of every value: private resident memory (RssAnon) {rss0 / 1024:.1f} -> {rss1 / 1024:.1f} MiB, memory contexts "
          f"{ctx0 / 1024:.0f} -> {ctx1 / 1024:.0f} KiB")


if __name__ == "__main__":
    main()
