#!/usr/bin/python3
"""test_mariadb.py - the MariaDB functions held to the library's table of
cases and to the command-line host, through MySQLdb on the private server
that run_tests.sh started (the functions already installed in DATABASE):

- every case of tests/fixtures/cases.json through zelk_decode (its text, or
  NULL and a warning naming its reason) and zelk_decode_or_error (the error
  and the reason), each value sent as a parameter, as an application does;
- zelk_explain against `zelkimport explain --json`, field for field;
- 20,000 generated values: their decode against `zelkimport decode`, and
  their texts' encode at the default level and at 9 byte for byte against
  `zelkimport encode`;
- 64 connections decoding one table at once, each result equal to the one
  connection's, and the server still up;
- KILL (max_statement_time) stopping a long encode between its pieces;
- install.sql and uninstall.sql as a user runs them.

usage: test_mariadb.py --socket PATH --database NAME --zelkimport PATH
                       --install FILE --uninstall FILE
"""
import argparse
import hashlib
import json
import os
import subprocess
import sys
import threading
import time
import unittest

import MySQLdb

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(ROOT, "sql", "common"))
from make_bulk import bulk_rows  # noqa: E402

ARGS = None
WRONG_VALUE = 1292  # the errors' and warnings' code (SQLSTATE 22007)


def connect(database=None):
    # Each statement its own transaction, as the mariadb client runs them:
    # an open one would hold its functions' locks against uninstall.sql.
    return MySQLdb.connect(unix_socket=ARGS.socket, user="root",
                           database=database or ARGS.database, charset="utf8mb4",
                           use_unicode=True, autocommit=True)


def cases():
    with open(os.path.join(ROOT, "tests", "fixtures", "cases.json"), encoding="utf-8") as f:
        return json.load(f)["cases"]


def client(database, script):
    """Runs an SQL file with the mariadb client, as a user installs."""
    with open(script, "rb") as f:
        subprocess.run(["mariadb", "--no-defaults", f"--socket={ARGS.socket}", "--user=root",
                        database], stdin=f, check=True)


