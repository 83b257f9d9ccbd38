"""Device events as dataclasses."""

from __future__ import annotations

import ctypes
from dataclasses import dataclass, field
from typing import Optional, Union

from ._native import native
from ._records import EventRecord
from .enums import (
    ConnectionType,
    DeviceErrorType,
    DeviceStatus,
    DisabledCause,
    EventType,
    FatalErrorType,
    enum_or_int,
)

__all__ = [
    "Event",
    "DisabledEvent",
    "ConnectionEvent",
    "ErrorEvent",
    "FatalErrorEvent",
    "RegisteredEntityEvent",
    "CustomEvent",
    "PinInterruptEvent",
    "HeartBeatEvent",
    "event_from_record",
]

# Room for the longest one-line form of an event (its details are short; the
# extra text is at most 65535 bytes).
_TEXT_ROOM = 256


@dataclass(frozen=True)
class Event:
    """One device event.

    ``type`` is an :class:`EventType` (a plain ``int`` for a type this
    package does not know), ``extra`` the extra message text or ``None``, and
    ``text`` the library's one-line form (``"Event: Connected connType=USB"``),
    also returned by ``str(event)``. Events with details are the subclasses.
    """

    type: Union[EventType, int]
    extra: Optional[str] = field(default=None, kw_only=True)
    text: str = field(default="", kw_only=True, compare=False, repr=False)

    @property
    def name(self) -> str:
        """Name of the event type ("HeartBeat", "Unknown" for unknown types)."""
        return native().halyx_EventTypeToString(int(self.type)).decode()  # type: ignore[no-any-return]

    def __str__(self) -> str:
        return self.text


@dataclass(frozen=True)
class DisabledEvent(Event):
    """Disabled: the device's outputs were switched off."""

    cause: Union[DisabledCause, int] = 0


@dataclass(frozen=True)
class ConnectionEvent(Event):
    """Connected or Disconnected."""

    connection_type: Union[ConnectionType, int] = 0


@dataclass(frozen=True)
class ErrorEvent(Event):
    """Error: a device error with a short message (at most 17 characters)."""

    error_type: Union[DeviceErrorType, int] = 0
    message: str = ""


@dataclass(frozen=True)
class FatalErrorEvent(Event):
    """FatalError, with a short message."""

    fatal_type: Union[FatalErrorType, int] = 0
    message: str = ""


@dataclass(frozen=True)
class RegisteredEntityEvent(Event):
    """RegisteredEntity: the 16-bit identifier of the entity."""

    entity_id: int = 0


@dataclass(frozen=True)
class CustomEvent(Event):
    """Custom: an application-defined type and up to 16 data bytes."""

    custom_type: int = 0
    data: bytes = b""


@dataclass(frozen=True)
class PinInterruptEvent(Event):
    """PinInterrupt on a device pin."""

    pin: int = 0


@dataclass(frozen=True)
class HeartBeatEvent(Event):
    """HeartBeat: the device's status and flags."""

    status: Union[DeviceStatus, int] = DeviceStatus.UNKNOWN
    enabled: bool = False
    usb: bool = False
    can: bool = False


def _text(record: EventRecord) -> str:
    buffer = ctypes.create_string_buffer(_TEXT_ROOM)
    needed = native().halyx_snprintf_event(buffer, _TEXT_ROOM, ctypes.byref(record))
    if needed >= _TEXT_ROOM:
        buffer = ctypes.create_string_buffer(needed + 1)
        native().halyx_snprintf_event(buffer, needed + 1, ctypes.byref(record))
    return buffer.value.decode(errors="replace")


def _message(raw: bytes) -> str:
    return raw.split(b"\0", 1)[0].decode(errors="replace")


def event_from_record(record: EventRecord) -> Event:
    """Copies a ``halyx_event`` (valid only for the moment) into an
    :class:`Event`."""
    kind = int(record.type)
    event_type = enum_or_int(EventType, kind)
    extra = ctypes.string_at(record.extra).decode(errors="replace") if record.extra else None
    text = _text(record)
    if kind == EventType.DISABLED:
        return DisabledEvent(event_type, enum_or_int(DisabledCause, record.disabled.cause), extra=extra, text=text)
    if kind in (EventType.CONNECTED, EventType.DISCONNECTED):
        return ConnectionEvent(event_type, enum_or_int(ConnectionType, record.connection.connType), extra=extra,
                               text=text)
    if kind == EventType.ERROR:
        return ErrorEvent(event_type, enum_or_int(DeviceErrorType, record.error.errorType),
                          _message(bytes(record.error.msg)), extra=extra, text=text)
    if kind == EventType.FATAL_ERROR:
        return FatalErrorEvent(event_type, enum_or_int(FatalErrorType, record.fatalError.fatalType),
                               _message(bytes(record.fatalError.msg)), extra=extra, text=text)
    if kind == EventType.REGISTERED_ENTITY:
        return RegisteredEntityEvent(event_type, record.registeredEntity.id, extra=extra, text=text)
    if kind == EventType.CUSTOM:
        custom = record.custom
        used = min(int(custom.length), len(custom.data))
        return CustomEvent(event_type, custom.customType, bytes(custom.data)[:used], extra=extra, text=text)
    if kind == EventType.PIN_INTERRUPT:
        return PinInterruptEvent(event_type, record.pinInterrupt.pin, extra=extra, text=text)
    if kind == EventType.HEART_BEAT:
        beat = record.heartBeat
        return HeartBeatEvent(event_type, enum_or_int(DeviceStatus, beat.status), bool(beat.enabled),
                              bool(beat.usb), bool(beat.can), extra=extra, text=text)
    return Event(event_type, extra=extra, text=text)
