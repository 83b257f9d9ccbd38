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

import importlib

from ._native import LIBRARY_ENV, load_library, native
from .device import Color, Device, DeviceKind, DirectLED, LinkStatus
from .discovery import DeviceInfo, PortInfo, PortKind, list_ports, probe
from .enums import (
    Animation,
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

try:  # imported by name: a source tree has no _version.py, the wheel build writes it
    __version__: str = importlib.import_module("._version", __name__).__version__
except ImportError:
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

