#!/usr/bin/env python3
"""cli_test.py - runs the built zelkimport binary and checks what it writes.

usage: cli_test.py --exe ZELKIMPORT --case NAME [--emulator WORD...]
       cli_test.py --list

Packed texts are made and checked here with Python's own zlib, independently
of the tool's encoder, so a fault shared by encode and decode cannot hide.
Exit status 77 means the case does not apply to this build (CTest: skipped).
"""
import argparse
import json
import os
import random
import subprocess
import sys
import tempfile
import zlib

SKIP = 77

EXE = []            # the command that runs zelkimport, emulator included
ON_WINDOWS = False  # the binary is a Windows build (run under an emulator)
EMULATED = False    # the binary runs under an emulator (wine, qemu-user)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "support"))
from soft_check import FAILURES, check  # noqa: E402


def run(args, stdin=b""):
    """Runs zelkimport; returns (exit status, stdout bytes, stderr text).
    Output goes to files, not pipes: an emulator may leave a helper process
    behind that holds inherited pipes open long after the tool has ended."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        p = subprocess.run(EXE + list(args), input=stdin, stdout=out, stderr=err,
                           timeout=600)
        out.seek(0)
        err.seek(0)
        return p.returncode, out.read(), err.read().decode("utf-8", "replace")


def utf16_units(text):
    """The UTF-16LE bytes of a str that may hold lone surrogates."""
    return text.encode("utf-16-le", "surrogatepass")


def pack(text, level=6):
    """Packed text by the definition: zlib stream, two header bytes dropped."""
    return zlib.compress(utf16_units(text), level)[2:].hex().upper()


def unpack(packed):
    """What a valid packed text (plain digits) inflates to, or None when the
    decoder must refuse it: a bad stream, or more than 10 x (n + 2) bytes."""
    try:
        data = bytes.fromhex(packed)
    except ValueError:
        return None
    limit = 10 * (len(data) + 2)
    d = zlib.decompressobj()
    try:
        raw = d.decompress(b"\x78\x9c" + data, limit + 1)
    except zlib.error:
        return None
    if len(raw) > limit or not d.eof:
        return None
    return raw.decode("utf-16-le", "surrogatepass")


def lines(data):
    """Output lines, each LF taken off (an empty last piece is no line)."""
    text = data.decode("utf-8")
    parts = text.split("\n")
    check(parts[-1] == "", f"output does not end with a line end: {text[-40:]!r}")
    return parts[:-1]


def prose(units, seed=7):
    rng = random.Random(seed)
    words = ("the import of values and fields from a table " * 3).split() + \
        "café naïve déjà Ångström 数据 导入 東京 日本語 データ 값 😀 🚀".split()
    out = []
    size = 0
    while size < units:
        w = rng.choice(words)
        out.append(w)
        size += len(w) + 1
    return " ".join(out)


def write_temp(data):
    f = tempfile.NamedTemporaryFile(delete=False, suffix=".txt")
    f.write(data)
    f.close()
    return f.name


ROUND_TRIP_TEXTS = [
    ("ascii", "Hello, world! 0123456789"),
    ("accented Latin", "Ça déjà vu: naïve façade, Ångström, straße, ÿ"),
    ("CJK", "数据导入字段名称 東京 日本語のテキスト 한국어"),
    ("emoji", "📦🚀 ok ✨😀 family 👨‍👩‍👧"),
    ("long prose", prose(150_000)),  # a line far longer than one read
    ("long run of one character", "a" * 100_000),
    ("long run of a CJK character", "字" * 40_000),
    ("empty", ""),
]


def case_round_trip():
    texts = [t for _, t in ROUND_TRIP_TEXTS]
    source = ("\n".join(texts) + "\n").encode("utf-8")
    for level in ("0", "1", "6", "9"):
        status, out, err = run(["encode", "--level", level], source)
        check(status == 0, f"encode --level {level}: status {status}: {err}")
        packed = lines(out)
        if not check(len(packed) == len(texts), f"encode --level {level}: {len(packed)} lines"):
            continue
        for (name, text), p in zip(ROUND_TRIP_TEXTS, packed):
            check(p == p.upper() and all(c in "0123456789ABCDEF" for c in p),
                  f"level {level}, {name}: not upper-case hex digits")
            check(unpack(p) == text,
                  f"level {level}, {name}: what encode wrote does not inflate to the "
                  f"text within the decoder's capacity")
        status, out, err = run(["decode", "--jobs", "2"], out)
        check(status == 0, f"decode of level {level}: status {status}: {err}")
        decoded = lines(out)
        for (name, text), got in zip(ROUND_TRIP_TEXTS, decoded + [None] * len(texts)):
            check(got == text, f"level {level}, {name}: decodes to {str(got)[:40]!r}")

    # Packed text made here, not by the tool, decodes to the same texts; the
    # runs compress past the capacity and must fail, aligned, as values do.
    made = [pack(t) for t in texts]
    expect = [t if unpack(p) is not None else "" for t, p in zip(texts, made)]
    check(expect[5] == "" and expect[6] == "",
          "the runs of one character no longer overflow the capacity; the fallback "
          "checks below prove nothing")
    status, out, err = run(["decode"], ("\n".join(made) + "\n").encode())
    check(lines(out) == expect, "decode of Python-made packed texts differs")
    check(status == 1 and "line 6: not a valid packed text" in err and
          "line 7: not a valid packed text" in err, f"runs not reported: {status} {err}")

    # Short texts as arguments give the same as lines of input.
    short = [t for t in texts if len(t) < 200]
    status, out_args, err = run(["encode", "--"] + short)
    _, out_lines, _ = run(["encode"], ("\n".join(short) + "\n").encode("utf-8"))
    check(status == 0 and out_args == out_lines, "encode of arguments differs from lines")
    status, out, err = run(["decode"] + lines(out_args))
    check(status == 0 and lines(out) == short, f"decode of arguments: {status} {err}")


def case_aligned_failures():
    good = ["first", "second", "fourth", "sixth", "seventh"]
    packed = [pack(t) for t in good]
    bad_checksum = pack("third")[:-1] + ("0" if pack("third")[-1] != "0" else "1")
    values = packed[:2] + [bad_checksum, packed[2], "zz", packed[3], packed[4]]
    source = ("\n".join(values) + "\n").encode()
    expect = ["first", "second", "", "fourth", "", "sixth", "seventh"]
    path = write_temp(source)
    try:
        for extra in (["--jobs", "1"], ["--jobs", "3"], ["--input", path]):
            stdin = b"" if "--input" in extra else source
            status, out, err = run(["decode"] + extra, stdin)
            check(lines(out) == expect, f"{extra}: lines not aligned: {lines(out)}")
            check(status == 1, f"{extra}: status {status}, not 1")
            named = [l for l in err.splitlines() if "not a valid packed text" in l]
            check(len(named) == 2 and "line 3:" in named[0] and "line 5:" in named[1],
                  f"{extra}: messages do not name lines 3 and 5: {err!r}")
        status, out, err = run(["decode", "--json"], source)
        check(lines(out) == ['"first"', '"second"', "null", '"fourth"', "null", '"sixth"',
                             '"seventh"'], f"--json failures: {lines(out)}")
        status, out, err = run(["decode"] + values)
        check(status == 1 and lines(out) == expect and "argument 3:" in err and
              "argument 5:" in err, f"arguments: {status} {lines(out)} {err!r}")
    finally:
        os.unlink(path)


ABC = pack("abc")
EMPTY = "030000000001"  # the empty text
LINE_FORMS = [
    # (what, input, expected lines, status, fragment of stderr)
    ("CRLF line ends", f"{ABC}\r\n{pack('x y')}\r\n".encode(), ["abc", "x y"], 0, None),
    ("byte-order mark, no last line end", f"\ufeff{ABC}\n{pack('z')}".encode(),
     ["abc", "z"], 0, None),
    ("byte-order mark and CRLF", f"\ufeff{ABC}\r\n".encode(), ["abc"], 0, None),
    ("invalid UTF-8 byte", b"\xff" + ABC.encode() + b"\n" + ABC.encode() + b"\n",
     ["", "abc"], 1, "line 1: not valid UTF-8"),
    ("overlong UTF-8", ABC.encode() + b"\n\xc1\x81" + ABC.encode() + b"\n", ["abc", ""], 1,
     "line 2: not valid UTF-8"),
    ("UTF-8 of a surrogate", ABC.encode() + b"\n\xed\xa0\x80\n", ["abc", ""], 1,
     "line 2: not valid UTF-8"),
    ("cut-off UTF-8 at the end", ABC.encode() + b"\n41\xe6\x95", ["abc", ""], 1,
     "line 2: not valid UTF-8"),
    ("an empty line", f"{ABC}\n\n{ABC}\n".encode(), ["abc", "", "abc"], 1,
     "line 2: not a valid packed text"),
    ("a NUL byte", ABC.encode() + b"\x00\n", [""], 1, "line 1: holds U+0000"),
    ("the empty text", f"{EMPTY}\n".encode(), [""], 0, None),
    # U+3000 is white space to the library: pairs skip it, and the pair after
    # it is read twice, standing in for the 00 it replaces. Read as bytes, or
    # dropped, it would break the stream.
    ("ideographic spaces", "4B6448624866\u3000\u300000049A0127\n".encode(), ["abc"], 0, None),
    ("lower-case digits", f"{ABC.lower()}\n".encode(), ["abc"], 0, None),
]


ENCODE_LINE_FORMS = [
    # (what, input, texts that the lines must pack)
    ("CRLF line ends", b"x\r\ny y\r\n", ["x", "y y"]),
    ("byte-order mark, no last line end", "\ufeffd\u00e9j\u00e0\n\u6570".encode(),
     ["d\u00e9j\u00e0", "\u6570"]),
    ("an empty line is the empty text", b"a\n\nb\n", ["a", "", "b"]),
    ("a lone CR inside a line stays", b"a\rb\n", ["a\rb"]),
]


def case_line_forms():
    for what, source, texts in ENCODE_LINE_FORMS:
        status, out, err = run(["encode"], source)
        got = [unpack(p) for p in lines(out)]
        check(status == 0 and got == texts, f"encode, {what}: {status} {got!r} {err}")
    for what, source, expect, want_status, fragment in LINE_FORMS:
        status, out, err = run(["decode", "--jobs", "1"], source)
        check(lines(out) == expect, f"{what}: {lines(out)!r}, expected {expect!r}")
        check(status == want_status, f"{what}: status {status}, expected {want_status}: {err}")
        if fragment:
            check(fragment in err, f"{what}: {fragment!r} not in {err!r}")
        else:
            check(err == "", f"{what}: unexpected message {err!r}")


JSON_TEXTS = [
    "lone high \ud800 in the middle",
    "\udc00 lone low first",
    "ends high \udbff",
    "a pair 😀 stays whole",
    "line one\nline two\r\nline three",
    'quotes " and backslash \\ and tab\t',
    "controls \x01\x1f\x7f and separators \u2028\u2029",
    "",
]


def case_json():
    values = [pack(t) for t in JSON_TEXTS]
    source = ("\n".join(values + ["bad"]) + "\n").encode()
    status, out, err = run(["decode", "--json"], source)
    got = lines(out)
    check(len(got) == len(JSON_TEXTS) + 1, f"--json: {len(got)} lines for "
          f"{len(JSON_TEXTS) + 1} values")
    for text, line in zip(JSON_TEXTS, got):
        try:
            check(json.loads(line) == text, f"--json: {line!r} is not {text!r}")
        except ValueError:
            check(False, f"--json: not JSON: {line!r}")
    check(got[-1:] == ["null"], "--json: a failed value is not null")
    check(status == 1 and "line 9: not a valid packed text" in err, f"--json: {status} {err}")
    check("surrogate" not in err, "--json warned about surrogates it kept")

    # Without --json the surrogates become U+FFFD, with a warning, and the
    # value still counts as decoded.
    status, out, err = run(["decode"], ("\n".join(values[:4]) + "\n").encode())
    expect = ["lone high \ufffd in the middle", "\ufffd lone low first", "ends high \ufffd",
              "a pair 😀 stays whole"]
    check(lines(out) == expect, f"U+FFFD: {lines(out)!r}")
    warned = [l for l in err.splitlines() if "surrogate" in l]
    check(status == 0 and len(warned) == 3 and "line 1:" in warned[0] and
          "line 3:" in warned[2], f"U+FFFD warnings: {status} {err!r}")


def generated_values(count, seed):
    """Mixed sizes and scripts, a few failures and lone surrogates."""
    rng = random.Random(seed)
    pieces = ["abc", "déjà", "数据", "😀", "\ud800", " ", "value", "\n", "Ωμέγα"]
    values = []
    for i in range(count):
        r = rng.random()
        if r < 0.02:
            values.append(rng.choice(["", "zz", "4B64486248660000049A0128"]))
            continue
        size = rng.choice((1, 3, 10, 40)) if r < 0.9 else rng.choice((100, 700))
        text = "".join(rng.choice(pieces) for _ in range(size))
        values.append(pack(text, rng.choice((0, 1, 6, 9))))
    return values


def case_jobs():
    values = generated_values(60_000, seed=11)
    source = ("\n".join(values) + "\n").encode()
    path = write_temp(source)
    try:
        for mode in ([], ["--json"]):
            results = [run(["decode", "--input", path, "--jobs", j] + mode) for j in ("1", "8")]
            (s1, o1, e1), (s8, o8, e8) = results
            check(s1 == 1 and s8 == 1, f"{mode}: status {s1} and {s8}, expected 1")
            check(o1 == o8, f"{mode}: --jobs 1 and --jobs 8 wrote different output")
            check(e1 == e8, f"{mode}: --jobs 1 and --jobs 8 wrote different messages")
            if mode:
                got = lines(o8)
                check(len(got) == len(values), f"--json: {len(got)} lines for {len(values)}")
                wrong = [i + 1 for i, (v, g) in enumerate(zip(values, got))
                         if json.loads(g) != (unpack(v) if v else None)]
                check(not wrong, f"--json --jobs 8: wrong values on lines {wrong[:10]}")
    finally:
        os.unlink(path)


FALLBACK_TEXTS = [
    ("run of one ASCII character", "a" * 100_000),
    ("run of two characters", "ab" * 50_000),
    ("run of a CJK character", "字" * 30_000),
    ("run of an emoji", "😀" * 20_000),
    ("short run", "z" * 300),
]


def case_encode_fallback():
    source = ("\n".join(t for _, t in FALLBACK_TEXTS) + "\n").encode("utf-8")
    for level in ("1", "6", "9"):
        check(all(unpack(pack(t, int(level))) is None for _, t in FALLBACK_TEXTS[:4]),
              f"level {level}: zlib no longer overflows the capacity on these runs")
        status, out, err = run(["encode", "--level", level], source)
        packed = lines(out)
        check(status == 0 and len(packed) == len(FALLBACK_TEXTS), f"level {level}: {status} {err}")
        for (name, text), p in zip(FALLBACK_TEXTS, packed):
            check(unpack(p) == text, f"level {level}, {name}: does not fit the capacity")
        status, out, err = run(["decode"], out)
        check(status == 0 and lines(out) == [t for _, t in FALLBACK_TEXTS],
              f"level {level}: the fallback does not decode back: {err}")

    # A text holding U+0000 would come back cut short: refused, in line.
    status, out, err = run(["encode"], b"before\na\x00b\nafter\n")
    got = lines(out)
    check(status == 1 and len(got) == 3 and got[1] == "", f"U+0000: {status} {got}")
    check(unpack(got[0]) == "before" and unpack(got[2]) == "after", "U+0000: neighbours")
    check("line 2:" in err and "U+0000" in err, f"U+0000 message: {err!r}")
    status, out, err = run(["encode"], b"\xc3(\nok\r\n")
    got = lines(out)
    check(status == 1 and got[0] == "" and unpack(got[1]) == "ok" and
          "line 1: not valid UTF-8" in err, f"encode of invalid UTF-8: {status} {got} {err}")


USAGE = [
    # (arguments, status, stream, fragment)
    ([], 2, "err", "usage: zelkimport"),
    (["frobnicate"], 2, "err", "unknown command"),
    (["decode", "--bogus"], 2, "err", "unknown option --bogus"),
    (["decode", "--jobs", "0"], 2, "err", "--jobs"),
    (["decode", "--jobs", "many"], 2, "err", "--jobs"),
    (["decode", "--jobs"], 2, "err", "--jobs"),
    (["decode", "--json=yes", ABC], 2, "err", "takes no value"),
    (["encode", "--level", "10", "x"], 2, "err", "--level"),
    (["encode", "--level=-1", "x"], 2, "err", "--level"),
    (["decode", "--input", "/no/such/dir/values.txt"], 2, "err", "cannot open"),
    (["decode", "--input", "."], 2, "err", "zelkimport: cannot"),  # a directory
    (["decode", "--input", "-", ABC], 2, "err", "not both"),
    (["--help"], 0, "out", "usage: zelkimport COMMAND"),
    (["decode", "--help"], 0, "out", "usage: zelkimport decode"),
    (["encode", "-h"], 0, "out", "usage: zelkimport encode"),
    (["--version"], 0, "out", "zelkimport 1."),
    (["decode", "--jobs=3", ABC], 0, "out", "abc"),
    (["decode", "--", "--json"], 1, "err", "argument 1: not a valid packed text"),
    (["encode", "--level=0", "--", "--x"], 0, "out", pack("--x", 0)),
]


def case_usage():
    for args, want, stream, fragment in USAGE:
        status, out, err = run(args)
        text = out.decode("utf-8", "replace") if stream == "out" else err
        check(status == want, f"{args}: status {status}, expected {want}")
        check(fragment in text, f"{args}: {fragment!r} not in {text[:200]!r}")


def case_progress():
    values = [pack("v%d" % i) for i in range(5000)]
    path = write_temp(("\n".join(values) + "\n").encode())
    try:
        _, plain, err = run(["decode", "--input", path])
        check(err == "", f"progress shown though standard error is no terminal: {err[:80]!r}")
        status, out, err = run(["decode", "--progress", "--input", path])
        check(status == 0 and out == plain, "--progress changed the output")
        check("values" in err and "%" in err, f"--progress: {err[:120]!r}")
        status, out, err = run(["decode", "--progress", "--no-progress", "--input", path])
        check(err == "", f"--no-progress: {err[:80]!r}")
        if not ON_WINDOWS:
            # Standard error a terminal: shown for a regular file, not for a
            # pipe, and never with --no-progress.
            for args, stdin, shown in ((["--input", path], None, True),
                                       ([], values, False),
                                       (["--no-progress", "--input", path], None, False)):
                seen = progress_on_terminal(["decode"] + args, stdin)
                check(("values" in seen) == shown,
                      f"{args}, standard error a terminal: progress {seen[:80]!r}")
    finally:
        os.unlink(path)


def progress_on_terminal(args, stdin_values):
    """What zelkimport writes to a terminal as its standard error."""
    import pty
    main_fd, tty_fd = pty.openpty()
    stdin = subprocess.PIPE if stdin_values is not None else subprocess.DEVNULL
    p = subprocess.Popen(EXE + args, stdin=stdin, stdout=subprocess.DEVNULL, stderr=tty_fd)
    os.close(tty_fd)
    if stdin_values is not None:
        p.stdin.write(("\n".join(stdin_values) + "\n").encode())
        p.stdin.close()
    seen = b""
    while True:
        try:
            chunk = os.read(main_fd, 4096)
        except OSError:  # the terminal's other end has closed
            break
        if not chunk:
            break
        seen += chunk
    p.wait()
    os.close(main_fd)
    return seen.decode("utf-8", "replace")


def case_constant_memory():
    """Decoding 64 MB from a pipe holds far less than 64 MB."""
    if EMULATED:
        return SKIP  # the emulator's own memory would be measured
    line = (pack(prose(300, seed=3), 1) + "\n").encode()
    count = (64 << 20) // len(line)
    p = subprocess.Popen(EXE + ["decode", "--jobs", "4"], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    import threading

    def feed():
        block = line * 1000
        for _ in range(count // 1000):
            p.stdin.write(block)
        p.stdin.close()

    # The tool's own high-water mark, read while it runs. Not the rusage of
    # the child: that also counts the copy of this process it was before its
    # exec, which is large when the driver itself runs under valgrind.
    def high_water_kib():
        try:
            with open(f"/proc/{p.pid}/status") as f:
                for entry in f:
                    if entry.startswith("VmHWM:"):
                        return int(entry.split()[1])
        except OSError:
            pass
        return 0

    writer = threading.Thread(target=feed)
    writer.start()
    seen = 0
    peak_kib = 0
    while True:
        chunk = p.stdout.read(1 << 20)
        peak_kib = max(peak_kib, high_water_kib())
        if not chunk:
            break
        seen += chunk.count(b"\n")
    writer.join()
    _, status = os.waitpid(p.pid, 0)
    check(peak_kib > 0, "could not read the tool's memory high-water mark")
    peak_mib = peak_kib / 1024
    check(os.waitstatus_to_exitcode(status) == 0, "decode of the stream failed")
    check(seen == count // 1000 * 1000, f"{seen} lines out for {count // 1000 * 1000} in")
    check(peak_mib < 32, f"peak memory {peak_mib:.1f} MiB for 64 MiB of input")
    return None


def csv_rows(data, delimiter=","):
    """Rows of a CSV text as Python's own csv module reads them."""
    import csv
    import io
    return list(csv.reader(io.StringIO(data.decode("utf-8-sig"), newline=""),
                           delimiter=delimiter))


