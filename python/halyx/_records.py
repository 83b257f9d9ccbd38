"""ctypes mirrors of the C records of ``halyx.h``.

Their sizes and field offsets are compared with what the C compiler computes
from the header by a test, so they cannot drift apart silently.
"""

from __future__ import annotations

import ctypes

__all__ = [
    "ColorRecord",
    "ConnectionStatusRecord",
    "DeviceInfoRecord",
    "EventRecord",
    "HandleRecord",
    "MatrixTextFlagsRecord",
    "MIRRORED_RECORDS",
    "PortInfoRecord",
]


class HandleRecord(ctypes.Structure):
    """``ts_base_t``: the device object and its kind's module table."""

    _fields_ = [("internal", ctypes.c_void_p), ("ops", ctypes.c_void_p)]


class ColorRecord(ctypes.Structure):
    """``halyx_color``: red, green, blue."""

    _fields_ = [("r", ctypes.c_uint8), ("g", ctypes.c_uint8), ("b", ctypes.c_uint8)]


class ConnectionStatusRecord(ctypes.Structure):
    """``halyx_connection_status``, returned by value."""

    _fields_ = [("connected", ctypes.c_bool), ("enabled", ctypes.c_bool)]


class MatrixTextFlagsRecord(ctypes.Structure):
    """``halyx_matrix_text_flags``: one byte of bit fields, lowest bit first."""

    _fields_ = [
        ("smoothScroll", ctypes.c_uint8, 1),
        ("showBackground", ctypes.c_uint8, 1),
        ("pingPong", ctypes.c_uint8, 1),
        ("noScroll", ctypes.c_uint8, 1),
        ("_unused", ctypes.c_uint8, 4),
    ]


class EventDisabledRecord(ctypes.Structure):
    _fields_ = [("cause", ctypes.c_int32)]


class EventConnectionRecord(ctypes.Structure):
    _fields_ = [("connType", ctypes.c_int32)]


class EventErrorRecord(ctypes.Structure):
    _fields_ = [("errorType", ctypes.c_int32), ("msg", ctypes.c_char * 32)]


class EventFatalErrorRecord(ctypes.Structure):
    _fields_ = [("fatalType", ctypes.c_int32), ("msg", ctypes.c_char * 32)]


class EventRegisteredEntityRecord(ctypes.Structure):
    _fields_ = [("id", ctypes.c_int32)]


class EventCustomRecord(ctypes.Structure):
    _fields_ = [
        ("customType", ctypes.c_uint8),
        ("data", ctypes.c_uint8 * 16),
        ("length", ctypes.c_uint8),
    ]


class EventPinInterruptRecord(ctypes.Structure):
    _fields_ = [("pin", ctypes.c_uint8)]


class EventHeartBeatRecord(ctypes.Structure):
    _fields_ = [
        ("status", ctypes.c_int32),
        ("enabled", ctypes.c_uint8),
        ("usb", ctypes.c_uint8),
        ("can", ctypes.c_uint8),
    ]


class _EventDetails(ctypes.Union):
    _fields_ = [
        ("disabled", EventDisabledRecord),
        ("connection", EventConnectionRecord),
        ("error", EventErrorRecord),
        ("fatalError", EventFatalErrorRecord),
        ("registeredEntity", EventRegisteredEntityRecord),
        ("custom", EventCustomRecord),
        ("pinInterrupt", EventPinInterruptRecord),
        ("heartBeat", EventHeartBeatRecord),
    ]


class EventRecord(ctypes.Structure):
    """``halyx_event``: the type, the details union (anonymous in C) and the
    extra text."""

    _anonymous_ = ("details",)
    _fields_ = [
        ("type", ctypes.c_int32),
        ("details", _EventDetails),
        # A plain pointer: the text is read explicitly, never converted on
        # field access (it may be null).
        ("extra", ctypes.c_void_p),
    ]


class PortInfoRecord(ctypes.Structure):
    """``halyx_port_info``: one listed port (allocated by the library)."""

    _fields_ = [
        ("name", ctypes.c_char_p),
        ("alias", ctypes.c_char_p),
        ("kind", ctypes.c_int32),
        ("vendorId", ctypes.c_uint16),
        ("productId", ctypes.c_uint16),
        ("interfaceNumber", ctypes.c_int32),
        ("serialNumber", ctypes.c_char_p),
        ("manufacturer", ctypes.c_char_p),
        ("product", ctypes.c_char_p),
        ("console", ctypes.c_bool),
    ]


class PortEventRecord(ctypes.Structure):
    """``halyx_port_event``: one port change (filled by the library)."""

    _fields_ = [
        ("size", ctypes.c_uint32),
        ("change", ctypes.c_int32),
        ("port", PortInfoRecord),
    ]


# HALYX_DEVICE_ID_MAX + 1, HALYX_PORT_NAME_SIZE and HALYX_ERROR_TEXT_SIZE;
# the layout test checks the field sizes against the header.
_DEVICE_ID_FIELD = 25
_PORT_NAME_FIELD = 256
_ERROR_TEXT_FIELD = 256  # HALYX_ERROR_TEXT_SIZE


class DeviceInfoRecord(ctypes.Structure):
    """``halyx_device_info``: who a device is; `size` is set by the caller."""

    _fields_ = [
        ("size", ctypes.c_uint32),
        ("status", ctypes.c_int32),
        ("identifier", ctypes.c_char * _DEVICE_ID_FIELD),
        ("firmwareMajor", ctypes.c_uint8),
        ("firmwareMinor", ctypes.c_uint8),
        ("firmwarePatch", ctypes.c_uint8),
        ("port", ctypes.c_char * _PORT_NAME_FIELD),
        ("error", ctypes.c_char * _ERROR_TEXT_FIELD),
    ]

    @classmethod
    def sized(cls) -> "DeviceInfoRecord":
        """A zeroed record with its `size` field set."""
        return cls(size=ctypes.sizeof(cls))


#: C name of every mirrored record and its ctypes class, for the layout test.
MIRRORED_RECORDS: dict[str, type[ctypes.Structure]] = {
    "ts_base_t": HandleRecord,
    "halyx_color": ColorRecord,
    "halyx_connection_status": ConnectionStatusRecord,
    "halyx_matrix_text_flags": MatrixTextFlagsRecord,
    "halyx_event_disabled": EventDisabledRecord,
    "halyx_event_connection": EventConnectionRecord,
    "halyx_event_error": EventErrorRecord,
    "halyx_event_fatal_error": EventFatalErrorRecord,
    "halyx_event_registered_entity": EventRegisteredEntityRecord,
    "halyx_event_custom": EventCustomRecord,
    "halyx_event_pin_interrupt": EventPinInterruptRecord,
    "halyx_event_heart_beat": EventHeartBeatRecord,
    "halyx_event": EventRecord,
    "halyx_port_info": PortInfoRecord,
    "halyx_port_event": PortEventRecord,
    "halyx_device_info": DeviceInfoRecord,
}
