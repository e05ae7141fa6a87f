#!/usr/bin/python3
"""test_sqlite.py - the zelkimport SQLite extension through the sqlite3 shell
(.load) and through Python's sqlite3 module, one table of cases for both.

Run it with a Python whose sqlite3 module may load extensions (Debian's
/usr/bin/python3 can; some builds of Python cannot).

usage: test_sqlite.py --extension PATH/zelkimport.so --zelkimport PATH [--sqlite3 SHELL]
"""
import argparse
import json
import os
import sqlite3
import subprocess
import sys
import tempfile
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "common"))
from make_bulk import bulk_rows  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tests", "support"))
from proc_status import proc_status  # noqa: E402

ARGS = None


class Error(str):
    """An expected error: the message must contain this text."""


ABC = "4B64486248660000049A0127"
NON_ASCII = "73672862F8C3709F21954187418141CCCFA75481C1F606C33D004C69067E"
LONE_HIGH = "63B8010000DA00D9"          # U+D800 alone
LONE_LOW_INSIDE = "4B6460B893C4000005A401A0"  # a, U+DC00, b
ALTERED = "4B64486248660000049A0128"
NOT_PACKED = "zelk_decode_or_error: not a valid packed text"
SURROGATE = "zelk_decode_or_error: unpaired surrogate"
CUT = "4B6448624866"                # abc's stream, cut after six packed bytes
DAMAGED = "4B64-86248660000049A0127"  # a sign where two digits were
BAD_LEVEL = "zelk_encode: level must be an integer from 0 to 9"
A_RUN = "replace(hex(zeroblob(50000)), '00', 'a')"
MIXED = "replace(hex(zeroblob(2000)), '00', '数据 import Привет 🚀 ')"

# (setup statements, expression, expected value or Error)
CASES = [
    ("", f"zelk_decode('{ABC}')", "abc"),
    ("", f"zelk_decode(lower('{ABC}'))", "abc"),
    ("", "zelk_decode('030000000001')", ""),
    ("", "zelk_decode('010600F9FF610062006300049A0127')", "abc"),
    ("", f"zelk_decode('{ABC}00FF')", "abc"),
    ("", f"zelk_decode('{ABC}\u3000')", "abc"),
    ("", f"zelk_decode('{NON_ASCII}')", "Grüße, 世界 😀"),
    ("", f"zelk_decode(CAST('{ABC}' AS BLOB))", "abc"),
    # Failures give NULL: bad checksum, none at all, not hex, empty, lone
    # surrogates, bytes that are not UTF-8, a NUL inside, a number, NULL.
    ("", f"zelk_decode('{ALTERED}')", None),
    ("", "zelk_decode('4B64486248660000')", None),
    ("", "zelk_decode('zz')", None),
    ("", "zelk_decode('')", None),
    ("", f"zelk_decode('{LONE_HIGH}')", None),
    ("", f"zelk_decode('{LONE_LOW_INSIDE}')", None),
    ("", "zelk_decode(X'34FF42')", None),
    ("", f"zelk_decode(CAST('{ABC}' AS BLOB) || X'00')", None),
    ("", "zelk_decode(123)", None),
    ("", "zelk_decode(NULL)", None),
    # The error variant: the reason instead of NULL; NULL still gives NULL.
    ("", f"zelk_decode_or_error('{ABC}')", "abc"),
    ("", f"zelk_decode_or_error('{ALTERED}')", Error(NOT_PACKED + " (checksum mismatch)")),
    ("", f"zelk_decode_or_error('{CUT}')", Error(NOT_PACKED + " (cut short)")),
    ("", f"zelk_decode_or_error('{DAMAGED}')", Error(NOT_PACKED + " (damaged stream)")),
    ("", "zelk_decode_or_error('')", Error(NOT_PACKED + " (empty)")),
    ("", "zelk_decode_or_error(X'')", Error(NOT_PACKED + " (empty)")),
    ("", f"zelk_decode_or_error('{LONE_HIGH}')", Error(SURROGATE)),
    ("", "zelk_decode_or_error(NULL)", None),
    # The explanation: JSON text with the fields every front end gives.
    ("", f"json_extract(zelk_explain('{ABC}'), '$.verdict')", "valid"),
    ("", f"json_extract(zelk_explain('{ABC}'), '$.text_units')", 3),
    ("", f"json_extract(zelk_explain('{ABC}00FF'), '$.warnings[0].reason')",
     "bytes after the stream's end"),
    ("", f"json_extract(zelk_explain('{ALTERED}'), '$.reason')", "checksum mismatch"),
    ("", f"json_extract(zelk_explain('{DAMAGED}'), '$.detail')", "invalid distance too far back"),
    ("", "json_extract(zelk_explain(X'FF'), '$.reason')", "not valid UTF-8"),
    ("", "json_extract(zelk_explain(CAST('a' AS BLOB) || X'00'), '$.reason')", "holds U+0000"),
    ("", "zelk_explain(NULL)", None),
    # The command-line encode's packed text; levels; NULLs; a NUL in the text.
    ("", "zelk_encode('abc')", ABC),
    ("", "zelk_encode('abc', 0)", "010600F9FF610062006300049A0127"),
    ("", "zelk_encode('Grüße, 世界 😀', 6)", NON_ASCII),
    ("", "zelk_encode('abc', 10)", Error(BAD_LEVEL)),
    ("", "zelk_encode('abc', -1)", Error(BAD_LEVEL)),
    ("", "zelk_encode('abc', 1.5)", Error(BAD_LEVEL)),
    ("", "zelk_encode('abc', 'x')", Error(BAD_LEVEL)),
    ("", "zelk_encode(NULL)", None),
    ("", "zelk_encode('abc', NULL)", None),
    ("", "zelk_encode('a' || char(0) || 'b')", Error("U+0000")),
    ("", "zelk_encode(X'FF')", Error("not valid UTF-8")),
    # Round trips at every level, through the packer's fallbacks for a text
    # that compresses too well.
    ("", "(WITH t(v) AS (VALUES (''), ('abc'), ('Grüße, 世界 😀 Ωμέγα'), "
         f"({A_RUN}), ({MIXED})), "
         "l(n) AS (VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9)) "
         "SELECT count(*) FROM t, l WHERE zelk_decode(zelk_encode(v, n)) IS NOT v)", 0),
    # Deterministic and innocuous: allowed in an index and a generated column.
    (f"CREATE TABLE t(p TEXT, d TEXT GENERATED ALWAYS AS (zelk_decode(p)));"
     f"CREATE INDEX t_d ON t(zelk_decode(p)); INSERT INTO t(p) VALUES ('{ABC}');",
     "(SELECT d || ',' || p FROM t WHERE zelk_decode(p) = 'abc')", f"abc,{ABC}"),
]