# Tables of the CSV form: (what, the table with {N} where the tool works,
# the texts that go there, the columns, whether a header names them). The
# RFC's own examples come first.
CSV_TABLES = [
    ("RFC: plain records, CRLF, last one without a line end",
     "aaa,{0},ccc\r\nzzz,{1},xxx", ["bbb", "yyy"], ["2"], False),
    ("RFC: a header", "field_name,packed,field_name\r\naaa,{0},ccc\r\n", ["bbb"],
     ["packed"], True),
    ("RFC: quoted fields, a line break and a doubled quote inside",
     '"aaa",{0},"ccc"\r\nzzz,{1},"x""x\r\nx"\r\n', ["b\r\nbb", 'b"bb'], ["2"], False),
    ("commas, quotes, LF inside fields, several packed columns, a BOM",
     '\ufeffid,first,note,second\n1,{0},"a\nb",{1}\n2,{2},,{3}\n',
     ["one, two", 'say "hi"', "déjà 数据 😀", "x\ny"], ["first", "4"], True),
]


def csv_quoted(text):
    if any(c in text for c in ',"\r\n\t'):
        return '"' + text.replace('"', '""') + '"'
    return text


def expand_table(template, texts):
    """The table with its packed texts, and with the texts themselves (quoted
    where they need it), as decoding must give it back."""
    packed = template.format(*[pack(t) for t in texts])
    plain = template.format(*[csv_quoted(t) for t in texts])
    return packed.encode(), plain.encode()


def case_csv():
    for what, template, texts, columns, header in CSV_TABLES:
        packed, plain = expand_table(template, texts)
        args = sum((["--column", c] for c in columns), [])
        if header:
            args.append("--header")
        for fmt, sep in (("--csv", ","), ("--tsv", "\t")):
            if sep == "\t":
                # The same table with tabs: fields holding a comma stay quoted.
                if "\t" in template:
                    continue
                packed_in = csv_to_tsv(packed)
                plain_in = csv_to_tsv(plain)
            else:
                packed_in, plain_in = packed, plain
            for jobs in ("1", "3"):
                status, out, err = run(["decode", fmt, "-j", jobs] + args, packed_in)
                check(status == 0 and err == "", f"{what} {fmt}: {status} {err}")
                check(csv_rows(out, sep) == csv_rows(plain_in, sep),
                      f"{what} {fmt} -j {jobs}: decoded {out!r}, expected {plain_in!r}")
                check(out.startswith(b"\xef\xbb\xbf") == packed_in.startswith(b"\xef\xbb\xbf"),
                      f"{what} {fmt}: byte-order mark not kept")
            # Encoding the texts gives back packed texts of the same texts;
            # what is not a packed column is the same bytes.
            status, out, err = run(["encode", fmt] + args, plain_in)
            check(status == 0, f"{what} {fmt} encode: {status} {err}")
            got, want = csv_rows(out, sep), csv_rows(plain_in, sep)
            if check(len(got) == len(want), f"{what} {fmt} encode: {len(got)} rows"):
                cols = packed_columns(want, columns, header)
                for r, (g, w) in enumerate(zip(got, want)):
                    if header and r == 0:
                        check(g == w, f"{what}: header changed: {g}")
                        continue
                    check([unpack(x) if i in cols else x for i, x in enumerate(g)] == w,
                          f"{what} {fmt} encode row {r}: {g} for {w}")

    # Untouched fields are copied byte for byte, quotes and all, and a text
    # that needs quotes gets them.
    source = f'"a",{pack("x,y")},"c""d"\r\n"",{pack("q")},e\n'.encode()
    status, out, err = run(["decode", "--csv", "--column", "2"], source)
    check(out == b'"a","x,y","c""d"\r\n"",q,e\n', f"byte for byte: {out!r}")

    # A failed value in the middle: an empty field, a message naming record
    # and column, the records around it intact and aligned.
    rows = [("k", "p", "v")] + [(str(i), pack(f"t{i}"), f"v{i}") for i in range(1, 6)]
    rows[3] = ("3", "zz", "v3")
    source = "".join(",".join(r) + "\n" for r in rows).encode()
    for jobs in ("1", "4"):
        status, out, err = run(["decode", "--csv", "--header", "--column", "p", "-j", jobs],
                               source)
        expect = [["k", "p", "v"]] + [[str(i), "" if i == 3 else f"t{i}", f"v{i}"]
                                      for i in range(1, 6)]
        check(csv_rows(out) == expect, f"failed value: {out!r}")
        check(status == 1 and "record 4, column p: not a valid packed text" in err,
              f"failed value message: {status} {err!r}")

    for args, fragment in ((["--csv"], "need --column"),
                           (["--csv", "--column", "name"], "needs --header"),
                           (["--csv", "--header", "--column", "nope"], "no column named"),
                           (["--column", "1"], "goes with --csv"),
                           (["--csv", "--jsonl", "--column", "1"], "one of")):
        status, out, err = run(["decode"] + args, b"a,b\n")
        check(status == 2 and out == b"" and fragment in err, f"{args}: {status} {out!r} {err}")


def csv_to_tsv(data):
    import csv
    import io
    rows = csv_rows(data)
    f = io.StringIO(newline="")
    csv.writer(f, delimiter="\t", lineterminator="\n").writerows(rows)
    bom = "\ufeff" if data.startswith(b"\xef\xbb\xbf") else ""
    return (bom + f.getvalue()).encode()


def packed_columns(rows, columns, header):
    cols = set()
    for c in columns:
        cols.add(int(c) - 1 if c.isdigit() else rows[0].index(c))
    return cols


