"""Finding devices: the machine's serial ports, and probing them."""

from __future__ import annotations

import ctypes
import enum
import os
from dataclasses import dataclass
from typing import Optional, Sequence, Union, overload

from ._native import native
from ._records import DeviceInfoRecord, PortInfoRecord
from ._checks import milliseconds_arg
from .enums import DeviceStatus, enum_or_int
from .errors import ErrorCode, error_for, specific_detail

__all__ = ["DeviceInfo", "PortInfo", "PortKind", "list_ports", "probe"]


class PortKind(enum.IntEnum):
    """What a listed port is (``halyx_port_kind``)."""

    UNKNOWN = 0
    USB = 1
    UART = 2
    PTY = 3


@dataclass(frozen=True)
class PortInfo:
    """One serial port of the machine. Texts are ``""`` when unknown; the
    USB fields are 0 (``interface_number`` -1) for other ports. ``console``
    marks a port the kernel writes its console to: probing all ports skips
    it (probe it by name to ask it all the same)."""

    name: str
    alias: str
    kind: Union[PortKind, int]
    vendor_id: int
    product_id: int
    interface_number: int
    serial_number: str
    manufacturer: str
    product: str
    console: bool = False


@dataclass(frozen=True)
class DeviceInfo:
    """Who a device is, from its handshake answer: its status, identifier
    text, firmware version ``(major, minor, patch)`` and the port it
    answered on."""

    status: Union[DeviceStatus, int]
    identifier: str
    firmware: tuple[int, int, int]
    port: str

    @property
    def firmware_version(self) -> str:
        """The firmware version as text, "4.2.0"."""
        return ".".join(str(part) for part in self.firmware)


def _text(raw: Optional[bytes]) -> str:
    return raw.decode(errors="replace") if raw else ""


def _port_from_record(record: PortInfoRecord) -> PortInfo:
    return PortInfo(
        name=_text(record.name),
        alias=_text(record.alias),
        kind=enum_or_int(PortKind, record.kind),
        vendor_id=record.vendorId,
        product_id=record.productId,
        interface_number=record.interfaceNumber,
        serial_number=_text(record.serialNumber),
        manufacturer=_text(record.manufacturer),
        product=_text(record.product),
        console=bool(record.console),
    )


def device_info_from_record(record: DeviceInfoRecord) -> DeviceInfo:
    """Copies a filled ``halyx_device_info``."""
    return DeviceInfo(
        status=enum_or_int(DeviceStatus, record.status),
        identifier=_text(record.identifier),
        firmware=(record.firmwareMajor, record.firmwareMinor, record.firmwarePatch),
        port=_text(record.port),
    )


def _error_text(code: int) -> str:
    return native().Halyx_ErrorString(code).decode()  # type: ignore[no-any-return]


def last_error_detail() -> Optional[str]:
    """Why the library's latest call on this thread failed, when it says
    more than the result code (the system's reason for a port, the
    handshake's outcome, a size limit)."""
    text = native().halyx_GetLastErrorText()
    return specific_detail(text.decode(errors="replace") if text else None)


def list_ports() -> list[PortInfo]:
    """The machine's serial ports, sorted by name: USB adapters and UARTs
    with what the system knows about them, and the pseudo-terminals this
    process may open (such as ``halyx-sim``'s)."""
    lib = native()
    array = ctypes.POINTER(PortInfoRecord)()
    count = ctypes.c_size_t()
    code = lib.halyx_ListPortsAlloc(ctypes.byref(array), ctypes.byref(count))
    if code != 0:
        raise error_for(code, _error_text(code), "list_ports")
    try:
        return [_port_from_record(array[i]) for i in range(count.value)]
    finally:
        lib.halyx_FreePorts(array, count)


PortName = Union[str, os.PathLike[str]]


@overload
def probe(port: PortName, timeout: float = 1.0) -> Optional[DeviceInfo]:  # type: ignore[misc]
    ...


@overload
def probe(port: Optional[Sequence[PortName]] = None, timeout: float = 1.0) -> list[DeviceInfo]:
    ...


def probe(
    port: Union[PortName, Sequence[PortName], None] = None,
    timeout: float = 1.0,
) -> Union[Optional[DeviceInfo], list[DeviceInfo]]:
    """Asks whether a device answers, without connecting to it.

    With one port: the :class:`DeviceInfo` of the device there, or ``None``
    when nothing answers within `timeout` seconds; raises
    :class:`halyx.NotSupported` for a device of another firmware major
    version and :class:`halyx.IoError` when the port cannot be opened.

    With a sequence of ports, or none (then every port of
    :func:`list_ports`): the ports are probed at the same time, and the
    result lists the devices that answered with a supported firmware, in the
    order of the ports. Never probe a port a :class:`halyx.Device` of this
    process is connected through.

    `timeout` is more than 0 and at most 4294967 seconds.
    """
    milliseconds = milliseconds_arg(timeout, "timeout")
    lib = native()
    if isinstance(port, (str, os.PathLike)):
        record = DeviceInfoRecord.sized()
        code = lib.halyx_Probe(os.fsencode(port), milliseconds, ctypes.byref(record))
        if code == ErrorCode.TIMEOUT:
            return None
        if code != 0:
            raise error_for(code, _error_text(code), f"probe {os.fsdecode(port)}", last_error_detail())
        return device_info_from_record(record)

    names = [os.fsencode(p) for p in port] if port is not None else [os.fsencode(p.name) for p in list_ports()]
    if not names:
        return []
    ports = (PortInfoRecord * len(names))()
    for entry, name in zip(ports, names):
        entry.name = name  # the other fields are not read
    infos = (DeviceInfoRecord * len(names))()
    for info in infos:
        info.size = ctypes.sizeof(DeviceInfoRecord)
    results = (ctypes.c_int32 * len(names))()
    code = lib.halyx_ProbeAll(milliseconds, ports, len(names), infos, results)
    if code != 0:
        raise error_for(code, _error_text(code), "probe", last_error_detail())
    return [device_info_from_record(infos[i]) for i in range(len(names)) if results[i] == 0]