class Cases(unittest.TestCase):
    """The library's table through both decode functions."""

    def test_decode(self):
        conn = connect()
        cur = conn.cursor()
        for case in cases():
            with self.subTest(case=case["what"]):
                cur.execute("SELECT zelk_decode(%s)", (case["packed"],))
                got = cur.fetchone()[0]
                # The statement's own count: SHOW WARNINGS after a statement
                # without any would still show those of the one before.
                warnings = conn.show_warnings() if conn.warning_count() else ()
                if case["reason"] is None:
                    self.assertEqual(got, case["text"])
                    self.assertEqual(warnings, ())
                else:
                    self.assertIsNone(got)
                    self.assertEqual(len(warnings), 1)
                    level, code, message = warnings[0]
                    self.assertEqual((level, code), ("Warning", WRONG_VALUE))
                    self.assertIn(f"({case['reason']})", message)
        conn.close()

    def test_each_character_set(self):
        """Each case stored in an ascii, latin1, utf8mb3, utf8mb4 and binary
        column wherever the column can hold it: the case's own answer,
        except a latin1 value's bytes beyond ASCII, which are no UTF-8.
        (MariaDB's latin1 is Windows' code page 1252.)"""
        columns = {"a": ("ascii", "ascii"), "l": ("latin1", "cp1252"),
                   "u3": ("utf8mb3", None), "u4": ("utf8mb4", "utf-8"), "b": ("binary", "utf-8")}

        def holds(column, value):
            charset, codec = columns[column]
            if charset == "utf8mb3":
                return all(ord(c) <= 0xFFFF for c in value)
            try:
                value.encode(codec)
                return True
            except UnicodeEncodeError:
                return False
        table = cases()
        conn = connect()
        cur = conn.cursor()
        cur.execute("CREATE TABLE charsets (id INT PRIMARY KEY, " + ", ".join(
            f"{c} VARBINARY(4000)" if charset == "binary" else
            f"{c} VARCHAR(2000) CHARACTER SET {charset}"
            for c, (charset, _) in columns.items()) + ")")
        try:
            for i, case in enumerate(table):
                packed = case["packed"]
                values = [packed if holds(c, packed) else None for c in columns]
                values[-1] = packed.encode("utf-8")
                cur.execute(f"INSERT INTO charsets VALUES (%s{', %s' * len(columns)})",
                            [i] + values)
            decoded = ", ".join(f"zelk_decode({c})" for c in columns)
            for i, case in enumerate(table):
                with self.subTest(case=case["what"]):
                    cur.execute(f"SELECT {decoded} FROM charsets WHERE id = %s", (i,))
                    got = dict(zip(columns, cur.fetchone()))
                    messages = [m for _, _, m in conn.show_warnings()] if conn.warning_count() else []
                    want, reasons = {}, []
                    for c in columns:
                        if not holds(c, case["packed"]):
                            want[c] = None
                        elif c == "l" and not case["packed"].isascii():
                            # What this expects of such a value.
                            self.assertRaises(UnicodeDecodeError,
                                              case["packed"].encode("cp1252").decode, "utf-8")
                            want[c] = None
                            reasons.append("not valid UTF-8")
                        else:
                            want[c] = case["text"]
                            if case["reason"] is not None:
                                reasons.append(f"({case['reason']})")
                    self.assertEqual(got, want)
                    self.assertEqual(len(messages), len(reasons))
                    for message, reason in zip(messages, reasons):
                        self.assertIn(reason, message)
        finally:
            cur.execute("DROP TABLE charsets")
            conn.close()

    def test_decode_or_error(self):
        conn = connect()
        cur = conn.cursor()
        for case in cases():
            with self.subTest(case=case["what"]):
                if case["reason"] is None:
                    cur.execute("SELECT zelk_decode_or_error(%s)", (case["packed"],))
                    self.assertEqual(cur.fetchone()[0], case["text"])
                    continue
                with self.assertRaises(MySQLdb.Error) as caught:
                    cur.execute("SELECT zelk_decode_or_error(%s)", (case["packed"],))
                code, message = caught.exception.args
                self.assertEqual(code, WRONG_VALUE)
                self.assertTrue(message.startswith("zelk_decode_or_error: "), message)
                self.assertIn(f"({case['reason']})", message)
        conn.close()


class Explain(unittest.TestCase):
    """zelk_explain gives what zelkimport explain --json gives, for every
    value of the table and a few more."""

    def test_same_as_host(self):
        values = [c["packed"] for c in cases()]
        values += ["4B6448624866+0-0+49A+127", "03" + "00" * 3 + "01", "zz", "4B 64 48 62"]
        p = subprocess.run([ARGS.zelkimport, "explain", "--json", "--"] + values,
                           stdout=subprocess.PIPE, check=False)
        host = [json.loads(line) for line in p.stdout.decode("utf-8").splitlines()]
        self.assertEqual(len(host), len(values))
        conn = connect()
        cur = conn.cursor()
        for i, (value, want) in enumerate(zip(values, host)):
            with self.subTest(value=value[:40]):
                self.assertEqual(want.pop("record"), i + 1)
                cur.execute("SELECT zelk_explain(%s)", (value,))
                self.assertEqual(json.loads(cur.fetchone()[0]), want)
        conn.close()

    def test_refusal_named(self):
        """A text that utf8mb4 cannot hold (an unpaired surrogate), which the
        host writes with U+FFFD, is explained as zelk_decode refuses it; its
        sizes are the host's."""
        lone = "63B8010000DA00D9"
        p = subprocess.run([ARGS.zelkimport, "explain", "--json", "--", lone],
                           stdout=subprocess.PIPE, check=True)
        host = json.loads(p.stdout)
        conn = connect()
        cur = conn.cursor()
        cur.execute("SELECT zelk_explain(%s)", (lone,))
        got = json.loads(cur.fetchone()[0])
        conn.close()
        self.assertNotEqual(host["verdict"], "failed")
        self.assertEqual((got["verdict"], got["reason"], got["refused_at"]),
                         ("failed", "unpaired surrogate", 0))
        sizes = ("packed_units", "packed_bytes", "capacity", "inflated_bytes", "stream_bytes",
                 "text_units")
        self.assertEqual({k: got[k] for k in sizes}, {k: host[k] for k in sizes})