def run_module(setup, expr):
    conn = sqlite3.connect(":memory:")
    try:
        conn.enable_load_extension(True)
        conn.load_extension(ARGS.extension)
        conn.enable_load_extension(False)
        if setup:
            conn.executescript(setup)
        return conn.execute(f"SELECT {expr}").fetchone()[0]
    except sqlite3.Error as e:
        return Error(str(e))
    finally:
        conn.close()


def run_shell(setup, expr):
    script = f".load {ARGS.extension}\n{setup}\nSELECT {expr} AS v;\n"
    p = subprocess.run([ARGS.sqlite3, "-bail", "-json", ":memory:"], input=script.encode(),
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if p.returncode != 0:
        return Error(p.stderr.decode("utf-8", "replace").strip())
    return json.loads(p.stdout)[0]["v"]


class Cases(unittest.TestCase):
    def check(self, run):
        for setup, expr, expected in CASES:
            with self.subTest(expr=expr[:80]):
                got = run(setup, expr)
                if isinstance(expected, Error):
                    self.assertIsInstance(got, Error)
                    self.assertIn(expected, got)
                else:
                    self.assertNotIsInstance(got, Error)
                    self.assertEqual(got, expected)

    def test_module(self):
        self.check(run_module)

    def test_shell(self):
        self.check(run_shell)


class Bulk(unittest.TestCase):
    """Values of mixed size, as the command-line host decodes and encodes
    them, in a database file that the module fills and both then query."""

    def test_same_as_host(self):
        rows = bulk_rows(ARGS.zelkimport, 20_000)
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "bulk.db")
            conn = sqlite3.connect(path)
            conn.execute("CREATE TABLE bulk (packed TEXT, expected TEXT, packed9 TEXT)")
            conn.executemany("INSERT INTO bulk VALUES (?, ?, ?)", rows)
            conn.commit()
            conn.enable_load_extension(True)
            conn.load_extension(ARGS.extension)
            query = ("SELECT count(*), "
                     "count(*) FILTER (WHERE zelk_decode(packed) IS NOT expected), "
                     "count(*) FILTER (WHERE zelk_encode(expected, 9) IS NOT packed9) FROM bulk")
            self.assertEqual(conn.execute(query).fetchone(), (len(rows), 0, 0))
            conn.close()
            p = subprocess.run([ARGS.sqlite3, "-bail", "-list", path],
                               input=f".load {ARGS.extension}\n{query};\n".encode(),
                               stdout=subprocess.PIPE, check=True)
            self.assertEqual(p.stdout.decode().strip(), f"{len(rows)}|0|0")


