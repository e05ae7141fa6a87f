"""The zelkimport module against packed texts made here with Python's own
zlib, so that a fault shared by the module's encoder and decoder cannot hide.
"""
import gc
import json
import os
import pickle
import random
import re
import subprocess
import sys
import tracemalloc
import zlib
from concurrent.futures import ThreadPoolExecutor

import pytest

import zelkimport
from zelkimport import DecodeError, decode, decode_many, encode

SAMPLE = "4B64486248660000049A0127"            # abc
STORED = "010600F9FF610062006300049A0127"       # abc as a stored block
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
HEADER = os.path.join(ROOT, "ZelkImport", "include", "ZelkImport.h")
# The library's fixtures from other deflate producers (zopfli, pigz): name,
# packed text, the UTF-16LE bytes it inflates to.
PRODUCERS = os.path.join(ROOT, "tests", "fixtures", "producers.txt")


# The library's table of decode cases, written once as data for every front
# end (tests/fixtures/make_cases.py writes it); the helpers that made it make
# this file's other values too.
sys.path.insert(0, os.path.join(ROOT, "tests", "fixtures"))
from make_cases import pack, pack_bytes, padded  # noqa: E402

with open(os.path.join(ROOT, "tests", "fixtures", "cases.json"), encoding="ascii") as f:
    CASES = [(c["what"], c["packed"], c["text"], c["reason"]) for c in json.load(f)["cases"]]
# bytes are Python's own kind of input
CASES.append(("sample as bytes", SAMPLE.encode(), "abc", None))


@pytest.mark.parametrize("what,packed,text,reason", CASES, ids=[c[0] for c in CASES])
def test_decode_table(what, packed, text, reason):
    if text is None:
        with pytest.raises(DecodeError) as caught:
            decode(packed)
        assert caught.value.reason == reason
        assert decode_many([packed], errors="none") == [None]
    else:
        assert decode(packed) == text
        assert decode_many([packed]) == [text]


def test_other_producers_fixtures():
    with open(PRODUCERS, encoding="ascii") as f:
        fixtures = [line.split() for line in f if line.strip()]
    assert fixtures
    for name, packed, raw in fixtures:
        assert decode(packed) == bytes.fromhex(raw).decode("utf-16-le", "surrogatepass"), name


def test_decode_error_is_value_error_with_reason():
    with pytest.raises(ValueError) as caught:
        decode("4B64486248660000049A0128")
    error = caught.value
    assert isinstance(error, DecodeError)
    assert error.index is None
    assert "not a valid packed text" in str(error)


# (value, the reason's name: the same the command-line host and the SQL
# functions give)
LIBRARY_REASONS = [
    ("", "empty"),
    ("4B64486248660000049A0128", "checksum mismatch"),
    ("4B64486248660000", "cut short"),
    ("4B64-86248660000049A0127", "damaged stream"),
    (padded(10001, 998), "past the capacity"),
]


@pytest.mark.parametrize("value,reason", LIBRARY_REASONS, ids=[r for _, r in LIBRARY_REASONS])
def test_library_reason(value, reason):
    """What the library's diagnosis found, by its one name."""
    with pytest.raises(DecodeError) as caught:
        decode(value)
    assert caught.value.reason == reason
    assert str(caught.value) == f"not a valid packed text ({reason})"
    with pytest.raises(DecodeError) as caught:
        decode_many([SAMPLE, value], jobs=2)
    assert (caught.value.index, caught.value.reason) == (1, reason)
    assert str(caught.value) == f"value 1: not a valid packed text ({reason})"
    assert zelkimport.explain(value)["reason"] == reason


def cut_stream(text, keep):
    """The packed text of `text` with only its first `keep` packed bytes."""
    return pack(text)[:2 * keep]