JSONL_RECORDS = [
    # (the record with PACKED where the packed text goes, the text, what
    #  decode makes of the field: the text, None for null)
    ('{"id":1,"p":PACKED,"tags":["a","b"],"n":1.10}', "plain", "plain"),
    ('{"p":PACKED, "nested":{"p":"not this one"}}', "déjà 数据 😀", "déjà 数据 😀"),
    ('{"\\u0070":PACKED,"esc":"\\u00e9\\ud83d\\ude00"}', "key written as an escape",
     "key written as an escape"),
    ('{"id":4,"p":"zz"}', None, None),
    ('{"id":5,"p":null}', None, None),
    ('{"id":6,"p":PACKED}', "line\nbreak \u2028 sep", "line\nbreak \u2028 sep"),
]


def case_jsonl():
    source = []
    for template, text, _ in JSONL_RECORDS:
        source.append(template.replace("PACKED", json.dumps(pack(text))) if text is not None
                      else template)
    source += ['{"id":7}', "[1,2]"]
    data = ("\n".join(source) + "\n").encode()
    for jobs in ("1", "3"):
        status, out, err = run(["decode", "--jsonl", "--field", "p", "-j", jobs], data)
        got = lines(out)
        check(len(got) == len(source), f"jsonl: {len(got)} lines for {len(source)}")
        for i, ((template, _, want), line) in enumerate(zip(JSONL_RECORDS, got)):
            try:
                obj = json.loads(line)
            except ValueError:
                check(False, f"jsonl line {i + 1}: not JSON: {line!r}")
                continue
            check(obj.get("p", "missing") == want, f"jsonl line {i + 1}: {line!r}")
            # The other fields are the same bytes as they came.
            rest = template.split("PACKED")[-1] if "PACKED" in template else ""
            check(line.endswith(rest), f"jsonl line {i + 1}: other fields changed: {line!r}")
            check("\u2028" not in line, f"jsonl line {i + 1}: U+2028 written raw")
        check(got[6:] == source[6:], f"jsonl: records without the field changed: {got[6:]}")
        check(status == 1 and "line 4, field p: not a valid packed text" in err and
              "line 7, field p: no such field" in err and "line 8, field p: not a JSON object"
              in err and "line 5" not in err, f"jsonl messages: {status} {err!r}")
    # Encoding the decoded records gives the texts back.
    status, out, err = run(["decode", "--jsonl", "--field", "p"], data)
    status, packed, err = run(["encode", "--jsonl", "--field", "p"], out)
    status, again, err = run(["decode", "--jsonl", "--field", "p"], packed)
    check(again == out, f"jsonl round trip: {again!r} for {out!r}")


NULL_TEXTS = ["one\nline break", "two\r\nCRLF\r\n", "", "tab\tand\x01control", "last"]


def case_null_separated():
    source = "\0".join(NULL_TEXTS).encode() + b"\0"
    for jobs in ("1", "4"):
        status, packed, err = run(["encode", "-z", "-j", jobs], source)
        got = packed.split(b"\0")
        check(status == 0 and got[-1] == b"" and
              [unpack(p.decode()) for p in got[:-1]] == NULL_TEXTS,
              f"-z encode: {status} {got} {err}")
        status, out, err = run(["decode", "--null", "-j", jobs], packed)
        check(status == 0 and out == source, f"-z round trip: {out!r}")
    # Without a last NUL the last value still counts, and a failure names it.
    status, out, err = run(["decode", "-z"], pack("a").encode() + b"\0zz")
    check(status == 1 and out == b"a\0\0" and "value 2: not a valid packed text" in err,
          f"-z failure: {status} {out!r} {err}")


def case_json_encode():
    values = [pack(t) for t in JSON_TEXTS]
    _, out, _ = run(["decode", "--json"], ("\n".join(values) + "\n").encode())
    status, packed, err = run(["encode", "--json", "-j", "2"], out)
    check(status == 0 and [unpack(p) for p in lines(packed)] == JSON_TEXTS,
          f"encode --json of decode --json: {status} {err}")
    check(b"\xe2\x80\xa8" not in out and "\\u2028" in out.decode(), "U+2028 not escaped")
    status, out, err = run(["encode", "--json"], b'"ok"\nnot json\n"\\u0000"\n  "\\ud800" \n')
    got = lines(out)
    check(status == 1 and len(got) == 4 and got[1] == "" and got[2] == "" and
          unpack(got[0]) == "ok" and unpack(got[3]) == "\ud800" and
          "line 2: not a JSON string" in err and "line 3: holds U+0000" in err,
          f"encode --json failures: {status} {got} {err}")


def case_options():
    # Each short form does what its long form does.
    tmp = tempfile.mkdtemp()
    try:
        source = (ABC + "\nzz\n" + ABC + "\n").encode()
        path = os.path.join(tmp, "in.txt")
        with open(path, "wb") as f:
            f.write(source)
        for short, long in ((["-j", "2"], ["--jobs", "2"]), (["-j2"], ["--jobs=2"]),
                            (["-q"], ["--quiet"]), (["-i", path], ["--input", path]),
                            (["-qj", "3"], ["--quiet", "--jobs", "3"])):
            stdin = b"" if path in short else source
            check(run(["decode"] + short, stdin) == run(["decode"] + long, stdin),
                  f"{short} differs from {long}")
        status, out, err = run(["decode", "-q"], source)
        check(status == 1 and err == "" and lines(out) == ["abc", "", "abc"],
              f"-q: {status} {err!r}")
        check(run(["encode", "-l", "1", "x"]) == run(["encode", "--level", "1", "x"]), "-l")
        check(run(["encode", "-h"])[1].startswith(b"usage: zelkimport encode"), "-h")
        for args in (["-V"], ["--version"], ["decode", "-V"]):
            status, out, err = run(args)
            check(status == 0 and out.startswith(b"zelkimport 1."), f"{args}: {out!r}")

        # Unknown options are usage errors and nothing is written.
        for args in (["encode", "-x", "abc"], ["decode", "--jsno", ABC], ["decode", "-l", "1"],
                     ["encode", "-o"], ["decode", "-j"]):
            status, out, err = run(args)
            check(status == 2 and out == b"" and "zelkimport:" in err, f"{args}: {status} {out!r}")
        status, out, err = run(["encode", "--", "-x"])
        check(status == 0 and unpack(lines(out)[0]) == "-x", "-- then -x")
        check("after --" in run(["encode", "--help"])[1].decode(), "--help: values after --")

        # -o writes the file whole; a failed run leaves none.
        target = os.path.join(tmp, "out.txt")
        status, out, err = run(["encode", "-o", target, "abc"])
        with open(target, "rb") as f:
            check(status == 0 and out == b"" and unpack(lines(f.read())[0]) == "abc",
                  f"-o: {status} {err}")
        target2 = os.path.join(tmp, "never.txt")
        status, out, err = run(["decode", "-o", target2, "-i", os.path.join(tmp, "none")])
        check(status == 2 and sorted(os.listdir(tmp)) == ["in.txt", "out.txt"],
              f"-o after a failed open: {os.listdir(tmp)}")
        status, out, err = run(["decode", "--fail-fast", "-o", target2], source)
        check(status == 1 and not os.path.exists(target2) and
              sorted(os.listdir(tmp)) == ["in.txt", "out.txt"], f"-o after --fail-fast: {status}")
        status, out, err = run(["decode", "-o", "/no/such/dir/x.txt", ABC])
        check(status == 2 and "cannot create" in err, f"-o into a missing folder: {err}")

        # '-' is standard input, for --input and as the only value.
        for args in (["-"], ["-i", "-"], ["--input=-"]):
            status, out, err = run(["decode"] + args, source)
            check(status == 1 and lines(out) == ["abc", "", "abc"], f"{args}: {status} {out!r}")

        # --fail-fast stops at the first failure: earlier values written.
        for jobs in ("1", "4"):
            status, out, err = run(["decode", "--fail-fast", "-j", jobs],
                                   ((ABC + "\n") * 5000 + "zz\n" + (ABC + "\n") * 5000).encode())
            check(status == 1 and lines(out) == ["abc"] * 5000 and
                  err.count("not a valid packed text") == 1 and "line 5001" in err,
                  f"--fail-fast -j {jobs}: {status} {len(out)} {err!r}")

        # --max-value-size: at the limit decodes, one byte over fails.
        for size, ok in ((len(ABC), True), (len(ABC) - 1, False)):
            status, out, err = run(["decode", "--max-value-size", str(size), ABC])
            check((status, lines(out)) == ((0, ["abc"]) if ok else (1, [""])),
                  f"--max-value-size {size}: {status} {out!r}")
            check(ok or "argument 1: longer than --max-value-size" in err, f"message: {err}")
        status, out, err = run(["encode", "--max-value-size=3", "-i", "-"], b"abc\nabcd\n")
        check(status == 1 and unpack(lines(out)[0]) == "abc" and lines(out)[1] == "" and
              "line 2: longer than --max-value-size" in err, f"encode --max-value-size: {err}")
        check(run(["decode", "--max-value-size", "0", ABC])[0] == 2, "--max-value-size 0")
        # A far longer line, read in many pieces, fails the same way and
        # leaves its neighbours aligned.
        long_line = ("41" * 400_000 + "\r\n").encode()
        for jobs in ("1", "3"):
            status, out, err = run(["decode", "--max-value-size", "1000", "-j", jobs],
                                   long_line + source + long_line)
            check(status == 1 and lines(out) == ["", "abc", "", "abc", ""] and
                  "line 1: longer than --max-value-size" in err and
                  "line 5: longer than --max-value-size" in err,
                  f"--max-value-size, long lines: {status} {lines(out)} {err}")

        # The tool's own output that cannot be written is an error too.
        if os.path.exists("/dev/full") and not ON_WINDOWS:
            for args in (["--help"], ["decode", "--help"], ["--version"], ["decode", ABC]):
                with open("/dev/full", "wb") as full:
                    p = subprocess.run(EXE + args, stdout=full, stderr=subprocess.PIPE,
                                       timeout=60)
                check(p.returncode == 2 and b"cannot write" in p.stderr,
                      f"{args} into /dev/full: {p.returncode} {p.stderr!r}")
    finally:
        import shutil
        shutil.rmtree(tmp)


