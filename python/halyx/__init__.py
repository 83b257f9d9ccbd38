"""Python interface to the halyx LED controller SDK.

A thin layer over the SDK's C interface (``libhalyx_sdk_cpp``), loaded with
ctypes::

    import halyx

    with halyx.Device("/dev/ttyACM0") as device:
        device.set_color("desk", (255, 96, 0))
        device.animate("shelf", halyx.Animation.FIRE)
        for event in device.events(timeout=1.0):
            print(event)

The shared library is found as :func:`load_library` describes.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

from ._native import LIBRARY_ENV, load_library, native
from .device import Color, Device, DeviceKind, DirectLED, LinkStatus
from .discovery import DeviceInfo, PortInfo, PortKind, list_ports, probe
from .enums import (
    ConnectionType,
    DeviceErrorType,
    DeviceStatus,
    DisabledCause,
    EventType,
    FatalErrorType,
    ReconnectPolicy,
    ScrollDirection,
    TextAlign,
)
from .errors import (
    ErrorCode,
    HalyxError,
    InternalError,
    InvalidArgument,
    InvalidHandle,
    IoError,
    NotConnected,
    NotSupported,
    ParseError,
    Timeout,
)
from .port_watch import PortChange, PortEvent, PortWatcher, watch_ports
from .events import (
    ConnectionEvent,
    CustomEvent,
    DisabledEvent,
    ErrorEvent,
    Event,
    FatalErrorEvent,
    HeartBeatEvent,
    PinInterruptEvent,
    RegisteredEntityEvent,
)

if TYPE_CHECKING:
    from .enums import Animation

try:
    from ._version import __version__
except ImportError:  # a source tree: the wheel build writes _version.py
    __version__ = "0+source"

__all__ = [
    "__version__",
    "LIBRARY_ENV",
    "Animation",
    "Color",
    "ConnectionEvent",
    "ConnectionType",
    "CustomEvent",
    "Device",
    "DeviceErrorType",
    "DeviceInfo",
    "DeviceKind",
    "DeviceStatus",
    "DirectLED",
    "DisabledCause",
    "DisabledEvent",
    "ErrorCode",
    "ErrorEvent",
    "Event",
    "EventType",
    "FatalErrorEvent",
    "FatalErrorType",
    "HalyxError",
    "HeartBeatEvent",
    "InternalError",
    "InvalidArgument",
    "InvalidHandle",
    "IoError",
    "LinkStatus",
    "NotConnected",
    "NotSupported",
    "ParseError",
    "PinInterruptEvent",
    "PortChange",
    "PortEvent",
    "PortInfo",
    "PortKind",
    "PortWatcher",
    "ReconnectPolicy",
    "RegisteredEntityEvent",
    "ScrollDirection",
    "TextAlign",
    "Timeout",
    "library_version",
    "list_ports",
    "load_library",
    "probe",
    "watch_ports",
]


def library_version() -> str:
    """Version text of the loaded shared library, "MAJOR.MINOR.PATCH"."""
    return native().halyx_GetVersion().decode()  # type: ignore[no-any-return]


def __getattr__(name: str) -> Any:
    # The Animation enumeration is read from the library, so it is built on
    # first use: importing the package does not load the library yet, and
    # load_library(path) can still choose which one.
    if name == "Animation":
        from .enums import animation_enum

        return animation_enum()
    raise AttributeError(f"module 'halyx' has no attribute {name!r}")
