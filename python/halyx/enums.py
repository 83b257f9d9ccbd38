"""Enumerations of the C interface.

The numbers mirror the constants of ``halyx.h`` (a test compares them with
the header); their texts come from the library's ``...ToString`` functions.
"""

from __future__ import annotations

import ctypes
import enum
import operator
from typing import Union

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
    "Animation",
    "ReconnectPolicy",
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


class Animation(enum.IntEnum):
    """Named animations (``HALYX_ANIMATION_...``); ``member.text`` is the
    library's name text (``Animation.FIRE.text == "Fire"``)."""

    FILL = 1
    BLINK = 2
    BREATHE = 3
    RAINBOW_ROLL = 4
    SINE_ROLL = 5
    CHASE = 6
    FADE_IN = 7
    FADE_OUT = 8
    RAINBOW_CYCLE = 9
    ALTERNATE_BREATHE = 10
    GROWING_BREATHE = 11
    COMET = 12
    SPARKLE = 13
    FIRE = 14
    SCANNER = 15
    THEATER_CHASE = 16
    TWINKLE = 17
    METEOR = 18
    WAVE = 19
    PULSE = 20
    LARSON = 21
    RIPPLE = 22
    CONFETTI = 23
    LAVA = 24
    PLASMA = 25
    HEARTBEAT = 26

    @property
    def text(self) -> str:
        """The library's name text of the animation, e.g. "TheaterChase"."""
        return native().halyx_AnimationToString(self.value).decode()  # type: ignore[no-any-return]


class ReconnectPolicy(enum.IntEnum):
    """Which device an automatic reconnection accepts
    (``halyx_reconnect_policy``)."""

    ANY_DEVICE = 0
    SAME_DEVICE = 1



def animation_value(animation: Union[Animation, int, str]) -> int:
    """The value of an animation given as a member, its value or its name
    in any case (``"fire"``). Raises :class:`ValueError` for a name or value
    that is not an animation and :class:`TypeError` for anything else."""
    if isinstance(animation, Animation):
        return animation.value
    if isinstance(animation, str):
        out = ctypes.c_uint16()
        if native().halyx_AnimationFromString(animation.encode(), ctypes.byref(out)) != 0:
            raise ValueError(f"unknown animation name {animation!r}")
        return out.value
    first, last = min(Animation).value, max(Animation).value
    expected = f"animation must be an Animation, its value ({first} to {last}) or its name"
    if isinstance(animation, bool) or not hasattr(animation, "__index__"):
        raise TypeError(f"{expected}, not {animation!r}")
    try:
        return Animation(operator.index(animation)).value
    except ValueError:
        raise ValueError(f"{expected}, not {animation!r}") from None


def enum_or_int(kind: type, value: int) -> int:
    """`value` as a member of the enumeration `kind`, or the bare number when
    the library reports one this package does not know yet."""
    try:
        return kind(value)  # type: ignore[no-any-return]
    except ValueError:
        return value