def case_latency():
    """A value written through a pipe is answered while the input stays open."""
    import select
    for command, value, expect in (("decode", ABC, b"abc\n"), ("encode", "abc", None)):
        for jobs in ("1", "4"):
            p = subprocess.Popen(EXE + [command, "-j", jobs], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            try:
                answers = []
                for _ in range(2):
                    p.stdin.write((value + "\n").encode())
                    p.stdin.flush()
                    ready, _, _ = select.select([p.stdout], [], [], 60)
                    answers.append(os.read(p.stdout.fileno(), 4096) if ready else b"")
                check(all(a.endswith(b"\n") for a in answers) and
                      (expect is None or answers == [expect] * 2) and
                      (expect is not None or unpack(answers[0].decode().strip()) == "abc"),
                      f"{command} -j {jobs}: no answer before the input closed: {answers}")
            finally:
                p.stdin.close()
                p.wait(timeout=60)
                p.stdout.close()
    if ON_WINDOWS:
        return None  # wine cannot break off a read blocked on a pipe
    # A stop (here --fail-fast) while the input stays open and idle: the
    # reader's blocked read is broken off, every thread joined, at once.
    for jobs in ("1", "4"):
        p = subprocess.Popen(EXE + ["decode", "--fail-fast", "-j", jobs], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            p.stdin.write((ABC + "\n").encode())
            p.stdin.flush()
            first = p.stdout.readline()
            p.stdin.write(b"zz\n")
            p.stdin.flush()
            try:
                status = p.wait(timeout=30)
            except subprocess.TimeoutExpired:
                p.kill()
                status = "still running"
            check(first == b"abc\n" and status == 1,
                  f"--fail-fast -j {jobs} with the input open: {first!r} {status}")
        finally:
            p.stdin.close()
            p.wait()
            p.stdout.close()
    return None


def case_encode_jobs():
    rng = random.Random(5)
    pieces = ["abc", "déjà", "数据", "😀", " ", "value", "Ωμέγα", "a" * 50]
    texts = ["".join(rng.choice(pieces) for _ in range(rng.choice((1, 4, 20, 200))))
             for _ in range(60_000)]
    texts[777] = "bad \x00 text"
    path = write_temp(("\n".join(texts) + "\n").encode())
    try:
        (s1, o1, e1), (s8, o8, e8) = [run(["encode", "-i", path, "-j", j]) for j in ("1", "8")]
        check(s1 == 1 and s8 == 1 and o1 == o8 and e1 == e8 and "line 778:" in e1,
              f"encode --jobs 1 and 8 differ: {s1} {s8} {e1[:100]}")
        got = lines(o8)
        sample = list(range(0, 60_000, 97))
        check(all(unpack(got[i]) == texts[i] for i in sample if i != 777), "encode values")
    finally:
        os.unlink(path)


def case_closed_pipe():
    """decode | head -1: ends promptly, by SIGPIPE or with status 2."""
    values = [pack(prose(40, seed=i)) for i in range(2000)]
    path = write_temp(("\n".join(values * 30) + "\n").encode())
    runs = 30 if ON_WINDOWS else 10
    outcomes = []
    try:
        def one():
            p = subprocess.Popen(EXE + ["decode", "-i", path], stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL)
            p.stdout.readline()
            p.stdout.close()
            try:
                return p.wait(timeout=60)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
                return "hung"
        from concurrent.futures import ThreadPoolExecutor
        with ThreadPoolExecutor(4) as pool:
            outcomes = list(pool.map(lambda _: one(), range(runs)))
        allowed = {2} if ON_WINDOWS else {2, -13}
        check(all(o in allowed for o in outcomes), f"decode | head -1: {outcomes}")
        if not ON_WINDOWS:
            # With SIGPIPE ignored, as under some shells and services.
            p = subprocess.Popen(EXE + ["decode", "-i", path], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE,
                                 preexec_fn=lambda: __import__("signal").signal(
                                     __import__("signal").SIGPIPE,
                                     __import__("signal").SIG_IGN))
            p.stdout.readline()
            p.stdout.close()
            err = p.stderr.read()
            check(p.wait(timeout=60) == 2 and b"cannot write" in err,
                  f"SIGPIPE ignored: {p.returncode} {err!r}")
    finally:
        os.unlink(path)
    print(f"decode | head -1, {runs} runs: {outcomes}")


def case_memory_limit():
    """Under a real address-space limit: out of memory is not bad data."""
    if EMULATED:
        return SKIP  # the limit would bind the emulator
    import shutil
    if shutil.which("prlimit") is None:
        return SKIP
    small = [pack(f"value {i}") for i in range(3000)]
    # A period longer than zlib's window: it compresses as prose does.
    big_text = prose(20_000, seed=9) * 300
    big = zlib.compress(utf16_units(big_text), 1)[2:].hex().upper()
    path = write_temp(("\n".join(small + [big] + small[:10]) + "\n").encode())
    seen = []
    try:
        for limit_mib in (24, 32, 48, 64, 96, 128, 192, 256, 2048):
            for jobs in ("1", "4"):
                p = subprocess.run(["prlimit", f"--as={limit_mib << 20}"] + EXE +
                                   ["decode", "-i", path, "-j", jobs],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
                out = p.stdout.decode("utf-8", "replace").split("\n")
                err = p.stderr.decode("utf-8", "replace")
                seen.append((limit_mib, jobs, p.returncode))
                check(p.returncode in (0, 3), f"{limit_mib} MiB -j {jobs}: status {p.returncode}")
                check("not a valid packed text" not in err,
                      f"{limit_mib} MiB -j {jobs}: a valid value reported invalid: {err[:200]}")
                if p.returncode == 3:
                    import re
                    m = re.search(r"out of memory at line (\d+)", err)
                    if check(m is not None, f"{limit_mib} MiB: no out-of-memory message: {err}"):
                        n = int(m.group(1))
                        check(out[:n - 1] == [f"value {i}" for i in range(n - 1)],
                              f"{limit_mib} MiB -j {jobs}: lines before {n} not all written")
                else:
                    check(out[3000] == big_text and len(out) == 3012,
                          f"{limit_mib} MiB -j {jobs}: output incomplete")
        check(any(s == 3 for _, _, s in seen) and seen[-1][2] == 0,
              f"the sweep did not reach both outcomes: {seen}")
        # Encode takes the same road: the long text fails for memory, the
        # line before it is written.
        source = ("short\n" + big_text + "\nafter\n").encode()
        for limit_mib, want in ((48, 3), (2048, 0)):
            p = subprocess.run(["prlimit", f"--as={limit_mib << 20}"] + EXE + ["encode", "-j", "2"],
                               input=source, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               timeout=300)
            err = p.stderr.decode("utf-8", "replace")
            got = p.stdout.decode().split("\n")
            seen.append((limit_mib, "encode", p.returncode))
            check(p.returncode == want and unpack(got[0]) == "short" and
                  (want == 0 or "out of memory at line 2" in err),
                  f"encode under {limit_mib} MiB: {p.returncode} {err[:200]}")
        # Threads are started as the work asks for them: one long text on
        # sixteen threads' worth of jobs takes one worker's memory, not
        # sixteen heap arenas' address space.
        rng = random.Random(1)
        words = "the import of values and fields from a table café 数据 😀".split()
        long_text = " ".join(rng.choice(words) for _ in range(1_900_000))[:9_700_000]
        p = subprocess.run(["prlimit", f"--as={1 << 30}"] + EXE + ["encode", "-j", "16"],
                           input=(long_text + "\n").encode(), stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=300)
        seen.append((1024, "encode -j 16", p.returncode))
        check(p.returncode == 0 and unpack(p.stdout.decode().strip()) == long_text,
              f"encode -j 16 of {len(long_text)} characters under 1 GiB: {p.returncode} "
              f"{p.stderr[:200]!r}")
    finally:
        os.unlink(path)
    print("memory limit sweep (MiB, jobs, status):", seen)
    return None


def output_mode(path):
    import stat
    return stat.S_IMODE(os.stat(path).st_mode)


def fifo_reader(path, got):
    """Opens a FIFO for reading on a thread of its own (the writer's open
    waits for it) and keeps what comes."""
    import threading

    def read():
        with open(path, "rb") as f:
            got.append(f.read())
    t = threading.Thread(target=read, daemon=True)
    t.start()
    return t


# What -o does with each kind of name: (what, platforms, set up in the folder
# D, the -o argument, exit status, what stdout then holds, the folder's names
# after the run, the file that must hold the output). The output is abc.
OUTPUT_TARGETS = [
    ("a new file", "both", [], "new", 0, b"", ["new"], "new"),
    ("a symlink: its target is replaced, the link stays", "both",
     [("file", "t", "old\n"), ("link", "l", "t")], "l", 0, b"", ["l", "t"], "t"),
    ("a chain of relative symlinks into another folder", "posix",
     [("dir", "sub"), ("file", "sub/t", "old\n"), ("link", "l1", "sub/t"), ("link", "l2", "l1")],
     "l2", 0, b"", ["l1", "l2", "sub", "sub/t"], "sub/t"),
    ("a dangling symlink: its target is made", "posix",
     [("link", "l", "made")], "l", 0, b"", ["l", "made"], "made"),
    ("a symlink to /dev/null: written through", "posix",
     [("link", "l", "/dev/null")], "l", 0, b"", ["l"], None),
    ("a symlink to /dev/stdout: standard output", "posix",
     [("link", "l", "/dev/stdout")], "l", 0, b"abc\n", ["l"], None),
    ("/dev/fd/1", "posix", [], "/dev/fd/1", 0, b"abc\n", [], None),
    ("/proc/self/fd/1", "posix", [], "/proc/self/fd/1", 0, b"abc\n", [], None),
    ("a symlink to /dev/full: the write fails", "posix",
     [("link", "l", "/dev/full")], "l", 2, b"", ["l"], None),
    ("a FIFO: written through", "posix", [("fifo", "f")], "f", 0, b"", ["f"], None),
    ("a folder", "both", [("dir", "sub")], "sub", 2, b"", ["sub"], None),
    ("NUL", "windows", [], "NUL", 0, b"", [], None),
]


def case_output_targets():
    """-o replaces a file (a symlink's target), writes through anything else."""
    import shutil
    import stat
    platform = "windows" if ON_WINDOWS else "posix"
    for what, where, setup, name, want, stdout, names, holder in OUTPUT_TARGETS:
        if where not in ("both", platform):
            continue
        tmp = tempfile.mkdtemp()
        try:
            got = []
            reader = None
            for kind, path, *rest in setup:
                full = os.path.join(tmp, path)
                if kind == "dir":
                    os.mkdir(full)
                elif kind == "file":
                    with open(full, "w") as f:
                        f.write(rest[0])
                elif kind == "link":
                    os.symlink(rest[0], full)
                elif kind == "fifo":
                    os.mkfifo(full)
                    reader = fifo_reader(full, got)
            target = name if name.startswith("/") or name == "NUL" else os.path.join(tmp, name)
            status, out, err = run(["decode", ABC, "-o", target])
            check(status == want, f"-o {what}: status {status}, expected {want}: {err}")
            check(out == stdout, f"-o {what}: standard output {out!r}")
            seen = sorted(os.path.relpath(os.path.join(d, n), tmp)
                          for d, ds, fs in os.walk(tmp) for n in ds + fs)
            check(seen == sorted(names), f"-o {what}: the folder holds {seen}")
            for kind, path, *rest in setup:
                if kind == "link":
                    check(os.path.islink(os.path.join(tmp, path)),
                          f"-o {what}: the link {path} was replaced")
            if holder is not None:
                held = os.path.join(tmp, holder)
                check(os.path.isfile(held) and open(held, "rb").read() == b"abc\n",
                      f"-o {what}: {holder} does not hold the output")
            if reader is not None:
                reader.join(30)
                check(got == [b"abc\n"], f"-o {what}: the reader got {got}")
                check(stat.S_ISFIFO(os.lstat(os.path.join(tmp, name)).st_mode),
                      f"-o {what}: the FIFO was replaced")
            if want == 2:
                check("zelkimport: cannot" in err, f"-o {what}: no reason given: {err!r}")
        finally:
            shutil.rmtree(tmp)
    if ON_WINDOWS:
        return None
    for node in ("/dev/null", "/dev/full"):
        check(stat.S_ISCHR(os.stat(node).st_mode), f"{node} is no longer a device")

    # A replaced file keeps its mode, its set-group-ID bit and (as root) its
    # owner; a file it may not write is not replaced; a second hard link keeps
    # the old text (the name given is what is replaced).
    tmp = tempfile.mkdtemp()
    try:
        target = os.path.join(tmp, "t")
        other = os.path.join(tmp, "hard")
        for mode in (0o640, 0o604, 0o2664):
            with open(target, "w") as f:
                f.write("old\n")
            os.chmod(target, mode)
            root = os.geteuid() == 0
            if root:
                os.chown(target, 12345, 54321)
            status, _, err = run(["decode", ABC, "-o", target])
            check(status == 0 and output_mode(target) == mode,
                  f"-o over a file of mode {mode:o}: status {status}, mode {output_mode(target):o}")
            if root:
                st = os.stat(target)
                check((st.st_uid, st.st_gid) == (12345, 54321),
                      f"-o as root: owner {st.st_uid}:{st.st_gid}, not kept")
            os.unlink(target)
        with open(target, "w") as f:
            f.write("old\n")
        os.link(target, other)
        status, _, err = run(["decode", ABC, "-o", target])
        with open(target) as f, open(other) as g:
            check(status == 0 and f.read() == "abc\n" and g.read() == "old\n",
                  "-o over a file with a second hard link")
        if os.geteuid() != 0:
            os.chmod(target, 0o444)
            status, _, err = run(["decode", ABC, "-o", target])
            with open(target) as f:
                check(status == 2 and f.read() == "abc\n" and "Permission denied" in err,
                      f"-o over a file it may not write: {status} {err}")
    finally:
        shutil.rmtree(tmp)
    return None


# CSV input whose quote never closes: (what, input with {A} for a packed
# text, arguments, the output, the status, what the message says). From the
# record the quote is in, every byte is written as it came.
UNCLOSED_QUOTES = [
    ("the issue's table", 'id,p\n1,"{A},x\n2,{A},y\n3,{A},z\n', ["--header", "--column", "p"],
     'id,p\n1,"{A},x\n2,{A},y\n3,{A},z\n', 1,
     "record 2: the quote opened on line 2 never closes"),
    ("opened in a later field, no last line end", 'id,p,n\n0,{A},a\n1,{A},"n\n2,{A},b',
     ["--header", "--column", "p"], 'id,p,n\n0,abc,a\n1,{A},"n\n2,{A},b', 1,
     "record 3: the quote opened on line 3 never closes"),
    ("lines counted inside an earlier quoted field", '0,{A},"a\nb"\r\n1,"{A}\r\n2,{A}\r\n',
     ["--column", "2"], '0,abc,"a\nb"\r\n1,"{A}\r\n2,{A}\r\n', 1,
     "record 2: the quote opened on line 3 never closes"),
    ("TSV", 'id\tp\n1\t"{A}\n2\t{A}\n', ["--tsv", "--header", "--column", "p"],
     'id\tp\n1\t"{A}\n2\t{A}\n', 1, "record 2: the quote opened on line 2 never closes"),
    ("cut at --max-value-size", 'id,p\n0,{A}\n1,"' + "x" * 100 + '\n2,{A}\n',
     ["--header", "--column", "p", "--max-value-size", "30"],
     'id,p\n0,abc\n1,"' + "x" * 31, 1, "less what was past --max-value-size"),
    # A quote inside an unquoted field is data: the lines after it stay
    # records of their own.
    ("a stray quote is data", 'id,p\n1,ab"c\n2,{A}\n', ["--header", "--column", "p"],
     'id,p\n1,\n2,abc\n', 1, "record 2, column p: not a valid packed text"),
]


def check_csv_table(table):
    """Decodes each (what, input, arguments, output, status, fragment) row's
    input as CSV (TSV with --tsv) on one thread and on three; a fragment
    of None: no message at all."""
    for what, source, args, want, want_status, fragment in table:
        source = source.replace("{A}", ABC).encode()
        want = want.replace("{A}", ABC).encode()
        form = [] if "--tsv" in args else ["--csv"]
        for jobs in ("1", "3"):
            status, out, err = run(["decode"] + form + args + ["-j", jobs], source)
            check(out == want, f"{what} -j {jobs}: wrote {out!r}, expected {want!r}")
            check(status == want_status and (fragment or "") in err and
                  (fragment is not None or err == ""),
                  f"{what} -j {jobs}: status {status}, messages {err!r}")


def case_csv_unclosed_quote():
    check_csv_table(UNCLOSED_QUOTES)
    return None


# CSV records ended by a CR alone (old exports), and quoted fields followed
# by more than a separator or a line end: (what, arguments, the input with
# {A} for a packed text, the output, the status, a fragment of the messages
# or None for none).
CSV_RECORD_ENDS = [
    ("CR line ends with a header, no last line end", ["--header", "--column", "p"],
     "id,p\r1,{A}\r2,zz\r3,{A}", "id,p\r1,abc\r2,\r3,abc", 1,
     "record 3, column p: not a valid packed text"),
    ("TSV with CR line ends", ["--tsv", "--column", "2"], "a\t{A}\rb\t{A}\r",
     "a\tabc\rb\tabc\r", 0, None),
    ("CR, CRLF and LF in one file", ["--column", "1"], "{A}\r{A}\r\n{A}\n{A}\r",
     "abc\rabc\r\nabc\nabc\r", 0, None),
    ("a CR inside quotes is data", ["--column", "3"], '1,"x\ry",{A}\r2,"\r",{A}\r',
     '1,"x\ry",abc\r2,"\r",abc\r', 0, None),
    ("a blank record between CRs", ["--column", "1"], "{A}\r\r{A}\r", "abc\r\rabc\r", 0, None),
    ("a quoted field closing lines later, text after it", ["--header", "--column", "p"],
     'id,p,n\n1,"hello\n2,{A},x\n3,{A},world" said\n4,{A},y\n',
     'id,p,n\n1,"hello\n2,{A},x\n3,{A},world" said\n4,abc,y\n', 1,
     "record 2: text follows the quote that closes the field opened on line 2 (on line 4); "
     "the record is written as it came"),
    ("a letter after the closing quote", ["--column", "1"], '"{A}"x,1\n{A},2\n',
     '"{A}"x,1\nabc,2\n', 1, "record 1: text follows the quote"),
    ("a blank after the closing quote, CR line ends", ["--column", "2"],
     '1,"{A}" ,z\r2,{A},z\r', '1,"{A}" ,z\r2,abc,z\r', 1, "record 1: text follows the quote"),
    ("a closing quote before a separator, CRLF or the end is well formed", ["--column", "1"],
     '"{A}",1\r\n"{A}"\r\n"a""b"\n"{A}"', "abc,1\r\nabc\r\n\nabc", 1,
     "record 3, column 1: not a valid packed text"),
]


def case_csv_record_ends():
    check_csv_table([(what, source, args, *rest) for what, args, source, *rest in CSV_RECORD_ENDS])
    # Many CR-ended records, across reads and batches, on many threads: each
    # one its own record, numbered as its line.
    values = [pack(f"v{i}") if i % 1000 else "zz" for i in range(30000)]
    source = ("\r".join(f"{i},{v}" for i, v in enumerate(values)) + "\r").encode()
    for jobs in ("1", "4"):
        status, out, err = run(["decode", "--csv", "--column", "2", "-j", jobs], source)
        got = out.decode().split("\r")
        check(status == 1 and len(got) == 30001 and got[1] == "1,v1" and got[29999] == "29999,v29999"
              and err.count("not a valid packed text") == 30 and "record 1001, column 2:" in err,
              f"many CR records -j {jobs}: {status} {len(got)} {err[:200]!r}")
    status, got, err = explain_json(["--csv", "--column", "1"], f"{ABC}\rzz\r".encode())
    check([(o["record"], o["verdict"]) for o in got] == [(1, "valid"), (2, "failed")],
          f"explain of CR records: {got}")
    # --fail-fast stops at a malformed record, the records before it written.
    status, out, err = run(["decode", "--csv", "--column", "1", "--fail-fast"],
                           f'{ABC}\n"{ABC}"x\n{ABC}\n'.encode())
    check(status == 1 and out == b"abc\n" and "record 2: text follows" in err,
          f"--fail-fast at a malformed record: {status} {out!r} {err!r}")
    status, out, err = run(["decode", "--csv", "--column", "1", "-q"], f'"{ABC}"x\n'.encode())
    check(status == 1 and err == "", f"-q, malformed: {status} {err!r}")
    return None


MAX_SIZE_LIMIT = 64


def long_text(size, seed=1):
    rng = random.Random(seed)
    return "".join(rng.choice("0123456789ABCDEF") for _ in range(size))


# --max-value-size on the value of a table: (what, form arguments, the input
# with {L} for a value over the limit, the output, messages). The limit is
# MAX_SIZE_LIMIT bytes; the values over it are far longer than a read.
TABLE_LIMITS = [
    ("CSV: a long field in the column, its neighbours kept",
     ["--csv", "--header", "--column", "p"], "id,p,n\n1,{L},x\n2,{A},y\n",
     "id,p,n\n1,,x\n2,abc,y\n", ["record 2, column p: longer than --max-value-size"]),
    ("CSV: quoted, with doubled quotes and line ends, last in a CRLF record",
     ["--csv", "--column", "2"], '1,"a""{L}\n{L}"\r\n2,{A}\r\n', '1,\r\n2,abc\r\n',
     ["record 1, column 2: longer than --max-value-size"]),
    # Text after a closing quote makes the record malformed: written as it
    # came, the field cut at the limit all the same.
    ("CSV: text after the closing quote", ["--csv", "--column", "1"], '"{L}"x{L},k\n{A}\n',
     '"{C}",k\nabc\n', ["record 1: text follows the quote that closes the field opened on "
                        "line 1 (on line 1); the record is written as it came, less what was "
                        "past --max-value-size"]),
    ("CSV: a long field in another column is kept whole",
     ["--csv", "--column", "2"], "{L},{A}\n", "{L},abc\n", []),
    ("CSV: at the limit exactly, decoded", ["--csv", "--column", "1"], "{A}\n", "abc\n", []),
    ("TSV: a long field", ["--tsv", "--column", "1"], "{L}\tz\n{A}\tq\n", "\tz\nabc\tq\n",
     ["record 1, column 1: longer than --max-value-size"]),
    ("CSV: a long field with CR line ends, the records after it their own",
     ["--csv", "--column", "2"], "1,{L}\r2,{A}\r3,{L}\r\n4,{A}\r", "1,\r2,abc\r3,\r\n4,abc\r",
     ["record 1, column 2: longer than --max-value-size",
      "record 3, column 2: longer than --max-value-size"]),
    ("JSON Lines: a long string", ["--jsonl", "--field", "p"],
     '{"id":1, "p" : "{L}" ,"n":[1]}\n{"p":"{A}"}\n',
     '{"id":1, "p" : null ,"n":[1]}\n{"p":"abc"}\n',
     ["line 1, field p: longer than --max-value-size"]),
    ("JSON Lines: a long array, escapes and brackets in strings inside it",
     ["--jsonl", "--field", "p"], '{"p":[["\\"]{L}",{"k":"{L}"}]],"q":2}\r\n',
     '{"p":null,"q":2}\r\n', ["line 1, field p: longer than --max-value-size"]),
    ("JSON Lines: a long member of another name is kept whole", ["--jsonl", "--field", "p"],
     '{"pp":"{L}","\\u0070":"{A}"}\n', '{"pp":"{L}","\\u0070":"abc"}\n', []),
    ("JSON Lines: an earlier duplicate over the limit is cut, and said",
     ["--jsonl", "--field", "p"], '{"p":"{L}","p":"{A}"}\n', '{"p":"{D}","p":"abc"}\n',
     ["line 1, field p: the object gives the field more than once and an earlier one, longer "
      "than --max-value-size, is cut to it"]),
    ("JSON Lines: a nested member of that name is kept whole", ["--jsonl", "--field", "p"],
     '{"o":{"p":"{L}"},"a":[{"p":"{L}"}],"p":"{A}"}\n',
     '{"o":{"p":"{L}"},"a":[{"p":"{L}"}],"p":"abc"}\n', []),
    ("JSON Lines: an escaped key is the field", ["--jsonl", "--field", "p"],
     '{"\\u0070":"{L}"}\n', '{"\\u0070":null}\n',
     ["line 1, field p: longer than --max-value-size"]),
]


def case_max_value_size_tables():
    """--max-value-size fails a table's long value as a plain value's, and
    drops it as it is read."""
    limit = str(MAX_SIZE_LIMIT)
    check(len(ABC) <= MAX_SIZE_LIMIT, "the packed sample no longer fits the limit")
    big = long_text(300_000)
    for what, args, source, want, messages in TABLE_LIMITS:
        def fill(t):
            return t.replace("{L}", big).replace("{C}", big[:MAX_SIZE_LIMIT + 1]) \
                .replace("{D}", big[:MAX_SIZE_LIMIT]).replace("{A}", ABC).encode()
        for jobs in ("1", "3"):
            status, out, err = run(["decode", "--max-value-size", limit, "-j", jobs] + args,
                                   fill(source))
            check(out == fill(want), f"{what} -j {jobs}: wrote {out[:200]!r}...")
            check(status == (1 if messages else 0), f"{what} -j {jobs}: status {status}")
            got = [l.split("zelkimport: ", 1)[-1] for l in err.splitlines()]
            check(got == messages, f"{what} -j {jobs}: messages {got}")
    if EMULATED:
        return None  # the emulator's own memory would be measured
    # The value is dropped as it is read: 64 MB of it take next to nothing.
    import threading
    value = b"41" * (32 << 20)
    for args, head, tail in ((["--csv", "--column", "2"], b"1,", b",x\n"),
                             (["--jsonl", "--field", "p"], b'{"p":"', b'"}\n')):
        p = subprocess.Popen(EXE + ["decode", "--max-value-size", "1000"] + args,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)

        def feed():
            p.stdin.write(head)
            for at in range(0, len(value), 1 << 20):
                p.stdin.write(value[at:at + (1 << 20)])
            p.stdin.write(tail)
            p.stdin.close()
        writer = threading.Thread(target=feed)
        writer.start()
        peak_kib = 0
        while p.poll() is None:
            try:
                with open(f"/proc/{p.pid}/status") as f:
                    for entry in f:
                        if entry.startswith("VmHWM:"):
                            peak_kib = max(peak_kib, int(entry.split()[1]))
            except OSError:
                pass
            if not writer.is_alive():
                break
            writer.join(0.01)
        out = p.stdout.read()
        p.wait()
        writer.join()
        check(peak_kib > 0 and peak_kib < 32 * 1024,
              f"{args}: peak memory {peak_kib / 1024:.1f} MiB for a 64 MiB value")
        check(p.returncode == 1 and (out in (b"1,,x\n", b'{"p":null}\n')), f"{args}: {out[:80]!r}")
    return None


# JSON Lines members the tool does not work on are kept byte for byte,
# whatever they hold, so long as the record is JSON by the grammar: (what,
# the record with {A}, what decode writes, the message).
JSONL_MEMBERS = [
    ("an escaped lone surrogate", '{"id":"\\ud800","p":"{A}"}', '{"id":"\\ud800","p":"abc"}', None),
    ("a number past any float", '{"n":1e999999,"p":"{A}","m":-0.5E-7}',
     '{"n":1e999999,"p":"abc","m":-0.5E-7}', None),
    ("a long integer", '{"n":123456789012345678901234567890,"p":"{A}"}',
     '{"n":123456789012345678901234567890,"p":"abc"}', None),
    ("bytes that are not UTF-8", '{"s":"\xff\xfe","p":"{A}"}', '{"s":"\xff\xfe","p":"abc"}', None),
    ("deep nesting", '{"d":' + "[" * 5000 + "]" * 5000 + ',"p":"{A}"}',
     '{"d":' + "[" * 5000 + "]" * 5000 + ',"p":"abc"}', None),
    ("blanks and an empty object", '{ "e" : { } , "p" :"{A}"\t}', '{ "e" : { } , "p" :"abc"\t}',
     None),
    ("a duplicate key: the last is decoded, the first kept",
     '{"p":"zz","q":1,"p":"{A}"}', '{"p":"zz","q":1,"p":"abc"}', None),
    ("a duplicate key spelt with an escape", '{"p":"{A}","\\u0070":"{A}"}',
     '{"p":"{A}","\\u0070":"abc"}', None),
    ("a number with a leading zero is not JSON", '{"n":01,"p":"{A}"}', '{"n":01,"p":"{A}"}',
     "line 1, field p: not a JSON object"),
    ("a raw control character in a string is not JSON", '{"s":"a\x01","p":"{A}"}',
     '{"s":"a\x01","p":"{A}"}', "line 1, field p: not a JSON object"),
    ("a bad earlier duplicate is not JSON", '{"p":"\\q","p":"{A}"}', '{"p":"\\q","p":"{A}"}',
     "line 1, field p: not a JSON object"),
    # The field's own bytes that are not UTF-8 fail as a CSV field's do.
    ("bytes that are not UTF-8 in the field", '{"p":"\udcff{A}"}', '{"p":null}',
     "line 1, field p: not valid UTF-8"),
]


def case_jsonl_members():
    for what, record, want, message in JSONL_MEMBERS:
        source = (record.replace("{A}", ABC) + "\n").encode("utf-8", "surrogateescape")
        expect = (want.replace("{A}", ABC) + "\n").encode("utf-8", "surrogateescape")
        status, out, err = run(["decode", "--jsonl", "--field", "p"], source)
        check(out == expect, f"{what}: wrote {out[:120]!r}")
        check(status == (1 if message else 0) and (message or "") in err and
              (message is not None or err == ""), f"{what}: status {status}, messages {err!r}")
    return None


# What the tool says for arguments it cannot take: (arguments, input, the
# status, a fragment the message holds, one it must not hold).
MESSAGES = [
    (["decode", "--jsonl", "--field", ""], b"{}\n", 2, "--field needs a name", "needs --field"),
    (["decode", "--csv", "--column", ""], b"a\n", 2, "--column needs a number or a name",
     "64 at most"),
    (["decode", "--csv"] + ["--column", "1"] * 65, b"a\n", 2, "given 64 times at most", None),
    (["decode", "--csv", "--column", "12345678901234567890"], b"a\n", 2,
     "column numbers go up to 1000000000", "needs --header"),
    (["decode", "--csv", "--column", "0000"], b"a\n", 2, "numbers start at 1", None),
    (["decode", "--jsonl", "--field", "a", "--field", "p"], b'{"a":"zz","p":"zz"}\n', 2,
     "--field can be given once only", None),
    (["decode", "--csv", "--header", "--column", "p"], b"p,q,p\n" + ABC.encode() + b",x,y\n", 2,
     "the header names more than one column 'p' (columns 1 and 3)", None),
    (["decode", "--csv", "--header", "--column", "q"], b"p,q,p\n" + b"x," + ABC.encode() + b",y\n",
     0, "", None),
]


def case_messages():
    for args, stdin, want, fragment, absent in MESSAGES:
        status, out, err = run(args, stdin)
        check(status == want and fragment in err and (absent is None or absent not in err),
              f"{args[:6]}: status {status}, messages {err!r}")
    # The size limit as the library has it: packed bytes, or twice as many
    # digits; in the help and in the manual page.
    _, out, _ = run(["decode", "--help"])
    page = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "programs",
                        "zelkimport.1")
    with open(page, encoding="utf-8") as f:
        man = " ".join(f.read().split())
    for where, text in (("--help", " ".join(out.decode().split())), ("the manual page", man)):
        check("214,748,362 packed bytes" in text and "429,496,724 digits" in text and
              "214,748,362 digits" not in text, f"{where} gives the size limit wrong")

    # The documents say what the tool does: explain of a value that only
    # leaves something out exits 0; --fail-fast with -o makes no file; out
    # of memory has a status of its own (case_memory_limit meets it).
    status, _, _ = run(["explain", ABC + "00FF"])
    check(status == 0, f"explain of a value that leaves bytes out: status {status}")
    with open(os.path.join(os.path.dirname(page), "..", "docs", "cli.md"), encoding="utf-8") as f:
        manual = " ".join(f.read().split())
    helps = " ".join((run(["--help"])[1] + run(["decode", "--help"])[1] +
                      run(["explain", "--help"])[1]).decode().split())
    for where, text, said in (
            ("docs/cli.md", manual, ["1 when one fails, or with `--strict` when one leaves "
                                   "something out", "; 3 when memory ran out",
                                   "but with `-o` no file is made"]),
            ("the manual page", man, [".B 3 Out of memory", "but with .B \\-o no file is made"]),
            ("--help", helps, ["3 out of memory", "but with -o no file is made",
                               "Exit status 1 when a value fails, or with --strict when one "
                               "leaves something out"])):
        for words in said:
            check(words in text, f"{where} does not say {words!r}")

    # A file whose folder takes no new one is named as such, not as missing.
    if not ON_WINDOWS and os.geteuid() == 0 and os.path.exists("/proc/version"):
        status, out, err = run(["decode", "-o", "/proc/version", ABC])
        check(status == 2 and "cannot make a new file in its folder /proc" in err,
              f"-o /proc/version: {status} {err!r}")
    return None


ENDING_SIGNALS = ["SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT", "SIGPIPE"]


def case_signals():
    """A signal in the middle of a run with -o: the temporary file goes, the
    target stays as it was, and the process ends by that signal (the shell's
    128 + its number)."""
    if ON_WINDOWS:
        # Wine hands none of these to a program without a console: it
        # swallows SIGINT and ends at once on the others.
        return SKIP
    import resource
    import shutil
    import signal
    import time
    latencies = []
    for name in ENDING_SIGNALS:
        sig = getattr(signal, name)
        for jobs, through_link in (("1", False), ("4", True)):
            tmp = tempfile.mkdtemp()
            try:
                target = os.path.join(tmp, "t")
                with open(target, "w") as f:
                    f.write("old\n")
                given = target
                if through_link:
                    os.mkdir(os.path.join(tmp, "links"))
                    given = os.path.join(tmp, "links", "l")
                    os.symlink(target, given)
                p = subprocess.Popen(
                    EXE + ["decode", "-j", jobs, "-o", given], stdin=subprocess.PIPE,
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                    preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))
                p.stdin.write((ABC + "\n").encode() * 5000)
                p.stdin.flush()
                deadline = time.monotonic() + 60
                temp = []
                while time.monotonic() < deadline:
                    temp = [n for n in os.listdir(tmp) if n.startswith("t.")]
                    if temp and os.path.getsize(os.path.join(tmp, temp[0])) > 0:
                        break
                    time.sleep(0.01)
                check(temp, f"{name} -j {jobs}: no temporary file beside the target")
                start = time.monotonic()
                p.send_signal(sig)
                try:
                    status = p.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    p.kill()
                    status = "still running"
                latencies.append(time.monotonic() - start)
                p.stdin.close()
                left = sorted(os.listdir(tmp))
                with open(target) as f:
                    kept = f.read()
                check(status == -sig, f"{name} -j {jobs}: ended with {status}, not by the signal")
                check(left == (["links", "t"] if through_link else ["t"]) and kept == "old\n",
                      f"{name} -j {jobs}: left {left}, the target holds {kept!r}")
            finally:
                shutil.rmtree(tmp)
    print("signal to exit, seconds:", " ".join(f"{t:.3f}" for t in latencies))
    return None


def pack_bytes(raw, level=6):
    """Packed text of any inflated bytes (an odd count, zero units)."""
    return zlib.compress(raw, level)[2:].hex().upper()


def report_lines(path):
    with open(path, "rb") as f:
        data = f.read()
    return [json.loads(line) for line in data.decode("utf-8").splitlines()]


ONE, TWO = pack("one"), pack("two")
AFTER_ONE = f"from packed byte {len(ONE) // 2}, unit {len(ONE)}"  # where ONE's stream ends
# Values whose text leaves something out, by the library's rule (what follows
# the stream's end, or the first zero unit, is not the text): (what, the
# input, the options, the lines out, the warning's words).
LEFT_OUT = [
    ("CR-only line ends run two values together", f"{ONE}\r{TWO}\r\n".encode(), [],
     ["one"], f"line 1: warning: left out {(len(TWO) + 2) // 2} packed bytes after the "
              f"stream's end ({AFTER_ONE})"),
    ("two values on one line", f"{ONE} {TWO}\n".encode(), [], ["one"],
     f"line 1: warning: left out {(len(TWO) + 2) // 2} packed bytes after the stream's end"),
    ("-z on LF-separated input", f"{ONE}\n{TWO}\n".encode(), ["-z"], ["one"],
     f"value 1: warning: left out {(len(TWO) + 2) // 2} packed bytes after the stream's end"),
    ("a zero unit inside the text", (pack("ab\0cd") + "\n").encode(), [], ["ab"],
     "line 1: warning: left out 2 units after a zero unit (unit 2 of the text)"),
    ("an odd inflated byte", (pack_bytes(b"a\0b") + "\n").encode(), [], ["ab"],
     "line 1: warning: the inflated bytes end in an odd byte (0x62), kept as the text's last "
     "character U+0062"),
]
# What is left out here is nothing: white space after the stream's end, zero
# units after the text.
NOTHING_LEFT_OUT = [
    ("white space after the stream's end", f"{ONE} \t\n".encode(), ["one"]),
    ("zero units at the end", (pack("ab\0\0") + "\n").encode(), ["ab"]),
    ("an odd zero byte at the end", (pack_bytes(b"a\0\0") + "\n").encode(), ["a"]),
]


def case_left_out():
    for what, source, args, expect, warning in LEFT_OUT:
        sep = "\0" if "-z" in args else "\n"
        for jobs in ("1", "3"):
            status, out, err = run(["decode", "-j", jobs] + args, source)
            got = out.decode("utf-8").split(sep)[:-1]
            check(status == 0 and got == expect, f"{what} -j {jobs}: {status} {got!r} {err!r}")
            check(warning in err, f"{what}: {warning!r} not in {err!r}")
            check(err.endswith("zelkimport: 1 value left something out "
                               "(the warnings above say what)\n"), f"{what}: no count: {err!r}")
        status, out, err = run(["decode", "--strict"] + args, source)
        got = out.decode("utf-8").split(sep)[:-1]
        check(status == 1 and got == [""], f"{what} --strict: {status} {got!r}")
        strict = warning.replace("warning: ", "")
        check(strict in err and "(--strict)" in err and
              err.endswith("1 value left something out and failed (--strict)\n"),
              f"{what} --strict: {strict!r} not said: {err!r}")
        status, out, err = run(["decode", "-q"] + args, source)
        check(status == 0 and err == "", f"{what} -q: {status} {err!r}")
    for what, source, expect in NOTHING_LEFT_OUT:
        status, out, err = run(["decode", "--strict"], source)
        check(status == 0 and lines(out) == expect and err == "",
              f"{what}: {status} {lines(out)!r} {err!r}")

    # In a table, the message names the record and the column or field; the
    # count comes once, at the end, after every value's message.
    table = f"id,p\n1,{ONE}\n2,{ONE}{TWO}\n3,{TWO}\n4,{pack('x')} {ONE}\n".encode()
    for jobs in ("1", "4"):
        status, out, err = run(["decode", "--csv", "--header", "--column", "p", "-j", jobs],
                               table)
        check(status == 0 and csv_rows(out) == [["id", "p"], ["1", "one"], ["2", "one"],
                                                ["3", "two"], ["4", "x"]],
              f"csv -j {jobs}: {status} {out!r}")
        said = err.splitlines()
        check(len(said) == 3 and said[0].startswith("zelkimport: record 3, column p: warning:")
              and said[1].startswith("zelkimport: record 5, column p: warning:") and
              said[2] == "zelkimport: 2 values left something out (the warnings above say what)",
              f"csv messages -j {jobs}: {err!r}")
    records = f'{{"p":"{ONE}{TWO}"}}\n{{"p":"{ONE}"}}\n'.encode()
    status, out, err = run(["decode", "--jsonl", "--field", "p", "--strict"], records)
    check(status == 1 and lines(out) == ['{"p":null}', '{"p":"one"}'] and
          f"line 1, field p: left out {len(TWO) // 2} packed bytes" in err,
          f"jsonl --strict: {out!r} {err!r}")
    # Many values: the same messages and count, whatever the threads.
    many = "".join(f"{pack(str(i))}{'00' if i % 7 == 0 else ''}\n" for i in range(20000))
    results = [run(["decode", "-j", j], many.encode()) for j in ("1", "8")]
    check(results[0] == results[1], "-j 1 and -j 8 differ on values that leave bytes out")
    check(results[0][2].count("warning: left out 1 packed byte after") == 2858 and
          results[0][2].endswith("2858 values left something out (the warnings above say what)\n"),
          f"many: {results[0][2][-200:]!r}")


def explain_json(args, stdin=b""):
    status, out, err = run(["explain", "--json"] + args, stdin)
    return status, [json.loads(line) for line in lines(out)], err


CUT = pack("a text that is cut short somewhere")[:40]
EXPLAIN_ARGUMENTS = [
    # (what, value, words of the line, fields of the JSON object)
    ("valid", ABC, "valid: 3 text units from 12 packed bytes (6 bytes inflated, ratio 0.50)",
     {"verdict": "valid", "reason": None, "text_units": 3, "warnings": []}),
    ("bytes after the stream's end", ABC + "00FF",
     "leaves out 2 packed bytes after the stream's end (from packed byte 12, unit 24)",
     {"verdict": "warning", "warnings": [{"reason": "bytes after the stream's end",
                                          "bytes": 2, "at_byte": 12}]}),
    ("checksum", "4B64486248660000049A0128",
     "not a valid packed text (checksum mismatch): the stream is whole, but its checksum "
     "(packed bytes 8 to 11) is not that of its 6 inflated bytes; 3 text units before the fault",
     {"reason": "checksum mismatch", "detail": "incorrect data check", "at_byte": 8}),
    ("cut short", CUT, "not a valid packed text (cut short): looks cut short after 20 "
     "packed bytes", {"reason": "cut short", "read_bytes": 20, "at_byte": 19}),
    ("damaged, with zlib's words and where", "4B64-86248660000049A0127",
     'not a valid packed text (damaged stream): zlib says "invalid distance too far back" '
     "at packed byte 7 (unit 14)", {"reason": "damaged stream", "at_unit": 14}),
    ("a bad block type", "07" + ABC[2:], 'zlib says "invalid block type" at packed byte 0',
     {"reason": "damaged stream", "detail": "invalid block type"}),
    ("the pair rule that stopped the digits", "4B6448624866\u3000\u300000049A0127",
     "valid: 3 text units from 12 packed bytes (6 bytes inflated, ratio 0.50); 1 pair not two "
     "plain digits, the first at unit 12: white space (U+3000 U+3000), which the reader skips "
     "while each pair still starts two characters on, so the digits after it pair up "
     "differently",
     {"pair_rule": "white space skipped", "pair_at_unit": 12, "pair_units": [0x3000, 0x3000],
      "verdict": "valid"}),
    # Each said in a user's words: no digits is no stream, not one cut short;
    # spaced pairs are not read as if the spaces were ignored.
    ("no digits at all", "zz",
     "not a valid packed text: it holds no hexadecimal digit, so it spells no stream",
     {"reason": "cut short", "verdict": "failed"}),
    ("spaced pairs", "4B 64 48 62 48 66 00 00 04 9A 01 27",
     "white space (U+0020 U+0036), which the reader skips while each pair still starts two "
     "characters on, so the digits after it pair up differently",
     {"reason": "checksum mismatch", "pair_rule": "white space skipped"}),
    ("an odd inflated byte, kept", pack_bytes(b"a\0b"),
     "the inflated bytes end in an odd byte (0x62), kept as the text's last character U+0062",
     {"verdict": "warning", "warnings": [{"reason": "odd inflated byte", "byte": 0x62}]}),
    ("0x", "4B0x486248660000049A0127", "the first at unit 2: a 0x prefix ('0x')",
     {"pair_rule": "a 0x prefix"}),
    ("an odd last digit", ABC + "5", "the first at unit 24: an odd last digit ('5')",
     {"pair_rule": "an odd last digit", "verdict": "warning"}),
    ("past the capacity, by how much", pack("a" * 3000, 9),
     "not a valid packed text (past the capacity): inflates past the capacity of "
     "10 x (n + 2) = ", {"reason": "past the capacity", "excess_at_least": False}),
]


def case_explain():
    values = [v for _, v, _, _ in EXPLAIN_ARGUMENTS]
    status, out, err = run(["explain", "--"] + values)
    said = lines(out)
    check(status == 1 and len(said) == len(values) and err == "", f"explain: {status} {err!r}")
    for i, ((what, _, words, _), line) in enumerate(zip(EXPLAIN_ARGUMENTS, said)):
        check(line.startswith(f"argument {i + 1}: ") and words in line,
              f"explain, {what}: {words!r} not in {line!r}")
    status, got, err = explain_json(["--"] + values)
    for i, ((what, _, _, fields), obj) in enumerate(zip(EXPLAIN_ARGUMENTS, got)):
        check(obj.get("record") == i + 1 and {k: obj.get(k) for k in fields} == fields,
              f"explain --json, {what}: {obj}")
    # Every object has every field; the excess is counted exactly.
    check(all(set(o) == set(got[0]) for o in got), "explain --json: fields differ")
    raw = "a" * 3000
    n = len(pack(raw, 9)) // 2
    check(got[-1]["excess_bytes"] == 2 * len(raw) - 10 * (n + 2),
          f"excess: {got[-1]['excess_bytes']} for {2 * len(raw) - 10 * (n + 2)}")
    # Far past the capacity, the excess is counted only as far as is cheap.
    zeros = zlib.compress(bytes(64 << 20), 9)[2:].hex().upper()
    status, got, err = explain_json([], (zeros + "\n").encode())
    check(got[0]["excess_at_least"] is True and got[0]["excess_bytes"] == 1 << 20,
          f"excess counted to {got[0]['excess_bytes']}")
    status, out, err = run(["explain"], (zeros + "\n").encode())
    check("by at least 1048576 bytes" in out.decode(), f"excess in words: {out!r}")
    status, out, err = run(["explain", ABC, ONE])
    check(status == 0, f"explain of valid values: {status}")
    status, out, err = run(["explain", "--strict", ABC + "00"])
    check(status == 1, f"explain --strict of a value that leaves bytes out: {status}")
    check("usage: zelkimport explain" in run(["explain", "--help"])[1].decode(), "explain --help")

    # Every input form, each value named as decode names it.
    forms = [
        (["-i", "-"], f"{ABC}\nzz\n\n".encode(),
         [(1, None, "valid"), (2, None, "failed"), (3, None, "failed")]),
        (["-z"], f"{ABC}\0{ONE}\n{TWO}\0".encode(), [(1, None, "valid"), (2, None, "warning")]),
        (["--csv", "--header", "--column", "p", "--column", "q"],
         f"id,p,q\n1,{ABC},zz\n\n2,{ONE}\n".encode(),
         [(2, "p", "valid"), (2, "q", "failed"), (4, "p", "valid"), (4, "q", "failed")]),
        (["--tsv", "--column", "2"], f"1\t{ABC}\n".encode(), [(1, "2", "valid")]),
        (["--jsonl", "--field", "p"],
         f'{{"p":"{ABC}"}}\n{{"p":null}}\n{{"q":1}}\n[1]\n{{"p":"{ABC}00"}}\n'.encode(),
         [(1, "p", "valid"), (3, "p", "failed"), (4, "p", "failed"), (5, "p", "warning")]),
    ]
    for args, source, want in forms:
        key = "field" if "--jsonl" in args else "column"
        for jobs in ("1", "3"):
            status, got, err = explain_json(args + ["-j", jobs], source)
            seen = [(o["record"], o.get(key), o["verdict"]) for o in got]
            check(seen == want, f"explain {args} -j {jobs}: {seen}")
        status, out, err = run(["explain"] + args, source)
        check(len(lines(out)) == len(want), f"explain {args}: {out!r}")
    status, out, err = run(["explain", "--csv", "--header", "--column", "p"],
                           f"id,p\n1,{ABC},x\n2\n".encode())
    check(lines(out)[1] == "record 3, column p: no such column in this record",
          f"explain, no such column: {out!r}")
    status, got, err = explain_json([], "4B64\n\xff\n".encode("latin-1"))
    check([o["reason"] for o in got] == ["cut short", "not valid UTF-8"], f"refused: {got}")


SALVAGE_TEXT = "Salvage me: " + prose(3000, seed=5)


def case_salvage():
    whole = pack(SALVAGE_TEXT)
    cut = whole[: len(whole) // 2]
    checksum = whole[:-1] + ("0" if whole[-1] != "0" else "1")
    capacity = pack("a" * 3000, 9)
    source = f"{ABC}\n{cut}\n{checksum}\n{capacity}\n".encode()
    for jobs in ("1", "3"):
        status, out, err = run(["decode", "--salvage", "-j", jobs], source)
        got = lines(out)
        check(status == 1 and len(got) == 4 and got[0] == "abc" and got[3] == "",
              f"--salvage -j {jobs}: {status} {[g[:20] for g in got]}")
        check(len(got[1]) > 100 and SALVAGE_TEXT.startswith(got[1]),
              f"--salvage: a cut stream gives no start of its text: {got[1][:40]!r}")
        check(got[2] == SALVAGE_TEXT, "--salvage: a checksum that differs gives the text whole")
        units = [len(utf16_units(t)) // 2 for t in (got[1], SALVAGE_TEXT)]
        check(f"line 2: not a valid packed text (cut short); salvaged {units[0]} units" in err
              and f"line 3: not a valid packed text (checksum mismatch); salvaged "
                  f"{units[1]} units" in err and
              "line 4: not a valid packed text (past the capacity)\n" in err,
              f"--salvage messages: {err!r}")
    status, out, err = run(["decode", "--salvage", "--json"], source)
    got = [json.loads(l) for l in lines(out)]
    check(got[0] == "abc" and SALVAGE_TEXT.startswith(got[1]) and got[3] is None,
          f"--salvage --json: {got[3]!r}")
    status, out, err = run(["decode"], source)
    check(lines(out)[1:] == ["", "", ""], "without --salvage a failed value gives nothing")
    status, out, err = run(["decode", "--csv", "--salvage", "--column", "2"],
                           f"1,{cut},z\n".encode())
    row = csv_rows(out)[0]
    check(status == 1 and row[0] == "1" and row[2] == "z" and SALVAGE_TEXT.startswith(row[1]),
          f"--salvage --csv: {row[:1]} {row[2:]}")
    check("--salvage" in run(["decode", "--help"])[1].decode(), "decode --help: --salvage")
    status, out, err = run(["encode", "--salvage", "x"])
    check(status == 2 and "unknown option --salvage" in err, f"encode --salvage: {err}")


def case_report():
    tmp = tempfile.mkdtemp()
    try:
        path = os.path.join(tmp, "report.jsonl")
        source = f"{ABC}\nzz\n{ONE}{TWO}\n{ABC}\n\xff\n".encode("latin-1")
        for jobs in ("1", "4"):
            status, out, err = run(["decode", "--report", path, "-j", jobs], source)
            got = report_lines(path)
            check(status == 1 and [(o["record"], o["verdict"], o["reason"]) for o in got] ==
                  [(2, "failed", "cut short"), (3, "warning", None),
                   (5, "failed", "not valid UTF-8")], f"--report -j {jobs}: {got}")
            check(got[1]["warnings"][0]["bytes"] == len(TWO) // 2, f"--report warning: {got[1]}")
        # Many values on many threads: one line each, in input order.
        values = [ABC if i % 5 else "zz" for i in range(30000)]
        status, out, err = run(["decode", "--report", path, "-j", "8", "-q"],
                               ("\n".join(values) + "\n").encode())
        got = report_lines(path)
        check(status == 1 and [o["record"] for o in got] == list(range(1, 30001, 5)),
              f"--report -j 8: {len(got)} lines")
        # Columns and fields are named; --fail-fast stops the report where it
        # stops the run.
        status, out, err = run(["decode", "--csv", "--header", "--column", "p", "--report", path],
                               f"id,p\n1,zz\n2,{ABC}\n".encode())
        got = report_lines(path)
        check([(o["record"], o["column"]) for o in got] == [(2, "p")], f"csv report: {got}")
        status, out, err = run(["decode", "--jsonl", "--field", "p", "--report", path],
                               b'{"q":1}\n')
        got = report_lines(path)
        check([(o["record"], o["field"], o["reason"]) for o in got] ==
              [(1, "p", "no such field in this record")], f"jsonl report: {got}")
        status, out, err = run(["decode", "--fail-fast", "--report", path],
                               ((ABC + "\n") * 5000 + "zz\nzz\n").encode())
        got = report_lines(path)
        check(status == 1 and [o["record"] for o in got] == [5001], f"--fail-fast: {got}")
        status, out, err = run(["explain", "--report", path, ABC, "zz", ABC + "00"])
        got = report_lines(path)
        check([o["record"] for o in got] == [2, 3], f"explain --report: {got}")
        status, out, err = run(["decode", "--report", os.path.join(tmp, "no", "r"), ABC])
        check(status == 2 and "cannot create the report" in err and out == b"",
              f"--report into a missing folder: {status} {err}")
    finally:
        import shutil
        shutil.rmtree(tmp)


def case_size_limit_named():
    """Over the library's size limit, the tool says so, by the name every
    front end gives."""
    if ON_WINDOWS:
        return SKIP  # 0.9 GB of units beside the input: too much for a 32-bit host
    path = write_temp(b"0" * 429_496_725 + b"\n" + ABC.encode() + b"\n")
    try:
        status, out, err = run(["decode", "-j", "1", "-i", path])
        check(status == 1 and lines(out) == ["", "abc"] and
              "line 1: over the size limit\n" in err, f"over the limit: {status} {err!r}")
    finally:
        os.unlink(path)
    # Refused by its length as it is read: its units (twice its size) are
    # never made, and a far longer one is not held whole, so under a limit
    # well below three times its size the values after it are still read.
    import shutil
    if shutil.which("prlimit") is None:
        return None
    for size in (429_496_725, 600 << 20):
        with tempfile.NamedTemporaryFile(delete=False, suffix=".txt") as f:
            piece = b"41" * (1 << 19)
            for _ in range(size >> 20):
                f.write(piece)
            f.write(b"0" * (size & ((1 << 20) - 1)))
            f.write(("\n" + ABC + "\n" + "zz\n").encode())
            path = f.name
        try:
            p = subprocess.run(["prlimit", f"--as={1 << 30}"] + EXE +
                               ["decode", "-j", "1", "-i", path],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
            err = p.stderr.decode()
            check(p.returncode == 1 and lines(p.stdout) == ["", "abc", ""] and
                  "line 1: over the size limit\n" in err and "line 3: not a valid" in err,
                  f"{size} bytes under 1 GiB: {p.returncode} {err!r}")
        finally:
            os.unlink(path)
    return None


def run_with(args, stdin=None, stdout=None, stderr=None, closed=()):
    """Runs zelkimport with its standard streams as given (open files, or
    None for temporary files whose bytes are returned) and the descriptors
    in `closed` closed in the child; returns (status, stdout, stderr)."""
    import contextlib
    with contextlib.ExitStack() as stack:
        out = stdout or stack.enter_context(tempfile.TemporaryFile())
        err = stderr or stack.enter_context(tempfile.TemporaryFile())

        def close():
            for fd in closed:
                os.close(fd)
        p = subprocess.run(EXE + list(args), stdin=stdin or subprocess.DEVNULL, stdout=out,
                           stderr=err, preexec_fn=close if closed else None, timeout=600)
        got = []
        for f, given in ((out, stdout), (err, stderr)):
            if given is None:
                f.seek(0)
                got.append(f.read())
            else:
                got.append(b"")
        return p.returncode, got[0], got[1].decode("utf-8", "replace")


def folder_state(folder):
    """Every name in a folder with what it holds (a link: its target)."""
    state = {}
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if os.path.islink(path):
            state[name] = "-> " + os.readlink(path)
        else:
            with open(path, "rb") as f:
                state[name] = f.read()
    return state


# One file under two of the names a run reads and writes: (what, platforms,
# the arguments with {D} for the folder, the file standard input reads or
# None). The folder holds in.txt (three values), out.txt, a symlink to
# in.txt and a hard link of it; nothing in it may change.
SAME_FILES = [
    ("the report is the input", "both", ["-q", "-i", "{D}/in.txt", "--report", "{D}/in.txt"], None),
    ("the output is the input", "both", ["-i", "{D}/in.txt", "-o", "{D}/in.txt"], None),
    ("the report is the output", "both",
     ["-i", "{D}/in.txt", "-o", "{D}/out.txt", "--report", "{D}/out.txt"], None),
    ("the report and the output, neither there yet", "both",
     ["-i", "{D}/in.txt", "-o", "{D}/new.txt", "--report", "{D}/./new.txt"], None),
    # Wine cannot tell which file an inherited handle is (Windows can).
    ("standard input is the report", "posix", ["--report", "{D}/in.txt"], "in.txt"),
    ("standard input is the output", "posix", ["-o", "{D}/in.txt"], "in.txt"),
    ("the output through a symlink to the input", "posix",
     ["-i", "{D}/in.txt", "-o", "{D}/link"], None),
    ("the input by another hard link", "posix", ["-i", "{D}/hard", "--report", "{D}/in.txt"],
     None),
    ("explain: the report is the input", "both",
     ["-i", "{D}/in.txt", "--report", "{D}/in.txt"], None),
]


def case_same_file():
    """A run never writes a file it reads, nor two of its writes one file."""
    import shutil
    platform = "windows" if ON_WINDOWS else "posix"
    source = f"{ABC}\nzz\n{ABC}\n".encode()
    for what, where, args, stdin in SAME_FILES:
        if where not in ("both", platform):
            continue
        tmp = tempfile.mkdtemp()
        try:
            with open(os.path.join(tmp, "in.txt"), "wb") as f:
                f.write(source)
            with open(os.path.join(tmp, "out.txt"), "wb") as f:
                f.write(b"old output\n")
            if not ON_WINDOWS:
                os.symlink("in.txt", os.path.join(tmp, "link"))
                os.link(os.path.join(tmp, "in.txt"), os.path.join(tmp, "hard"))
            before = folder_state(tmp)
            command = "explain" if what.startswith("explain") else "decode"
            full = [a.replace("{D}", tmp) for a in args]
            if stdin is not None:
                with open(os.path.join(tmp, stdin), "rb") as f:
                    status, out, err = run_with([command] + full, stdin=f)
            else:
                status, out, err = run([command] + full)
            check(status == 2 and "is the same file as" in err and out == b"",
                  f"{what}: status {status}, messages {err!r}")
            check(folder_state(tmp) == before, f"{what}: the folder changed: {folder_state(tmp)}")
        finally:
            shutil.rmtree(tmp)
    # Apart, the same names are taken: the report beside the input, the
    # output replacing another file.
    tmp = tempfile.mkdtemp()
    try:
        path = os.path.join(tmp, "in.txt")
        with open(path, "wb") as f:
            f.write(source)
        status, out, err = run(["decode", "-i", path, "-o", os.path.join(tmp, "out.txt"),
                                "--report", os.path.join(tmp, "r.txt")])
        check(status == 1 and sorted(os.listdir(tmp)) == ["in.txt", "out.txt", "r.txt"],
              f"apart: {status} {err!r}")
    finally:
        shutil.rmtree(tmp)
    return None


def case_closed_standard_descriptors():
    """Started with 0, 1 or 2 closed, the tool puts no file in their place:
    messages never go into the output or the report, nor texts into the
    report, and a missing stream that is needed is an error."""
    if ON_WINDOWS or EMULATED:
        return SKIP  # the emulator would take the free numbers for itself
    import shutil
    tmp = tempfile.mkdtemp()
    try:
        source = os.path.join(tmp, "in.txt")
        with open(source, "wb") as f:
            f.write(f"{ABC}\nzz\n{ABC}\n".encode())
        out, rep = os.path.join(tmp, "out.txt"), os.path.join(tmp, "r.txt")
        for closed, args, want, written in (
                ((2,), ["-i", source, "-o", out, "--report", rep], 1, b"abc\n\nabc\n"),
                ((1,), ["-i", source, "--report", rep], 2, None),
                ((1,), ["-i", source, "-o", out, "--report", rep], 1, b"abc\n\nabc\n"),
                ((0,), ["-o", out, "--report", rep], 2, None),
                ((0, 2), ["-o", out], 2, None)):
            for f in (out, rep):
                if os.path.exists(f):
                    os.unlink(f)
            status, _, err = run_with(["decode"] + args, closed=closed)
            check(status == want, f"closed {closed}: status {status}, expected {want}: {err!r}")
            if written is None:
                check(not os.path.exists(out), f"closed {closed}: {out} made")
            else:
                with open(out, "rb") as f:
                    check(f.read() == written, f"closed {closed}: the output holds more")
            if 1 in closed and want == 2:
                check("cannot write" in err, f"closed {closed}: {err!r}")
            if 0 in closed and 2 not in closed:
                check("cannot read standard input" in err, f"closed {closed}: {err!r}")
            if os.path.exists(rep) and 0 not in closed:
                got = report_lines(rep)
                check([o["record"] for o in got] == [2], f"closed {closed}: report {got}")
        for args in (["--version"], ["decode", "--help"]):
            status, _, err = run_with(args, closed=(1,))
            check(status == 2 and "cannot write" in err, f"{args}, 1 closed: {status} {err!r}")
    finally:
        shutil.rmtree(tmp)
    return None


def case_report_through_descriptor():
    """--report /dev/stderr (or /dev/stdout, /dev/fd/N) writes through the
    descriptor: a log it is appended to keeps what it held."""
    if ON_WINDOWS:
        return SKIP  # no such names
    import shutil
    tmp = tempfile.mkdtemp()
    try:
        log = os.path.join(tmp, "app.log")
        source = f"{ABC}\nzz\n".encode()
        for name, stream in (("/dev/stderr", 2), ("/dev/fd/2", 2), ("/dev/stdout", 1)):
            with open(log, "wb") as f:
                f.write(b"earlier log\n")
            with open(log, "ab") as f, tempfile.TemporaryFile() as values:
                values.write(source)
                values.seek(0)
                status, out, err = run_with(["decode", "--report", name], stdin=values,
                                            stdout=f if stream == 1 else None,
                                            stderr=f if stream == 2 else None)
            with open(log, "rb") as f:
                held = f.read().decode()
            check(status == 1 and held.startswith("earlier log\n") and
                  '"record":2' in held and '"reason":"cut short"' in held,
                  f"--report {name}: status {status}, the log holds {held!r}")
        # Output and messages in one file (> log 2>&1) with the report on
        # standard error: all three kept, mixed as the shell asked.
        with open(log, "wb") as f, tempfile.TemporaryFile() as values:
            values.write(source)
            values.seek(0)
            status, _, _ = run_with(["decode", "--report", "/dev/stderr"], stdin=values, stdout=f,
                                    stderr=f)
        with open(log, "rb") as f:
            held = f.read().decode()
        check(status == 1 and "abc\n" in held and "line 2: not a valid packed text" in held and
              '"record":2' in held, f"> log 2>&1: {status} {held!r}")
    finally:
        shutil.rmtree(tmp)
    return None


LINE_BREAK_TEXTS = ["one\nline break", "plain", "two\r\nCRLF", "a lone \r CR", "last"]


def case_line_breaks():
    """A decoded text holding a line break is written as it is, with one
    warning at the end that counts them and names the forms that keep
    values apart."""
    values = [pack(t) for t in LINE_BREAK_TEXTS]
    source = ("\n".join(values) + "\n").encode()
    expect = ("\n".join(LINE_BREAK_TEXTS) + "\n").encode()
    warning = ("zelkimport: warning: 3 texts hold a line break, written as it is, so output "
               "lines no longer answer values one to one (--json or -z keeps them apart)\n")
    for args, stdin in ((["-j", "1"], source), (["-j", "3"], source), (["--"] + values, b"")):
        status, out, err = run(["decode"] + args, stdin)
        check(status == 0 and out == expect and err == warning,
              f"{args[:2]}: {status} {out!r} {err!r}")
    status, out, err = run(["decode", values[0]])
    check(status == 0 and err.endswith("1 text holds a line break, written as it is, so output "
                                       "lines no longer answer values one to one (--json or -z "
                                       "keeps them apart)\n"), f"one: {err!r}")
    for args, stdin in ((["--json"], source), (["-q"], source),
                        (["-z"], "\0".join(values).encode() + b"\0"),
                        (["--csv", "--column", "1"], source)):
        status, out, err = run(["decode"] + args, stdin)
        check(status == 0 and err == "", f"{args}: warned: {err!r}")
    # The count is of every batch, whatever the threads.
    many = "".join(pack(f"v{i}\n" if i % 7 == 0 else f"v{i}") + "\n" for i in range(20000))
    results = [run(["decode", "-j", j], many.encode()) for j in ("1", "8")]
    check(results[0] == results[1] and
          results[0][2] == warning.replace("3 texts", "2858 texts"),
          f"many: {results[0][2]!r} {results[1][2]!r}")
    return None


def temporaries(folder, name):
    import re
    return sorted(n for n in os.listdir(folder)
                  if re.fullmatch(re.escape(name) + r"\.zelkimport-[A-Za-z0-9]{6}", n))


def start_output_run(target, others=()):
    """A decode -o TARGET whose input stays open, once its temporary file
    (not one of `others`) holds something."""
    import time
    p = subprocess.Popen(EXE + ["decode", "-j", "1", "-o", target], stdin=subprocess.PIPE,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    p.stdin.write((ABC + "\n").encode() * 5000)
    p.stdin.flush()
    folder, name = os.path.split(target)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        temp = [t for t in temporaries(folder, name) if t not in others]
        if temp and os.path.getsize(os.path.join(folder, temp[0])) > 0:
            return p, temp[0]
        time.sleep(0.01)
    check(False, "no temporary file beside the target")
    return p, None


def case_durable_output():
    """-o flushes the new file before it takes the target's name and the
    folder after; the temporary file a killed run leaves is removed by the
    next run to the same target, never one a live run holds."""
    if ON_WINDOWS:
        return SKIP  # wine: no strace, no SIGKILL of a Windows process to test
    import re
    import shutil
    import signal
    tmp = tempfile.mkdtemp()
    try:
        target = os.path.join(tmp, "t")
        if shutil.which("strace") is not None and not EMULATED:
            trace = os.path.join(tmp, "trace")
            p = subprocess.run(["strace", "-f", "-qq", "-o", trace, "-e",
                                "trace=openat,fsync,fdatasync,rename,renameat,renameat2"] +
                               EXE + ["decode", "-o", target, ABC],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=300)
            with open(trace) as f:
                calls = [line.split(None, 1)[1] for line in f if " " in line]
            os.unlink(trace)
            temp_fd = folder_fd = None
            order = []
            for call in calls:
                m = re.match(r'openat\(AT_FDCWD, "([^"]*)", ([^,)]*).*= (\d+)', call)
                if m and m.group(1).startswith(target + ".zelkimport-"):
                    temp_fd = m.group(3)
                elif m and m.group(1) == tmp and "O_DIRECTORY" in m.group(2) and \
                        "rename" in order:
                    folder_fd = m.group(3)
                elif re.match(r"f(data)?sync\((\d+)\)", call):
                    fd = re.match(r"f(data)?sync\((\d+)\)", call).group(2)
                    order.append("file" if fd == temp_fd and "rename" not in order else
                                 "folder" if fd == folder_fd else "other")
                elif call.startswith("rename") and f'"{target}"' in call:
                    order.append("rename")
            # Its status is not asked: a leak checker cannot run under a
            # tracer and says so at the end.
            with open(target, "rb") as f:
                check(f.read() == b"abc\n" and order == ["file", "rename", "folder"],
                      f"-o: flushes and rename in the order {order}: {p.stderr[-300:]!r}")
        elif shutil.which("strace") is None:
            print("strace not installed: the order of fsync and rename is not checked")
        if os.path.exists(target):
            os.unlink(target)

        # A run killed by force leaves its temporary file...
        killed, left = start_output_run(target)
        killed.send_signal(signal.SIGKILL)
        killed.wait()
        killed.stdin.close()
        check(temporaries(tmp, "t") == [left], f"SIGKILL: left {os.listdir(tmp)}")
        # ...which the next run to the target removes, saying so; one that
        # comes while that run goes keeps its file, and a name that only
        # looks like one is no temporary file.
        with open(os.path.join(tmp, "t.zelkimport-notes.txt"), "w") as f:
            f.write("not ours\n")
        live, held = start_output_run(target, others=[left])
        check(temporaries(tmp, "t") == [held], f"the next run: the folder {os.listdir(tmp)}")
        status, out, err = run(["decode", "-o", target, ABC])
        check(status == 0 and err == "" and temporaries(tmp, "t") == [held] and
              os.path.exists(os.path.join(tmp, "t.zelkimport-notes.txt")),
              f"a run beside a live one: {status} {err!r}, the folder {sorted(os.listdir(tmp))}")
        live.stdin.close()
        said = live.stderr.read().decode()
        live.stderr.close()
        check(live.wait(timeout=60) == 0 and temporaries(tmp, "t") == [] and
              f"removed {os.path.join(tmp, left)}, the temporary file of a run" in said,
              f"the next run: {live.returncode} {said!r}")
        with open(target, "rb") as f:
            check(f.read() == b"abc\n" * 5000, "the live run's output did not take its place")
    finally:
        shutil.rmtree(tmp)
    return None


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}
# Cases that measure the tool's own memory, or take a great deal of it, which
# a sanitizer's shadow memory and quarantine would swamp: plain builds only.
PLAIN_BUILDS_ONLY = {"constant_memory", "memory_limit", "size_limit_named"}


def main():
    global EXE, ON_WINDOWS, EMULATED
    ap = argparse.ArgumentParser()
    ap.add_argument("--list", action="store_true",
                    help="print the cases, a line each, 'plain' after those for plain "
                         "builds only, and stop")
    ap.add_argument("--exe")
    ap.add_argument("--case", choices=sorted(CASES))
    ap.add_argument("--emulator", nargs=argparse.REMAINDER, default=[])
    args = ap.parse_args()
    if args.list:
        for name in CASES:
            print(name + (" plain" if name in PLAIN_BUILDS_ONLY else ""))
        return 0
    if not args.exe or not args.case:
        ap.error("--exe and --case are needed")
    EXE = [w for w in args.emulator if w] + [args.exe]
    ON_WINDOWS = args.exe.lower().endswith(".exe")
    EMULATED = len(EXE) > 1
    if CASES[args.case]() == SKIP:
        print(f"{args.case}: does not apply to this build")
        return SKIP
    for f in FAILURES:
        print("FAIL:", f)
    print(f"{args.case}: {'failed' if FAILURES else 'passed'}")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
