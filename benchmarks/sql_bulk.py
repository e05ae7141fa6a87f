#!/usr/bin/python3
"""sql_bulk.py - bulk decoding in SQL beside the command-line host, in one run.

1,000,000 generated values (bulk_decode.generate, seed 2024) decoded by:
the command-line host with --jobs 1 (the baseline), PostgreSQL's
zelk_decode serially and with 8 parallel workers, and SQLite's zelk_decode.
Each is the best of --repeat runs; the engines' figures are the query's own
time with the table already in memory, and beside them the same scan without
the function, which is what the engine costs by itself.

Then the same values written into a new table by INSERT ... SELECT
zelk_decode(packed) in each engine, MariaDB's among them (its SQL function
and its UDF inside CONVERT), beside the same INSERT of the packed texts
themselves: the floor, what the engine costs to write that many rows.

Needs the native build (build/native) and the mariadb preset's
(build/mariadb), root or a user that may install into PostgreSQL's folders,
and a Python whose sqlite3 can load extensions and that has MySQLdb
(Debian's /usr/bin/python3 with python3-mysqldb).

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
MARIADB_BUILD = os.path.join(ROOT, "build", "mariadb", "sql", "mariadb")
MARIADB_SERVER = os.path.join(ROOT, "sql", "mariadb", "test", "private_server.sh")

# INSERT ... SELECT into a table made anew for each run: the decoding, and
# the floor (the packed texts copied as they are).
INSERTS = {"decode": "zelk_decode(packed)", "floor": "packed"}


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
        psql.query("SET max_parallel_workers_per_gather = 0")

        def insert(expr):
            psql.query("DROP TABLE IF EXISTS decoded")
            psql.query("CREATE TABLE decoded (text text)")
            return psql.timed(f"INSERT INTO decoded SELECT {expr} FROM bulk")
        out["insert"] = {k: best_of(repeat, lambda e=e: insert(e)) for k, e in INSERTS.items()}
        psql.query("DROP TABLE decoded")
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

    def insert(expr):
        conn.execute("DROP TABLE IF EXISTS decoded")
        conn.execute("CREATE TABLE decoded (text TEXT)")
        start = time.perf_counter()
        conn.execute(f"INSERT INTO decoded SELECT {expr} FROM bulk")
        conn.commit()
        return time.perf_counter() - start
    out["insert"] = {k: best_of(repeat, lambda e=e: insert(e)) for k, e in INSERTS.items()}
    conn.close()
    return out


def bench_mariadb(data, values, repeat):
    """A private server of the tests' own, with the plugin of the mariadb
    preset's build; the functions installed by install.sql."""
    import MySQLdb
    work = tempfile.mkdtemp(prefix="zelk-mariadb-bench.")
    plugins = os.path.join(work, "plugin")
    os.mkdir(plugins)
    with open(os.path.join(MARIADB_BUILD, "zelkimport.so"), "rb") as src, \
            open(os.path.join(plugins, "zelkimport.so"), "wb") as dst:
        dst.write(src.read())
    server = os.path.join(work, "server")
    subprocess.run([MARIADB_SERVER, "start", server, plugins, "--innodb-buffer-pool-size=4G",
                    "--max-allowed-packet=1G"], check=True)
    try:
        socket = subprocess.run([MARIADB_SERVER, "socket", server], stdout=subprocess.PIPE,
                                text=True, check=True).stdout.strip()
        client = ["mariadb", "--no-defaults", f"--socket={socket}", "--user=root"]
        subprocess.run(client + ["-e", "CREATE DATABASE bench"], check=True)
        with open(os.path.join(ROOT, "sql", "mariadb", "install.sql"), "rb") as f:
            subprocess.run(client + ["bench"], stdin=f, check=True)
        conn = MySQLdb.connect(unix_socket=socket, user="root", database="bench",
                               charset="utf8mb4", autocommit=True)
        cur = conn.cursor()
        cur.execute("CREATE TABLE bulk (packed LONGTEXT CHARACTER SET ascii)")
        cur.execute("LOAD DATA INFILE %s INTO TABLE bulk (packed)", (os.path.abspath(data),))
        cur.execute("SELECT count(*) FROM bulk")
        assert cur.fetchone()[0] == values, "not every value loaded"

        def timed(sql):
            start = time.perf_counter()
            cur.execute(sql)
            cur.fetchall()
            return time.perf_counter() - start
        udf = "CONVERT(zelkimport_decode(packed) USING utf8mb4)"
        decode = "SELECT count(zelk_decode(packed)) FROM bulk"
        scan = "SELECT count(length(packed)) FROM bulk"
        for sql in (decode, scan):  # warm the buffer pool
            cur.execute(sql)
        cur.execute(decode)
        assert cur.fetchone()[0] == values, "not every value decoded"
        out = {"serial": best_of(repeat, lambda: timed(decode)),
               "serial udf": best_of(repeat, lambda: timed(f"SELECT count({udf}) FROM bulk")),
               "serial scan": best_of(repeat, lambda: timed(scan))}

        def insert(expr):
            cur.execute("DROP TABLE IF EXISTS decoded")
            cur.execute("CREATE TABLE decoded (text LONGTEXT CHARACTER SET utf8mb4)")
            return timed(f"INSERT INTO decoded SELECT {expr} FROM bulk")
        out["insert"] = {k: best_of(repeat, lambda e=e: insert(e))
                         for k, e in dict(INSERTS, udf=udf).items()}
        conn.close()
        return out
    finally:
        subprocess.run([MARIADB_SERVER, "stop", server], check=True)
        subprocess.run(["rm", "-rf", work], check=True)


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
    maria = bench_mariadb(data, args.values, args.repeat)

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
    row("MariaDB `zelk_decode`", maria["serial"], maria["serial scan"],
        f"{maria['serial'] / host:.2f} x the host")
    row("MariaDB `CONVERT(zelkimport_decode(packed) USING utf8mb4)`", maria["serial udf"],
        maria["serial scan"], f"{maria['serial udf'] / host:.2f} x the host")
    print()
    print("| `INSERT INTO decoded SELECT ... FROM bulk` | decoding | values/s | "
          "the floor (the packed texts copied) | decoding less the floor |")
    print("| --- | ---: | ---: | ---: | ---: |")

    def insert_row(name, engine, key="decode"):
        seconds, floor = engine["insert"][key], engine["insert"]["floor"]
        print(f"| {name:<58} | {seconds:6.2f} s | {args.values / seconds / 1e6:5.2f} M/s "
              f"| {floor:6.2f} s | {seconds - floor:6.2f} s |")
    insert_row("PostgreSQL `zelk_decode(packed)`, serial", pg)
    insert_row("SQLite `zelk_decode(packed)`", lite)
    insert_row("MariaDB `zelk_decode(packed)`", maria)
    insert_row("MariaDB `CONVERT(zelkimport_decode(packed) USING utf8mb4)`", maria, "udf")
    (rss0, ctx0), (rss1, ctx1) = pg["memory"]
    print(f"PostgreSQL backend from before the timed runs to after them and one more "
          f"decode of every value: private resident memory (RssAnon) {rss0 / 1024:.1f} -> {rss1 / 1024:.1f} MiB, memory contexts "
          f"{ctx0 / 1024:.0f} -> {ctx1 / 1024:.0f} KiB")


if __name__ == "__main__":
    main()