def host_lines(args, lines):
    p = subprocess.run([ARGS.zelkimport] + args, input="".join(l + "\n" for l in lines).encode(),
                       stdout=subprocess.PIPE, check=True)
    return p.stdout.decode("utf-8").splitlines()


class Bulk(unittest.TestCase):
    """Values of mixed size, as the command-line host decodes and encodes
    them, compared in the server as bytes (no collation folds them)."""

    def test_same_as_host(self):
        rows = bulk_rows(ARGS.zelkimport, 20_000)
        packed6 = host_lines(["encode"], [text for _, text, _ in rows])
        conn = connect()
        cur = conn.cursor()
        cur.execute("CREATE TABLE bulk (id INT PRIMARY KEY, packed LONGTEXT CHARACTER SET ascii, "
                    "expected LONGTEXT CHARACTER SET utf8mb4, packed6 LONGTEXT CHARACTER SET ascii, "
                    "packed9 LONGTEXT CHARACTER SET ascii)")
        try:
            cur.executemany("INSERT INTO bulk VALUES (%s, %s, %s, %s, %s)",
                            [(i, p, t, p6, p9) for i, ((p, t, p9), p6)
                             in enumerate(zip(rows, packed6))])
            conn.commit()
            cur.execute(
                "SELECT COUNT(*), "
                "SUM(NOT CAST(zelk_decode(packed) AS BINARY) <=> CAST(expected AS BINARY)), "
                "SUM(NOT CAST(zelk_encode(expected) AS BINARY) <=> CAST(packed6 AS BINARY)), "
                "SUM(NOT CAST(zelk_encode_level(expected, 9) AS BINARY) <=> CAST(packed9 AS BINARY)) "
                "FROM bulk")
            self.assertEqual(tuple(int(v) for v in cur.fetchone()), (len(rows), 0, 0, 0))
        finally:
            cur.execute("DROP TABLE bulk")
            conn.close()