class Explain(unittest.TestCase):
    """zelk_explain gives what zelkimport explain --json gives, field for
    field, for every kind of value."""

    def test_same_as_host(self):
        # A lone surrogate is the one value the two decode differently (the
        # tool writes U+FFFD and warns, zelk_decode gives NULL): each one's
        # explain says what its own decode does (test_names_what_decode_refuses).
        values = [ABC, ABC + "DEADBEEF", NON_ASCII, ALTERED, CUT, DAMAGED, "zz",
                  "4B6448624866+0-0+49A+127", "03" + "00" * 3 + "01"]
        p = subprocess.run([ARGS.zelkimport, "explain", "--json", "--"] + values,
                           stdout=subprocess.PIPE, check=False)
        host = [json.loads(line) for line in p.stdout.decode().splitlines()]
        self.assertEqual(len(host), len(values))
        conn = sqlite3.connect(":memory:")
        conn.enable_load_extension(True)
        conn.load_extension(ARGS.extension)
        for value, want in zip(values, host):
            with self.subTest(value=value):
                self.assertEqual(want.pop("record"), values.index(value) + 1)
                got = json.loads(conn.execute("SELECT zelk_explain(?)", (value,)).fetchone()[0])
                self.assertEqual(got, want)
        conn.close()

    def test_names_what_decode_refuses(self):
        conn = sqlite3.connect(":memory:")
        conn.enable_load_extension(True)
        conn.load_extension(ARGS.extension)
        decoded, explained = conn.execute("SELECT zelk_decode(?), zelk_explain(?)",
                                          (LONE_HIGH, LONE_HIGH)).fetchone()
        conn.close()
        explained = json.loads(explained)
        self.assertIsNone(decoded)
        self.assertEqual((explained["verdict"], explained["reason"], explained["refused_at"]),
                         ("failed", "unpaired surrogate", 0))
        self.assertEqual(explained["text_units"], 1)
        # The tool writes U+FFFD and warns; its explain warns of the same.
        p = subprocess.run([ARGS.zelkimport, "explain", "--json", "--", LONE_HIGH],
                           stdout=subprocess.PIPE, check=True)
        host = json.loads(p.stdout)
        self.assertEqual(host["verdict"], "warning")
        self.assertEqual(host["warnings"], [{"reason": "unpaired surrogate", "units": 1,
                                             "at_unit": 0}])


class Cancel(unittest.TestCase):
    """sqlite3_interrupt stops the diagnosis of a value that inflates far past
    its capacity (milliseconds of counting) instead of letting it run out.
    The interrupt comes from a function of the same row, just before the
    call, so it is pending when the diagnosis starts, and only a check inside
    the call can fail the row there: a call that ran to its end gives its
    row first."""

    def test_interrupt_stops_the_diagnosis(self):
        conn = sqlite3.connect(":memory:")
        conn.enable_load_extension(True)
        conn.load_extension(ARGS.extension)

        def interrupting(value):
            conn.interrupt()
            return value

        conn.create_function("interrupting", 1, interrupting)
        # What the library's encoder never writes: a stream of 6 MB from a
        # few KB of packed text.
        far_past = zlib.compress(("a" * 3_000_000).encode("utf-16-le"), 9)[2:].hex()
        for function, whole in [
                ("zelk_explain", lambda v: json.loads(v)["reason"] == "past the capacity"),
                ("zelk_decode_or_error", None)]:
            with self.subTest(function=function):
                sql = f"SELECT {function}(?)"
                if whole is not None:
                    self.assertTrue(whole(conn.execute(sql, (far_past,)).fetchone()[0]))
                else:
                    with self.assertRaisesRegex(sqlite3.OperationalError, "past the capacity"):
                        conn.execute(sql, (far_past,))
                with self.assertRaisesRegex(sqlite3.OperationalError, "^interrupted$"):
                    conn.execute(f"SELECT {function}(interrupting(?))", (far_past,))
                # Nothing of the stopped call is left to trouble the next.
                self.assertEqual(conn.execute(f"SELECT {function}(?) IS NOT NULL",
                                              (ABC,)).fetchone(), (1,))
        conn.close()


class Memory(unittest.TestCase):
    """A million decodes (and some encodes) leave the process's memory where
    it was: the library's block left behind would add 32 MB or more."""

    def test_million_calls_flat(self):
        conn = sqlite3.connect(":memory:")
        conn.enable_load_extension(True)
        conn.load_extension(ARGS.extension)
        conn.execute("CREATE TABLE calls (p TEXT)")
        conn.executemany("INSERT INTO calls VALUES (?)",
                         [(ABC,), (ALTERED,), (LONE_HIGH,), (NON_ASCII,)])
        rows = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        decode = rows + "SELECT count(zelk_decode(p)) FROM n, calls"
        encode = rows + "SELECT count(zelk_encode(p)) FROM n, calls"
        conn.execute(decode, (25_000,)).fetchone()
        conn.execute(encode, (250,)).fetchone()
        before = proc_status("RssAnon")
        self.assertEqual(conn.execute(decode, (250_000,)).fetchone(), (500_000,))
        self.assertEqual(conn.execute(encode, (2_500,)).fetchone(), (10_000,))
        grown = proc_status("RssAnon") - before
        conn.close()
        self.assertLess(grown, 4096, f"RSS grew by {grown} KiB over a million calls")


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--extension", required=True)
    ap.add_argument("--zelkimport", required=True)
    ap.add_argument("--sqlite3", default="sqlite3")
    ARGS, rest = ap.parse_known_args()
    ARGS.extension = os.path.abspath(ARGS.extension)
    if not hasattr(sqlite3.Connection, "enable_load_extension"):
        sys.exit(f"{sys.executable}: this Python's sqlite3 cannot load extensions")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
