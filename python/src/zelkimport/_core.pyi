from typing import Iterable, Literal, overload

__version__: str

class DecodeError(ValueError):
    """A value is not a valid packed text."""

    reason: str | None
    """Why, by the name every front end gives ('checksum mismatch', 'cut short',
    'over the size limit', ...)."""
    index: int | None
    """The position of the value in decode_many's input; None from decode."""

def decode(packed: str | bytes, /) -> str:
    """Decode one packed text; raises DecodeError if it is not one.
    Unpaired surrogates in the text come back as they are."""

@overload
def decode_many(
    values: Iterable[str | bytes], /, *, jobs: int | None = ..., errors: Literal["raise"] = ...
) -> list[str]: ...
@overload
def decode_many(
    values: Iterable[str | bytes], /, *, jobs: int | None = ..., errors: Literal["none"]
) -> list[str | None]: ...
def encode(text: str, /, level: int = ...) -> str:
    """The packed text of `text` (upper-case digits, level 0-9 as `zelkimport encode --level`)."""
def explain_json(packed: str | bytes, /) -> str:
    """The explanation of one packed text as the text of a JSON object."""
