"""Checks of the arguments the package passes to the library.

The C interface keeps the low bits of a number that is too wide for its
field (a delay of 70000 ms travels as 4464); here such values are refused
before anything is sent, with the argument and its range named:
:class:`TypeError` for a value of the wrong kind, :class:`ValueError` for
one outside its range.
"""

from __future__ import annotations

import math
import operator
from typing import Iterable

__all__ = [
    "BYTE",
    "INT32",
    "WORD",
    "color_arg",
    "milliseconds_arg",
    "name_arg",
    "text_arg",
    "whole_arg",
]

# (lowest, highest) of the fields numbers travel in.
BYTE = (0, 0xFF)
WORD = (0, 0xFFFF)
INT32 = (-(2**31), 2**31 - 1)
_UINT32_MAX = 2**32 - 1


def whole_arg(value: object, name: str, bounds: tuple[int, int]) -> int:
    """`value` as an int within `bounds` (both included). Integers of any
    kind with ``__index__`` (numpy's too) are accepted; floats, bools and
    everything else are not."""
    low, high = bounds
    if isinstance(value, bool):
        raise TypeError(f"{name} must be a whole number from {low} to {high}, not {value!r}")
    try:
        number = operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{name} must be a whole number from {low} to {high}, not {value!r}") from None
    if not low <= number <= high:
        raise ValueError(f"{name} must be from {low} to {high}, not {number}")
    return number


def milliseconds_arg(seconds: object, name: str) -> int:
    """A time-out in seconds as the whole milliseconds the library takes
    (32 bits): more than 0 and at most 4294967 seconds (about 49 days)."""
    limit = _UINT32_MAX // 1000
    if isinstance(seconds, bool) or not isinstance(seconds, (int, float)):
        raise TypeError(f"{name} must be a number of seconds, not {seconds!r}")
    if not (math.isfinite(seconds) and 0 < seconds <= limit):
        raise ValueError(f"{name} must be more than 0 and at most {limit} seconds, not {seconds!r}")
    return max(1, int(seconds * 1000))


def name_arg(value: object, what: str) -> bytes:
    """A zone, group, sequence or module name as the bytes the library
    takes: a non-empty str without NUL characters (the C text would end at
    the first)."""
    if not isinstance(value, str):
        raise TypeError(f"{what} must be a str, not {type(value).__name__}")
    if not value:
        raise ValueError(f"{what} is empty")
    if "\0" in value:
        raise ValueError(f"{what} must not contain NUL characters: {value!r}")
    return value.encode()


def text_arg(value: object, what: str) -> bytes:
    """A text (possibly empty) as UTF-8 bytes, without NUL characters."""
    if not isinstance(value, str):
        raise TypeError(f"{what} must be a str, not {type(value).__name__}")
    if "\0" in value:
        raise ValueError(f"{what} must not contain NUL characters: {value!r}")
    return value.encode()


def color_arg(rgb: object, what: str = "color") -> tuple[int, int, int]:
    """(red, green, blue), each a whole number from 0 to 255, from any
    iterable of three (a tuple, a list, a numpy array)."""
    expected = f"{what} must be three whole numbers from 0 to 255 (red, green, blue)"
    if isinstance(rgb, (str, bytes)) or not isinstance(rgb, Iterable):
        raise TypeError(f"{expected}, not {rgb!r}")
    parts = list(rgb)
    if len(parts) != 3:
        raise ValueError(f"{expected}, not {rgb!r}")
    try:
        r, g, b = (whole_arg(part, what, BYTE) for part in parts)
    except TypeError:
        raise TypeError(f"{expected}, not {rgb!r}") from None
    except ValueError:
        raise ValueError(f"{expected}, not {rgb!r}") from None
    return r, g, b