EXPLAINED = [
    # (what, value, fields the explanation must hold)
    ("valid", SAMPLE, {"verdict": "valid", "reason": None, "packed_units": 24,
                       "packed_bytes": 12, "stream_bytes": 12, "inflated_bytes": 6,
                       "text_units": 3, "ratio": 0.5, "special_pairs": 0, "warnings": []}),
    ("bytes after the stream's end", SAMPLE + "DEADBEEF",
     {"verdict": "warning", "stream_bytes": 12,
      "warnings": [{"reason": "bytes after the stream's end", "bytes": 4, "at_byte": 12}]}),
    ("white space after the stream's end is nothing left out", SAMPLE + "  \t",
     {"verdict": "valid", "warnings": [], "pair_rule": "white space skipped",
      "pair_at_unit": 24}),
    ("units after a zero unit", pack("ab\0cd"),
     {"verdict": "warning", "text_units": 2,
      "warnings": [{"reason": "units after a zero unit", "units": 2, "at_unit": 2}]}),
    ("zero units at the end are nothing left out", pack("ab\0\0"),
     {"verdict": "valid", "text_units": 2, "warnings": []}),
    ("an odd inflated byte", pack_bytes(b"a\0b"),
     {"verdict": "warning", "text_units": 2, "inflated_bytes": 3,
      "warnings": [{"reason": "odd inflated byte", "byte": 0x62}]}),
    ("a sign among the digits", "4B6448624866+0-0+49A+127",
     {"verdict": "valid", "special_pairs": 4, "pair_rule": "a sign", "pair_at_unit": 12,
      "pair_units": [ord("+"), ord("0")]}),
    ("checksum", "4B64486248660000049A0128",
     {"verdict": "failed", "reason": "checksum mismatch", "detail": "incorrect data check",
      "at_byte": 8, "at_unit": 16, "inflated_bytes": 6, "salvage_units": 3,
      "text_units": None}),
    ("cut short", cut_stream("hello there", 10),
     {"verdict": "failed", "reason": "cut short", "read_bytes": 10, "at_byte": 9,
      "detail": None}),
    ("damaged", "4B64-86248660000049A0127",
     {"verdict": "failed", "reason": "damaged stream",
      "detail": "invalid distance too far back", "at_byte": 7, "pair_rule": "a sign",
      "pair_at_unit": 4}),
    ("past the capacity", padded(10001, 998),
     {"verdict": "failed", "reason": "past the capacity", "capacity": 10000,
      "inflated_bytes": 10000, "excess_bytes": 1, "excess_at_least": False,
      "salvage_units": None}),
    ("exactly the capacity, the padding left out", padded(10000, 998),
     {"verdict": "warning", "inflated_bytes": 10000, "text_units": 5000}),
    ("empty", "", {"verdict": "failed", "reason": "empty", "packed_units": 0}),
    ("holds U+0000", SAMPLE + "\0", {"verdict": "failed", "reason": "holds U+0000",
                                     "packed_units": None}),
    ("bytes that are not ASCII", b"\xa0", {"verdict": "failed",
                                           "reason": "bytes that are not ASCII"}),
]


@pytest.mark.parametrize("what,value,fields", EXPLAINED, ids=[c[0] for c in EXPLAINED])
def test_explain(what, value, fields):
    got = zelkimport.explain(value)
    assert set(got) >= set(zelkimport.explain(SAMPLE)), "every explanation has every field"
    assert {k: got[k] for k in fields} == fields


