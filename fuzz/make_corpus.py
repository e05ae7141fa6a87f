#!/usr/bin/env python3
"""make_corpus.py - writes the seed corpora of the fuzz targets.

corpus/read_string: valid packed texts made by zlib at several levels,
windows and strategies (first byte: how the target reads the rest, see
fuzz_common.h), the packed texts the design names, and host texts with
white space, signs and stray characters. corpus/pairs: character strings
for the pair conversion. corpus/guard_page: host texts whose last field runs
into the end of the string (the target replays corpus/read_string too). Inputs that fuzzing finds are added next to these
by hand (regress-*); this script leaves them alone.

Usage: fuzz/make_corpus.py   (rewrites the seed-* files)
"""
import os
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

SHAPE_HEX, REPAIR, LOWER, FAIL_IN_TURN = 1, 2, 4, 8

TEXTS = {
    "abc": "abc",
    "empty": "",
    "ascii": "The quick brown fox jumps over the lazy dog; every record comes back "
             "exact, from the first digit to the checksum at its end. " * 3,
    "latin": "caf\u00e9 na\u00efve r\u00e9sum\u00e9 \u00fcber Stra\u00dfe Ma\u00f1ana",
    "cjk": "\u6587\u5b57\u8868\u793a\u30c7\u30fc\u30bf\u6f22\u5b57\u5909\u63db" * 4,
    "emoji": "\U0001F600 smile \U0001F680 rocket",
    "run": "a" * 300,
}

# (text, level, window bits, strategy, mode)
PACKINGS = [
    ("abc", 6, 15, zlib.Z_DEFAULT_STRATEGY, SHAPE_HEX),
    ("abc", 0, 15, zlib.Z_DEFAULT_STRATEGY, SHAPE_HEX | LOWER),
    ("abc", 9, 9, zlib.Z_DEFAULT_STRATEGY, SHAPE_HEX | FAIL_IN_TURN),
    ("empty", 6, 15, zlib.Z_DEFAULT_STRATEGY, SHAPE_HEX),
    ("empty", 1, 10, zlib.Z_DEFAULT_STRATEGY, SHAPE_HEX | REPAIR),
    ("ascii", 0, 15, zlib.Z_DEFAULT_STRATEGY, SHAPE_HEX),
    ("ascii", 1, 15, zlib.Z_DEFAULT_STRATEGY, SHAPE_HEX | REPAIR),
    ("ascii", 6, 12, zlib.Z_DEFAULT_STRATEGY, SHAPE_HEX | FAIL_IN_TURN),
    ("ascii", 9, 9, zlib.Z_FILTERED, SHAPE_HEX | REPAIR),
    ("ascii", 9, 15, zlib.Z_HUFFMAN_ONLY, SHAPE_HEX | LOWER),
    ("latin", 6, 15, zlib.Z_FIXED, SHAPE_HEX | REPAIR),
    ("latin", 9, 11, zlib.Z_DEFAULT_STRATEGY, SHAPE_HEX),
    ("cjk", 1, 9, zlib.Z_DEFAULT_STRATEGY, SHAPE_HEX | REPAIR | FAIL_IN_TURN),
    ("cjk", 9, 15, zlib.Z_RLE, SHAPE_HEX),
    ("emoji", 6, 13, zlib.Z_DEFAULT_STRATEGY, SHAPE_HEX | REPAIR),
    ("emoji", 0, 9, zlib.Z_DEFAULT_STRATEGY, SHAPE_HEX | REPAIR | LOWER),
    ("run", 9, 15, zlib.Z_DEFAULT_STRATEGY, SHAPE_HEX | REPAIR),
    ("run", 1, 15, zlib.Z_RLE, SHAPE_HEX),
]


def pack(raw, level, wbits, strategy):
    c = zlib.compressobj(level, zlib.DEFLATED, wbits, 8, strategy)
    return (c.compress(raw) + c.flush())[2:]


def utf16(text):
    return text.encode("utf-16-le")


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


