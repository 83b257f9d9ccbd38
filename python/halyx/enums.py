"""Enumerations of the C interface.

The numbers mirror the constants of ``halyx.h`` (a test compares them with
the header); their texts come from the library's ``...ToString`` functions.
The animations are read from the library itself (:func:`animation_enum`).
"""

from __future__ import annotations

import ctypes
import enum
import threading
from typing import TYPE_CHECKING, Optional, Union

from ._native import native

__all__ = [
    "DeviceStatus",
    "EventType",
    "DisabledCause",
    "ConnectionType",
    "DeviceErrorType",
    "FatalErrorType",
    "ScrollDirection",
    "TextAlign",
    "ReconnectPolicy",
    "animation_enum",
    "animation_value",
    "enum_or_int",
]


class DeviceStatus(enum.IntEnum):
    """Status the device reports (``halyx_status``)."""

    UNKNOWN = -1
    BOOTING = 0
    ACTIVE = 1
    ERROR = 2
    FATAL = 3


class EventType(enum.IntEnum):
    """Kind of an event (``halyx_event_type``)."""

    BEGIN_INITIALIZATION = 0
    FINISH_INITIALIZATION = 1
    ENABLED = 2
    DISABLED = 4
    CONNECTED = 8
    DISCONNECTED = 16
    ERROR = 32
    FATAL_ERROR = 64
    REGISTERED_ENTITY = 128
    CUSTOM = 256
    PIN_INTERRUPT = 512
    HEART_BEAT = 1024
    OTA = 2048
    MODULE = 4096


class DisabledCause(enum.IntEnum):
    """Why the device was disabled (``halyx_disabled_cause``)."""

    NO_HEARTBEAT = 0
    MANUAL = 1
    ESTOP = 2
    RESTART = 3


class ConnectionType(enum.IntEnum):
    """How the device is attached (``halyx_connection_type``)."""

    USB = 0
    WEBUSB = 1
    I2C = 2
    CAN = 3
    UART = 4


class DeviceErrorType(enum.IntEnum):
    """Kind of a device error in an Error event (``halyx_error_type``)."""

    FILE_NOT_FOUND = 0
    INVALID_FILE = 1
    ENTITY_NOT_FOUND = 2
    DEVICE_MALFUNCTION = 3
    QUEUE_FULL = 4
    LED_STRIP = 5
    LED_MATRIX = 6
    INVALID_ANIMATION_SEQUENCE = 7
    INVALID_CHANNEL = 8
    DUPLICATE_ID = 9
    INVALID_CONFIG_UPLOAD = 10
    MODULE_ERROR = 11


class FatalErrorType(enum.IntEnum):
    """Kind of a FatalError event (``halyx_fatal_error_type``)."""

    INIT_ERROR = 0
    BAD_CONFIG = 1
    START_TASK = 2
    CREATE_QUEUE = 3


class ScrollDirection(enum.IntEnum):
    """Scroll direction of matrix text; passed to the device unchanged."""

    LEFT = 0
    RIGHT = 1
    UP = 2
    DOWN = 3


class TextAlign(enum.IntEnum):
    """Alignment of matrix text; passed to the device unchanged."""

    LEFT = 0
    CENTER = 1
    RIGHT = 2


class ReconnectPolicy(enum.IntEnum):
    """Which device an automatic reconnection accepts
    (``halyx_reconnect_policy``)."""

    ANY_DEVICE = 0
    SAME_DEVICE = 1


def _enum_member_name(text: str) -> str:
    """``RainbowRoll`` -> ``RAINBOW_ROLL`` (the C enumerator's suffix)."""
    out = []
    for i, ch in enumerate(text):
        if ch.isupper() and i > 0:
            out.append("_")
        out.append(ch.upper())
    return "".join(out)


_animation_lock = threading.Lock()
_animation: Optional[type[enum.IntEnum]] = None


def animation_enum() -> type[enum.IntEnum]:
    """The ``Animation`` enumeration, built once from the library's name
    table: member ``FIRE`` has the value of ``HALYX_ANIMATION_FIRE`` and the
    text ``"Fire"`` (``Animation.FIRE.text``)."""
    global _animation
    with _animation_lock:
        if _animation is None:
            lib = native()
            members: dict[str, int] = {}
            texts: dict[int, str] = {}
            # The named values are dense from 1; the first value without a
            # name ends the table.
            value = 1
            while value <= 0xFFFF:
                text = lib.halyx_AnimationToString(value).decode()
                if text == "Unknown":
                    break
                members[_enum_member_name(text)] = value
                texts[value] = text
                value += 1
            animation = enum.IntEnum("Animation", members, module=__name__)  # type: ignore[misc]
            animation.__doc__ = "Named animations; ``member.text`` is the library's name text."
            for member in animation:
                member.text = texts[member.value]  # type: ignore[attr-defined]
            _animation = animation
        return _animation


def animation_value(animation: Union[int, str]) -> int:
    """The 16-bit value of an animation given as a member, a number or a
    name in any case (``"fire"``); raises :class:`ValueError` for an unknown
    name and for a number outside 0 to 65535."""
    if isinstance(animation, str):
        out = ctypes.c_uint16()
        if native().halyx_AnimationFromString(animation.encode(), ctypes.byref(out)) != 0:
            raise ValueError(f"unknown animation name {animation!r}")
        return out.value
    value = int(animation)
    if not 0 <= value <= 0xFFFF:
        raise ValueError(f"animation value {value} outside 0..65535")
    return value


if TYPE_CHECKING:  # pragma: no cover - for type checkers only

    class Animation(enum.IntEnum):
        """Named animations (built from the library at run time)."""

        text: str


def enum_or_int(kind: type, value: int) -> int:
    """`value` as a member of the enumeration `kind`, or the bare number when
    the library reports one this package does not know yet."""
    try:
        return kind(value)  # type: ignore[no-any-return]
    except ValueError:
        return value