def test_explain_cut_short_at_every_length():
    """A stream cut anywhere before its end fails, by a fault of the stream
    (a short cut of text that compresses well passes the capacity first),
    and a cut one names no more units before the fault than the text has."""
    text = "cut me anywhere, " * 20
    whole = pack(text)
    seen = set()
    for keep in range(1, len(whole) // 2):
        got = zelkimport.explain(whole[:2 * keep])
        seen.add(got["reason"])
        assert got["verdict"] == "failed", keep
        assert got["reason"] in ("cut short", "damaged stream", "past the capacity"), keep
        if got["reason"] == "cut short":
            assert 0 <= got["salvage_units"] <= len(text), keep
            assert got["read_bytes"] == keep, keep
    assert "cut short" in seen


# Run with the address space capped just above what the packed text and its
# units take, so that the library's result block cannot be had.
OUT_OF_MEMORY = r"""
import resource, zelkimport
value = "0" * 20_000_000            # capacity 100 MB
def vm():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[0]) * resource.getpagesize()
limit = vm() + 75_000_000
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
for call in (lambda: zelkimport.decode(value),
             lambda: zelkimport.decode_many([value], jobs=1, errors="none")):
    try:
        call()
        print("no error")
    except MemoryError:
        print("MemoryError")
    except zelkimport.DecodeError as e:
        print("DecodeError", e.reason)
"""


def test_out_of_memory_is_memory_error():
    """Running out of memory says nothing of the value: MemoryError, never
    DecodeError or None."""
    run = subprocess.run([sys.executable, "-c", OUT_OF_MEMORY], capture_output=True,
                         text=True, timeout=120)
    assert run.stdout.split("\n")[:2] == ["MemoryError", "MemoryError"], run.stderr


def test_memory_error_says_what_ran_out():
    """A MemoryError names the call and what it could not get, not ()."""
    script = OUT_OF_MEMORY.replace("except MemoryError:", "except MemoryError as e:").replace(
        'print("MemoryError")', 'print("MemoryError", e)')
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         timeout=120)
    said = run.stdout.split("\n")[:2]
    assert said[0] == "MemoryError decode: out of memory for the value's text", run.stderr
    assert said[1].startswith("MemoryError decode_many: out of memory decoding 1 values on up "
                              "to 1 threads"), run.stderr


def test_memory_error_names_the_value():
    """decode_many's MemoryError says whose text found no room, and how long
    its packed text is."""
    script = OUT_OF_MEMORY.replace("except MemoryError:", "except MemoryError as e:").replace(
        'print("MemoryError")', 'print("MemoryError", e)')
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         timeout=120)
    said = run.stdout.split("\n")[1]
    assert said.endswith(": no room for the text of value 0 (its packed text is 20000000 "
                         "characters)"), run.stdout + run.stderr


# A million short values under a 1 GiB address-space limit: their strs
# take about 100 MB, and a thread's stack and heap reserve, paid once a
# thread, must not take the rest, with the default jobs or more jobs than
# the machine has processors. The child prints what it got, or the
# MemoryError's words.
UNDER_ONE_GIB = r"""
import resource, sys, zelkimport
value, text, jobs = sys.argv[1], sys.argv[2], sys.argv[3]
values = [value] * 1_000_000
limit = 1 << 30
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
try:
    got = zelkimport.decode_many(values, jobs=None if jobs == "default" else int(jobs))
    print(len(got), sum(g == text for g in got))
except MemoryError as e:
    print("MemoryError", e)
"""


@pytest.mark.parametrize("jobs", ["default", "16", "64"])
def test_decode_many_under_one_gib(jobs):
    text = "row 1234 of the import: caf\u00e9 \u6570\u636e, and more words after it"
    run = subprocess.run([sys.executable, "-c", UNDER_ONE_GIB, pack(text), text, jobs],
                         capture_output=True, text=True, timeout=300)
    assert run.stdout.strip() == "1000000 1000000", (run.stdout, run.stderr[-2000:])


@pytest.mark.parametrize("value,reason", [
    (SAMPLE[:12] + "\0" + SAMPLE[13:], "holds U+0000"),
    (SAMPLE + "\0", "holds U+0000"),
    (SAMPLE.encode() + b"\0", "holds U+0000"),
    (SAMPLE.encode() + b"\xa0", "bytes that are not ASCII"),
])
def test_values_refused_before_the_library(value, reason):
    """A U+0000 would end the packed text early, and bytes must be ASCII: such
    values fail whole rather than decode a part."""
    with pytest.raises(DecodeError) as caught:
        decode(value)
    assert caught.value.reason == reason
    assert decode_many([value, SAMPLE], errors="none") == [None, "abc"]


