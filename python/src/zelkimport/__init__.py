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
"""
from ._core import DecodeError, __version__, decode, decode_many, encode

__all__ = ["DecodeError", "decode", "decode_many", "encode", "__version__"]