def main():
    rs = os.path.join(HERE, "corpus", "read_string")
    pairs = os.path.join(HERE, "corpus", "pairs")
    guard = os.path.join(HERE, "corpus", "guard_page")
    for folder in (rs, pairs, guard):
        if os.path.isdir(folder):
            for f in os.listdir(folder):
                if f.startswith("seed-"):
                    os.remove(os.path.join(folder, f))

    for text, level, wbits, strategy, mode in PACKINGS:
        packed = pack(utf16(TEXTS[text]), level, wbits, strategy)
        write(rs, f"{text}-l{level}-w{wbits}-s{strategy}-m{mode}", bytes([mode]) + packed)

    # Texts with a zero unit inside, and an odd number of bytes.
    write(rs, "zero-unit-inside", bytes([SHAPE_HEX]) + pack(b"a\0b\0\0\0c\0", 6, 15, 0))
    write(rs, "odd-bytes", bytes([SHAPE_HEX | REPAIR]) + pack(b"a\0b", 6, 15, 0))
    # Exactly the capacity 10 * (n + 2), padded after the checksum.
    raw = b"q\0" * 2000
    packed = pack(raw, 9, 15, 0)
    n = len(raw) // 10 - 2
    write(rs, "exactly-capacity", bytes([SHAPE_HEX]) + packed + bytes(n - len(packed)))
    write(rs, "exactly-capacity-fail-in-turn",
          bytes([SHAPE_HEX | FAIL_IN_TURN]) + packed + bytes(n - len(packed)))
    write(rs, "beyond-capacity", bytes([SHAPE_HEX]) + pack(b"a\0" * 5000, 9, 15, 0))
    # zlib stops with Z_BUF_ERROR here; every allocation fails in turn too.
    write(rs, "beyond-capacity-fail-in-turn",
          bytes([SHAPE_HEX | FAIL_IN_TURN]) + pack(b"a\0" * 5000, 9, 15, 0))
    # Z_DATA_ERROR at the checksum, with every allocation failing in turn.
    bad = bytearray(pack(utf16(TEXTS["latin"]), 6, 15, 0))
    bad[-1] ^= 1
    write(rs, "checksum-altered-fail-in-turn", bytes([SHAPE_HEX | FAIL_IN_TURN]) + bytes(bad))

    # Host texts as raw characters: the packed texts the design names, with
    # the characters the conversion treats specially.
    hosts = {
        "sample": "4B64486248660000049A0127",
        "sample-lower": "4b64486248660000049a0127",
        "empty-text": "030000000001",
        "stored-block": "010600F9FF610062006300049A0127",
        "checksum-altered": "4B64486248660000049A0128",
        "spaces-before": "    AB",
        "space-then-digits": " 4142",
        "not-a-digit": "4G42",
        "signs": "-1FF+1-0",
        "hex-prefix": "0x4B64486248660000049A0127",
        "odd-digit": "4B64486248660000049A01270",
        "wide-spaces": "\u3000 4B\u00a064\u2000486248660000049A0127",
        "fullwidth": "\uff14\uff22\u00b2\u0660",
        "nel-not-space": "\u00854B",
    }
    for name, text in hosts.items():
        write(rs, "host-" + name, bytes([0]) + utf16(text))
        write(pairs, name, bytes([0]) + utf16(text))
    # Texts whose last field is cut by the end of the string: white space
    # that runs to the end, a sign, a 0 that might start a 0x prefix.
    ends = {
        "ends-in-spaces": "4B64486248660000049A0127   ",
        "ends-in-wide-space": "4B64486248660000049A0127\u3000",
        "ends-in-sign": "4B64486248660000049A0127-",
        "ends-in-zero": "4B64486248660000049A01270",
        "one-digit": "7",
    }
    for name, text in ends.items():
        write(guard, name, bytes([0]) + utf16(text))
        write(pairs, name, bytes([0]) + utf16(text))
    # The alphabet mode: each byte picks a character (see fuzz_pairs.cpp).
    write(pairs, "alphabet-ramp", bytes([1]) + bytes(range(64)))
    write(pairs, "alphabet-spaces", bytes([1]) + bytes([22, 5, 23, 24, 7, 30, 1, 38, 16, 2]))


if __name__ == "__main__":
    main()
