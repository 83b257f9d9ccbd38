"""The ctypes mirrors and enumerations match what the C compiler makes of
halyx.h (printed by record_layout.c)."""

from __future__ import annotations

import ctypes
import enum
import subprocess

import pytest

import halyx
from halyx._records import MIRRORED_RECORDS, EventRecord, MatrixTextFlagsRecord, _EventDetails

from conftest import env_path

# C constant prefix -> the package's enumeration (longest prefixes first).
ENUM_PREFIXES: list[tuple[str, type[enum.IntEnum]]] = [
    ("HALYX_ERROR_TYPE_", halyx.DeviceErrorType),
    ("HALYX_ERR_", halyx.ErrorCode),
    ("HALYX_STATUS_", halyx.DeviceStatus),
    ("HALYX_EVENT_", halyx.EventType),
    ("HALYX_DISABLED_", halyx.DisabledCause),
    ("HALYX_CONNECTION_", halyx.ConnectionType),
    ("HALYX_FATAL_", halyx.FatalErrorType),
    ("HALYX_MATRIX_TEXT_SCROLL_", halyx.ScrollDirection),
    ("HALYX_MATRIX_TEXT_ALIGN_", halyx.TextAlign),
    ("HALYX_PORT_KIND_", halyx.PortKind),
    ("HALYX_ANIMATION_", halyx.Animation),
    ("HALYX_PORT_", halyx.PortChange),
    ("HALYX_RECONNECT_", halyx.ReconnectPolicy),
]


@pytest.fixture(scope="module")
def layout() -> dict[str, list[list[str]]]:
    output = subprocess.run([env_path("HALYX_TEST_RECORD_LAYOUT")], capture_output=True, text=True, check=True)
    facts: dict[str, list[list[str]]] = {}
    for line in output.stdout.splitlines():
        kind, *rest = line.split()
        facts.setdefault(kind, []).append(rest)
    return facts


def _ctypes_field(record_name: str, field: str) -> tuple[int, int]:
    record = MIRRORED_RECORDS[record_name]
    if record is EventRecord and field not in ("type", "extra"):
        # A member of the anonymous union.
        member = getattr(_EventDetails, field)
        return EventRecord.details.offset + member.offset, member.size
    descriptor = getattr(record, field)
    return descriptor.offset, descriptor.size


def test_every_mirrored_record_has_the_c_size_and_field_offsets(layout):
    c_records = {name: int(size) for name, size in layout["record"]}
    assert set(c_records) == set(MIRRORED_RECORDS)
    for name, size in c_records.items():
        assert ctypes.sizeof(MIRRORED_RECORDS[name]) == size, name
    for qualified, offset, size in layout["field"]:
        record_name, field = qualified.split(".")
        assert _ctypes_field(record_name, field) == (int(offset), int(size)), qualified


def test_matrix_text_flags_put_each_flag_in_the_c_bit(layout):
    for qualified, byte in layout["bit"]:
        field = qualified.split(".")[1]
        flags = MatrixTextFlagsRecord()
        setattr(flags, field, 1)
        assert bytes(flags) == bytes([int(byte)]), field


def test_every_enumeration_has_the_c_values(layout):
    seen: dict[type, set[str]] = {kind: set() for _, kind in ENUM_PREFIXES}
    for name, value in layout["const"]:
        if name == "HALYX_OK":
            kind, member = halyx.ErrorCode, "OK"
        else:
            prefix, kind = next((p, k) for p, k in ENUM_PREFIXES if name.startswith(p))
            member = name[len(prefix):]
        assert kind[member] == int(value), name
        seen[kind].add(member)
    for kind, members in seen.items():
        assert {m.name for m in kind} == members, kind