@pytest.mark.parametrize("first", ["4", "\u00e9", "\u4e16", "\U0001F600", b"4"],
                         ids=["ascii", "latin-1", "two-byte", "four-byte", "bytes"])
def test_nul_refused_in_every_layout(first):
    """Each str layout (and bytes) becomes units by a loop of its own, in
    vector steps and then one by one: a U+0000 is seen wherever it stands."""
    rest = "4" * 40 if isinstance(first, str) else b"4" * 40
    nul = "\0" if isinstance(first, str) else b"\0"
    for at in (1, 7, 8, 15, 16, 17, 31, 32, 40, 41):
        value = (first + rest)[:at] + nul + (first + rest)[at:]
        with pytest.raises(DecodeError) as caught:
            decode(value)
        assert caught.value.reason == "holds U+0000", at
        assert decode_many([SAMPLE, value], errors="none") == ["abc", None], at
        if isinstance(value, str):
            with pytest.raises(ValueError):
                encode(value)


@pytest.mark.parametrize("text", [
    "abc", "caf\u00e9 \u00ff", "\u4e16\u754c", "\U0001F600 emoji", "\ud800",
    "a\udc00b", "\udc00\ud800", "end \ud83d", "\ud83d\ude00\ud800", "\u00e9\U0001F600\ud800x",
    "\ud83d\ude00",
], ids=ascii)
def test_result_layout_and_surrogates(text):
    """Every str layout, and unpaired surrogates kept as they are; the result
    must equal (and hash as) the same text made by Python itself."""
    # A high and a low surrogate next to each other are one character.
    want = text.encode("utf-16-le", "surrogatepass").decode("utf-16-le", "surrogatepass")
    got = decode(pack(text))
    assert got == want
    assert hash(got) == hash(want)
    assert got.isascii() == want.isascii()
    assert max(map(ord, got), default=0) == max(map(ord, want), default=0)


def test_surrogates_at_every_position():
    """Pairs and unpaired surrogates at every offset of texts long enough for
    several steps of 8 and 16 units, around and across their edges."""
    filler = "a\u00e9\u4e16bcdefghijklmnopqrstuvwxyz0123456789" * 2
    inserts = ["\U0001F600", "\ud800", "\udc00", "\udc00\ud800", "\U0001F600\ud83d",
               "\U0001F680\U0001F600"]
    texts = [filler[:at] + piece + filler[at:40] for piece in inserts for at in range(41)]
    texts += [filler[:n] for n in range(1, 60)]
    packed = [pack(t) for t in texts]
    want = [t.encode("utf-16-le", "surrogatepass").decode("utf-16-le", "surrogatepass")
            for t in texts]
    assert [decode(p) for p in packed] == want
    assert decode_many(packed, jobs=2) == want


def test_text_ends_at_zero_unit_or_odd_byte():
    assert decode(pack_bytes(b"a\0b\0\0\0c\0")) == "ab"
    assert decode(pack_bytes(b"a\0b")) == "ab"
    assert decode(pack_bytes(b"\0a")) == "\u6100"


