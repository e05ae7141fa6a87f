"""zelkimport: decode ZelkImport packed text from Python.

Packed text is hexadecimal digits spelling a zlib stream whose two header
bytes were left out, inflating to UTF-16LE text. This package reads it with
the ZelkImport library itself (linked in), so every value decodes exactly as
the library decodes it: its rules for white space, signs, "0x" and odd
lengths, and its capacity limit.

    >>> import zelkimport
    >>> zelkimport.decode("4B64486248660000049A0127")
    'abc'
    >>> zelkimport.decode_many(["4B64486248660000049A0127", "zz"], errors="none")
    ['abc', None]
    >>> zelkimport.explain("4B64486248660000049A0128")["reason"]
    'checksum mismatch'
"""
import json as _json
from typing import Any as _Any

from ._core import DecodeError, __version__, decode, decode_many, encode, explain_json


def explain(packed: "str | bytes", /) -> "dict[str, _Any]":
    """What one packed text (str, or ASCII bytes) is, or exactly why it fails:
    a dict with the fields `zelkimport explain --json` and the SQL function
    zelk_explain give ("verdict": "valid", "warning" or "failed"; "reason";
    "detail", zlib's own words; the sizes, the offset where inflation stopped,
    the first pair that is not two plain digits, and "warnings", what a valid
    text leaves out). Units and bytes count from 0."""
    return _json.loads(explain_json(packed))


__all__ = ["DecodeError", "decode", "decode_many", "encode", "explain", "__version__"]
