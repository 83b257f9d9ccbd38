"""The library's log lines, routed to Python's ``logging`` (logger ``halyx``).

The C library writes its log to standard output unless an application takes
it; this package takes it as soon as the library is loaded, so that a
program's standard output carries only what the program prints. Each line
becomes a record of the logger ``halyx`` with the library's level (VERBOSE
as DEBUG, FATAL as CRITICAL), the message ``"Tag: text"`` and the component
tag in the record's ``tag`` attribute. The library passes on WARNING and
above, as its default threshold says.
"""

from __future__ import annotations

import atexit
import ctypes
import logging
import sys
from typing import Any, Callable

__all__ = ["LOG_CALLBACK", "route_library_log"]

LOG_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_int32, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_void_p)

_logger = logging.getLogger("halyx")

# halyx_log_level -> logging level.
_LEVELS = {0: logging.DEBUG, 1: logging.INFO, 2: logging.WARNING, 3: logging.ERROR, 4: logging.CRITICAL}


def _forward(level: int, tag: bytes, text: bytes, _user: Any) -> None:
    # Runs on whichever thread logs; nothing may escape into the library.
    try:
        python_level = _LEVELS.get(level, logging.ERROR)
        if not _logger.isEnabledFor(python_level):
            return
        tag_text = tag.decode(errors="replace") if tag else ""
        message = text.decode(errors="replace") if text else ""
        if tag_text:
            _logger.log(python_level, "%s: %s", tag_text, message, extra={"tag": tag_text})
        else:
            _logger.log(python_level, "%s", message, extra={"tag": ""})
    except BaseException:  # noqa: BLE001 - a log line is not worth a crash
        pass


# Kept for the process's lifetime: the library holds a pointer to it.
_callback = LOG_CALLBACK(_forward)


def _detach(library: ctypes.CDLL) -> None:
    # Devices still open are released first, so that what they log while
    # closing reaches logging too; then the library stops calling into an
    # interpreter that is about to end.
    device_module = sys.modules.get("halyx.device")
    release_all: Callable[[], None] | None = getattr(device_module, "release_all_devices", None)
    if release_all is not None:
        release_all()
    library.halyx_SetLogHandler(LOG_CALLBACK(0), None)  # null: the library's own output again


def route_library_log(library: ctypes.CDLL) -> None:
    """Hands the library's log lines to the logger ``halyx`` from now until
    the interpreter exits."""
    library.halyx_SetLogHandler(_callback, None)
    atexit.register(_detach, library)
