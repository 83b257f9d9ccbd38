"""Exceptions for the result codes of the C interface."""

from __future__ import annotations

import enum
import re
from typing import Optional

__all__ = [
    "ErrorCode",
    "HalyxError",
    "InvalidArgument",
    "InvalidHandle",
    "NotConnected",
    "Timeout",
    "IoError",
    "InternalError",
    "NotSupported",
    "ParseError",
    "error_for",
    "specific_detail",
]


class ErrorCode(enum.IntEnum):
    """Result codes (``halyx_error``)."""

    OK = 0
    INVALID_ARGUMENT = 1
    INVALID_HANDLE = 2
    NOT_CONNECTED = 3
    TIMEOUT = 4
    IO = 5
    INTERNAL = 6
    NOT_SUPPORTED = 7
    PARSE = 8


class HalyxError(Exception):
    """A C function returned an error code.

    ``code`` is the result code and ``text`` the library's text for it;
    ``detail`` is the library's own account of the failure on the calling
    thread (for example "open /dev/ttyACM0: Permission denied ..."), or None.
    The message names the operation, and the detail when there is one. Each
    known code has its own subclass.
    """

    code: int

    def __init__(
        self, code: int, text: str, operation: Optional[str] = None, detail: Optional[str] = None
    ) -> None:
        self.code = code
        self.text = text
        self.operation = operation
        self.detail = detail
        reason = f"{text} ({detail})" if detail else text
        super().__init__(f"{operation}: {reason}" if operation else reason)


class InvalidArgument(HalyxError):
    """Code 1: an argument was refused (also: an unknown name, a text that is
    too long)."""


class InvalidHandle(HalyxError):
    """Code 2: the device handle is empty."""


class NotConnected(HalyxError):
    """Code 3: the link to the device is not live."""


class Timeout(HalyxError, TimeoutError):
    """Code 4: the device did not answer in time, or nothing was available.
    Also a :class:`TimeoutError`."""


class IoError(HalyxError, OSError):
    """Code 5: the port could not be opened or the handshake failed. Also an
    :class:`OSError` (its ``errno`` is None: the reason is in ``detail``)."""


class InternalError(HalyxError):
    """Code 6: internal failure or memory exhausted."""


class NotSupported(HalyxError):
    """Code 7: not supported by this device kind."""


class ParseError(HalyxError):
    """Code 8: a configuration text could not be parsed."""


_BY_CODE: dict[int, type[HalyxError]] = {
    ErrorCode.INVALID_ARGUMENT: InvalidArgument,
    ErrorCode.INVALID_HANDLE: InvalidHandle,
    ErrorCode.NOT_CONNECTED: NotConnected,
    ErrorCode.TIMEOUT: Timeout,
    ErrorCode.IO: IoError,
    ErrorCode.INTERNAL: InternalError,
    ErrorCode.NOT_SUPPORTED: NotSupported,
    ErrorCode.PARSE: ParseError,
}


_GENERIC_DETAIL = re.compile(r"^[Hh]alyx_\w+: ")


def specific_detail(text: Optional[str]) -> Optional[str]:
    """The library's account of a failure, or None when it only repeats the
    result code after the C function's name ("halyx_SetColor: Not
    connected"), which tells a Python caller nothing more than the class."""
    if not text or _GENERIC_DETAIL.match(text):
        return None
    return text


def error_for(
    code: int, text: str, operation: Optional[str] = None, detail: Optional[str] = None
) -> HalyxError:
    """The exception for a non-zero result code (:class:`HalyxError` itself
    for a code without a subclass)."""
    return _BY_CODE.get(code, HalyxError)(code, text, operation, detail)