class Concurrent(unittest.TestCase):
    """64 connections at once decode, explain and encode the same table;
    each gets what one connection alone gets."""

    CONNECTIONS = 64

    def test_many_connections(self):
        rows = bulk_rows(ARGS.zelkimport, 2_000)
        bad = ["4B64486248660000049A0128", "zz", "", "63B8010000DA00D9"]
        values = [p for p, _, _ in rows] + bad * 50 + [None] * 10
        conn = connect()
        cur = conn.cursor()
        cur.execute("CREATE TABLE shared (id INT PRIMARY KEY, packed LONGTEXT CHARACTER SET ascii)")
        try:
            cur.executemany("INSERT INTO shared VALUES (%s, %s)", list(enumerate(values)))
            conn.commit()
            query = ("SELECT id, zelk_decode(packed), zelk_explain(packed), "
                     "zelk_encode(zelk_decode(packed)) FROM shared ORDER BY id")

            def digest(c):
                cc = c.cursor()
                cc.execute(query)
                result = cc.fetchall()
                warnings = c.warning_count()
                cc.close()
                return hashlib.sha256(repr(result).encode()).hexdigest(), len(result), warnings

            alone = digest(conn)
            self.assertEqual(alone[1], len(values))
            self.assertGreater(alone[2], 0)
            results = [None] * self.CONNECTIONS
            start = threading.Barrier(self.CONNECTIONS)

            def worker(i):
                try:
                    c = connect()
                    start.wait()
                    results[i] = digest(c)
                    c.close()
                except Exception as e:  # kept as this connection's result
                    results[i] = repr(e)

            threads = [threading.Thread(target=worker, args=(i,)) for i in range(self.CONNECTIONS)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            self.assertEqual(results, [alone] * self.CONNECTIONS)
            cur.execute("SELECT 1")
            self.assertEqual(cur.fetchone(), (1,))
        finally:
            cur.execute("DROP TABLE shared")
            conn.close()


class Stop(unittest.TestCase):
    """The statement's time limit stops a long encode between its pieces,
    and the connection goes on working."""

    def test_max_statement_time(self):
        conn = connect()
        cur = conn.cursor()
        encode = "SELECT LENGTH(zelk_encode_level(REPEAT('x', 100000000), 9))"
        started = time.monotonic()
        cur.execute(encode)
        whole = time.monotonic() - started
        self.assertGreater(cur.fetchone()[0], 0)
        cur.execute("SET max_statement_time = 0.05")
        started = time.monotonic()
        with self.assertRaises(MySQLdb.Error) as caught:
            cur.execute(encode)
        stopped = time.monotonic() - started
        self.assertEqual(caught.exception.args[0], 1969)  # ER_STATEMENT_TIMEOUT
        # The work after the limit is a piece's, not the rest of the value's.
        self.assertLess(stopped, whole / 2, f"stopped after {stopped:.2f} s of {whole:.2f} s")
        cur.execute("SET max_statement_time = 0")
        cur.execute("SELECT zelk_decode('4B64486248660000049A0127')")
        self.assertEqual(cur.fetchone(), ("abc",))
        conn.close()


class Install(unittest.TestCase):
    """install.sql into a new database, twice; uninstall.sql takes every
    function out; installed again, the functions are back."""

    def routines(self, cur, database):
        cur.execute("SELECT ROUTINE_NAME FROM information_schema.ROUTINES "
                    "WHERE ROUTINE_SCHEMA = %s ORDER BY 1", (database,))
        names = [r[0] for r in cur.fetchall()]
        cur.execute("SELECT name FROM mysql.func WHERE name LIKE 'zelkimport%%' ORDER BY 1")
        return names, [r[0] for r in cur.fetchall()]

    def test_install_uninstall(self):
        conn = connect()
        cur = conn.cursor()
        cur.execute("CREATE DATABASE zelk_install CHARACTER SET latin1")
        try:
            client("zelk_install", ARGS.install)
            client("zelk_install", ARGS.install)
            wrappers = ["zelk_decode", "zelk_decode_or_error", "zelk_encode",
                        "zelk_encode_level", "zelk_explain", "zelk_version"]
            udfs = ["zelkimport_decode", "zelkimport_decode_or_error", "zelkimport_encode",
                    "zelkimport_explain", "zelkimport_version"]
            self.assertEqual(self.routines(cur, "zelk_install"), (wrappers, udfs))
            cur.execute("SELECT zelk_install.zelk_decode('4B64486248660000049A0127')")
            self.assertEqual(cur.fetchone(), ("abc",))
            client("zelk_install", ARGS.uninstall)
            self.assertEqual(self.routines(cur, "zelk_install"), ([], []))
            with self.assertRaises(MySQLdb.Error):
                cur.execute("SELECT zelkimport_decode('4B64486248660000049A0127')")
        finally:
            # The UDFs back for the other tests, which this database's
            # functions were installed beside.
            client(ARGS.database, ARGS.install)
            cur.execute("DROP DATABASE zelk_install")
            conn.close()
        conn = connect()
        cur = conn.cursor()
        cur.execute("SELECT zelk_decode('4B64486248660000049A0127')")
        self.assertEqual(cur.fetchone(), ("abc",))
        conn.close()


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    for name in ("--socket", "--database", "--zelkimport", "--install", "--uninstall"):
        ap.add_argument(name, required=True)
    ARGS, rest = ap.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