def mixed_values(count, seed):
    """Values of every kind: short and long, each str layout, bytes, lower
    case, white space, and failures."""
    rng = random.Random(seed)
    words = ["data", "caf\u00e9", "\u00fcber", "\u6570\u636e", "\u6771\u4eac", "\U0001F600",
             "\U0001F680", "\u00c5ngstr\u00f6m", "value", "\ud800"]
    values = []
    for i in range(count):
        r = rng.random()
        length = rng.randint(0, 30) if r < 0.7 else rng.randint(31, 400) if r < 0.97 \
            else rng.randint(401, 6000)
        text = " ".join(rng.choice(words) for _ in range(length // 5 + 1))[:length]
        packed = pack(text, rng.choice((0, 1, 6, 9)))
        kind = rng.random()
        if kind < 0.05:
            packed = packed[:-1] + ("0" if packed[-1] != "0" else "1")    # checksum
        elif kind < 0.08:
            packed = packed[: len(packed) // 2]                            # cut short
        elif kind < 0.15:
            packed = packed.lower()
        elif kind < 0.25:
            packed = packed.encode()
        elif kind < 0.28:
            packed = packed + "\u3000\u3000"   # white space after the checksum
        values.append(packed)
    return values


@pytest.fixture(scope="module")
def mixed():
    values = mixed_values(6000, 7)
    expected = []
    for v in values:
        try:
            expected.append(decode(v))
        except DecodeError:
            expected.append(None)
    assert 0 < expected.count(None) < len(values) // 5
    return values, expected


@pytest.mark.parametrize("jobs", [1, 8, None])
def test_decode_many_equals_a_loop(mixed, jobs):
    values, expected = mixed
    assert decode_many(values, jobs=jobs, errors="none") == expected
    ok = [v for v, e in zip(values, expected) if e is not None]
    assert decode_many(iter(ok), jobs=jobs) == [e for e in expected if e is not None]


@pytest.mark.parametrize("jobs", [1, 8])
def test_decode_many_raises_for_the_first_failure(mixed, jobs):
    values, expected = mixed
    first = expected.index(None)
    with pytest.raises(DecodeError) as caught:
        decode_many(values, jobs=jobs)
    assert caught.value.index == first
    assert f"value {first}:" in str(caught.value)


def test_decode_many_takes_any_iterable():
    assert decode_many([]) == []
    assert decode_many(()) == []
    assert decode_many((SAMPLE, STORED.encode())) == ["abc", "abc"]
    assert decode_many(v for v in [SAMPLE] * 3) == ["abc"] * 3
    assert decode_many({SAMPLE: 1}) == ["abc"]


def test_decode_error_pickles():
    """Errors cross process boundaries (Dask, multiprocessing) whole."""
    with pytest.raises(DecodeError) as caught:
        decode_many([SAMPLE, "zz"])
    again = pickle.loads(pickle.dumps(caught.value))
    assert type(again) is DecodeError
    assert (again.index, again.reason, str(again)) == (
        caught.value.index, caught.value.reason, str(caught.value))


ROUND_TRIPS = [
    "", "abc", "Gr\u00fc\u00dfe, \u4e16\u754c \U0001F600", "\u6587\u5b57" * 300,
    "\U0001F600\U0001F680" * 50, "a" * 100_000, "\u4e16" * 50_000, "\ud800 lone",
    "x" * 5,
]


@pytest.mark.parametrize("text", ROUND_TRIPS, ids=range(len(ROUND_TRIPS)))
@pytest.mark.parametrize("level", [0, 1, 6, 9])
def test_encode_round_trip(text, level):
    packed = encode(text, level=level)
    assert re.fullmatch("[0-9A-F]*", packed)
    assert decode(packed) == text
    # Where zlib's own stream fits the capacity it is the packed text; the
    # long runs do not, and take the fallback. (Stored blocks, level 0, are
    # cut where the output buffer ends, which differs between the two.)
    raw = text.encode("utf-16-le", "surrogatepass")
    stream = zlib.compress(raw, level)
    if level > 0 and len(raw) <= 10 * len(stream):
        assert packed == stream[2:].hex().upper()
    else:
        assert len(raw) <= 10 * (len(packed) // 2 + 2)


def test_encode_default_level_and_refusals():
    assert encode("abc") == encode("abc", 6) == pack("abc", 6)
    with pytest.raises(ValueError):
        encode("a\0b")
    for level in (-1, 10):
        with pytest.raises(ValueError):
            encode("abc", level=level)


BAD_TYPES = [
    (decode, (None,), {}),
    (decode, (42,), {}),
    (decode, (bytearray(b"4B64"),), {}),
    (decode, ([SAMPLE],), {}),
    (decode_many, (42,), {}),
    (decode_many, (SAMPLE,), {}),
    (decode_many, (SAMPLE.encode(),), {}),
    (decode_many, ([SAMPLE, None],), {}),
    (decode_many, ([SAMPLE, 42],), {"errors": "none"}),
    (decode_many, ([SAMPLE],), {"jobs": "2"}),
    (decode_many, ([SAMPLE],), {"jobs": 1.5}),
    (decode_many, ([SAMPLE],), {"errors": None}),
    (decode_many, ([SAMPLE], 2), {}),
    (encode, (b"abc",), {}),
    (encode, (None,), {}),
    (encode, ("abc",), {"level": "6"}),
]


@pytest.mark.parametrize("function,args,kwargs", BAD_TYPES)
def test_bad_types(function, args, kwargs):
    with pytest.raises(TypeError):
        function(*args, **kwargs)


@pytest.mark.parametrize("kwargs", [{"jobs": 0}, {"jobs": -3}, {"errors": "ignore"}])
def test_bad_options(kwargs):
    with pytest.raises(ValueError):
        decode_many([SAMPLE], **kwargs)


def test_version_is_the_headers():
    with open(HEADER, encoding="utf-8") as f:
        header = f.read()
    parts = [re.search(rf"#define ZELKIMPORT_VERSION_{p} (\d+)", header).group(1)
             for p in ("MAJOR", "MINOR", "PATCH")]
    assert zelkimport.__version__ == ".".join(parts)


def resident_kib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024


def test_no_leaks_across_many_calls():
    """Python objects (tracemalloc, and the total reference count on a debug
    build) and the library's own blocks (resident memory) stay flat."""
    values = [SAMPLE, pack("\u4e16\U0001F600" * 200), pack("x" * 3000, 1), "zz",
              SAMPLE + "\0", padded(10001, 998), STORED.encode()]
    long_text = "caf\u00e9 " * 2000

    def work():
        for v in values:
            try:
                decode(v)
            except DecodeError:
                pass
        decode_many(values, jobs=2, errors="none")
        try:
            decode_many(values, jobs=2)
        except DecodeError:
            pass
        encode(long_text)
        for bad in (None, [1]):
            try:
                decode_many(bad)
            except TypeError:
                pass

    for _ in range(200):
        work()
    gc.collect()
    refs = getattr(sys, "gettotalrefcount", lambda: 0)()
    rss = resident_kib()
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        for _ in range(2000):
            work()
        gc.collect()
        grown = tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()
    assert grown < 64 * 1024, f"{grown} bytes of Python objects left behind"
    if hasattr(sys, "gettotalrefcount"):
        assert sys.gettotalrefcount() - refs < 100
    # Each round decodes about 40 KB of text; a leaked block a round would
    # add tens of MB.
    assert resident_kib() - rss < 16 * 1024


def test_many_python_threads_at_once(mixed):
    values, expected = mixed
    rng = random.Random(3)
    long_text = "".join(rng.choice("abc\u00e9\u4e16 \U0001F600") for _ in range(20_000))
    long_value = pack(long_text, 1)   # long enough to release the GIL
    assert decode(long_value) == long_text
    failures = []

    def run(seed):
        rng = random.Random(seed)
        try:
            for _ in range(30):
                i = rng.randrange(len(values) - 200)
                if decode_many(values[i:i + 200], jobs=2, errors="none") != expected[i:i + 200]:
                    failures.append(("decode_many", i))
                if expected[i] is not None and decode(values[i]) != expected[i]:
                    failures.append(("decode", i))
                if decode(long_value) != long_text:
                    failures.append(("long", i))
                if decode(encode(long_text[: rng.randrange(1, 5000)], 1)) is None:
                    failures.append(("encode", i))
        except Exception as e:  # noqa: BLE001 - reported below
            failures.append(repr(e))

    with ThreadPoolExecutor(8) as pool:
        list(pool.map(run, range(8)))
    assert failures == []
