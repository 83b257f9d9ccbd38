"""Checks of a configuration before it is uploaded.

The library's configuration reader, which the device shares, treats a known
key of an unusable type as absent or fails on it (``{"channels": 5}`` reads
as no channels, which would clear every zone), and stores numbers in 8 or
16 bits, wrapping, clamping or cutting what does not fit (a zone "length" of
70000 arrives as 4464, a channel "length" of -5 drops the channel). These
checks name each such key by its path, with the type or range expected.
Unknown keys are not checked.
"""

from __future__ import annotations

from typing import Any, Callable, Mapping, Optional, Sequence

__all__ = ["config_problems"]

Problems = list[str]
Check = Callable[[Any, str, Problems], None]

_BYTE = (0, 255)
_WORD = (0, 65535)
_CHANNEL_LENGTH = (1, 65535)

# Kinds: what the reader takes for a key, and how it is described.
_KINDS: dict[str, tuple[Callable[[Any], bool], str]] = {
    "object": (lambda v: isinstance(v, dict), "an object"),
    "array": (lambda v: isinstance(v, list), "an array"),
    "string": (lambda v: isinstance(v, str), "a string"),
    "number": (lambda v: isinstance(v, (int, float)) and not isinstance(v, bool), "a number"),
    "integer": (lambda v: isinstance(v, int) and not isinstance(v, bool), "a whole number"),
    "boolean": (lambda v: isinstance(v, bool), "true or false"),
    "scalar": (lambda v: isinstance(v, (str, int, float)), "a string, number or boolean"),
}


def _describe(value: Any) -> str:
    if isinstance(value, bool):
        return "a boolean"
    if isinstance(value, float):
        return "a fractional number"
    if isinstance(value, int):
        return "a number"
    if value is None:
        return "null"
    if isinstance(value, dict):
        return "an object"
    if isinstance(value, list):
        return "an array"
    return "a string" if isinstance(value, str) else type(value).__name__


class _Field:
    """A recognised key: the kind the reader uses, the check of an object's
    or array's content, and the range of a number."""

    def __init__(self, key: str, kind: str, nested: Optional[Check] = None,
                 bounds: Optional[tuple[int, int]] = None) -> None:
        self.key, self.kind, self.nested, self.bounds = key, kind, nested, bounds


def _expect(value: Any, kind: str, path: str, problems: Problems) -> bool:
    matches, expected = _KINDS[kind]
    if matches(value):
        return True
    problems.append(f"{path} is {_describe(value)}; {expected} is expected")
    return False


def _in_range(value: Any, bounds: tuple[int, int], path: str, problems: Problems) -> None:
    low, high = bounds
    whole = isinstance(value, int) or (isinstance(value, float) and value.is_integer())
    if whole and low <= value <= high:
        return
    shown = int(value) if isinstance(value, float) and value.is_integer() else value
    problems.append(f"{path} is {shown}; a whole number from {low} to {high} is expected")


def _fields(fields: Sequence[_Field]) -> Check:
    def check(entry: Any, path: str, problems: Problems) -> None:
        for field in fields:
            if field.key not in entry:
                continue
            at = f"{path}.{field.key}" if path else field.key
            value = entry[field.key]
            if not _expect(value, field.kind, at, problems):
                continue
            if field.bounds is not None:
                _in_range(value, field.bounds, at, problems)
            if field.nested is not None:
                field.nested(value, at, problems)

    return check


def _each_object(element: Check) -> Check:
    def check(array: Any, path: str, problems: Problems) -> None:
        for i, item in enumerate(array):
            at = f"{path}[{i}]"
            if _expect(item, "object", at, problems):
                element(item, at, problems)

    return check


def _each_string(array: Any, path: str, problems: Problems) -> None:
    for i, item in enumerate(array):
        _expect(item, "string", f"{path}[{i}]", problems)


def _each_scalar_member(settings: Any, path: str, problems: Problems) -> None:
    for key, value in settings.items():
        _expect(value, "scalar", f"{path}.{key}", problems)


_orientation = _fields([_Field(key, "string") for key in
                        ("cornerTopBottom", "cornerLeftRight", "axisLayout", "sequenceLayout")])
_zone = _fields([
    _Field("id", "string"), _Field("type", "string"), _Field("brightness", "integer", bounds=_BYTE),
    _Field("length", "number", bounds=_WORD), _Field("reversed", "boolean"),
    _Field("rows", "number", bounds=_WORD), _Field("cols", "number", bounds=_WORD),
    _Field("orientation", "object", _orientation),
])
_channel = _fields([
    _Field("id", "string"), _Field("length", "number", bounds=_CHANNEL_LENGTH),
    _Field("brightness", "integer", bounds=_BYTE), _Field("zones", "array", _each_object(_zone)),
])


def _channels(channels: Any, path: str, problems: Problems) -> None:
    # Channels in the reader's order: its document sorts member names.
    for key in sorted(channels):
        at = f"{path}.{key}"
        if _expect(channels[key], "object", at, problems):
            _channel(channels[key], at, problems)


_color = _fields([_Field(part, "number", bounds=_BYTE) for part in ("r", "g", "b")])
_step = _fields([
    _Field("animationId", "string"), _Field("delay", "number", bounds=_WORD), _Field("reversed", "boolean"),
    _Field("color", "object", _color), _Field("repeat", "integer", bounds=_BYTE),
])
_sequence = _fields([_Field("id", "string"), _Field("steps", "array", _each_object(_step))])
_bitmap = _fields([
    _Field("id", "string"), _Field("type", "string"), _Field("path", "string"), _Field("folder", "string"),
    _Field("delay", "integer", bounds=_WORD),
])
_group = _fields([_Field("id", "string"), _Field("zoneIds", "array", _each_string)])
_sensor = _fields([
    _Field("id", "string"), _Field("type", "string"), _Field("pollingRateMs", "number", bounds=_WORD),
    _Field("connection", "string"), _Field("config", "object", _each_scalar_member),
])
_network = _fields([_Field("mode", "string"), _Field("address", "integer", bounds=_BYTE)])
_document = _fields([
    _Field("team", "string"), _Field("network", "object", _network), _Field("channels", "object", _channels),
    _Field("sequences", "array", _each_object(_sequence)), _Field("bitmaps", "array", _each_object(_bitmap)),
    _Field("groups", "array", _each_object(_group)), _Field("sensors", "array", _each_object(_sensor)),
])


def config_problems(document: Any) -> list[str]:
    """Each problem of a parsed configuration as "PATH is ...; ... is
    expected", in the order of the reader's keys; empty when it travels as
    written."""
    problems: Problems = []
    if not isinstance(document, Mapping):
        return [f"the configuration is {_describe(document)}; an object is expected"]
    _document(document, "", problems)
    return problems
