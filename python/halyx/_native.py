"""Finding and loading the shared library, and the C signatures used.

The library is looked for, in this order: an explicit path given to
:func:`load_library`, the ``HALYX_LIBRARY`` environment variable, a copy
bundled inside this package, then the system loader. It is loaded once per
process, and its log lines go to the logger ``halyx`` from then on.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import threading
from pathlib import Path
from typing import Optional, Union

from ._logging import LOG_CALLBACK, route_library_log
from ._records import (
    ColorRecord,
    ConnectionStatusRecord,
    DeviceInfoRecord,
    EventRecord,
    MatrixTextFlagsRecord,
    PortEventRecord,
    PortInfoRecord,
)

__all__ = ["LIBRARY_ENV", "load_library", "native"]

#: Environment variable naming the shared library to load.
LIBRARY_ENV = "HALYX_LIBRARY"

_BASE_NAME = "halyx_sdk_cpp"
# The library's major version, which the records and signatures here follow:
# the system's copy is looked for under this SONAME first.
_MAJOR_VERSION = 4

_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None

# C callback types of halyx.h.
EVENT_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.POINTER(EventRecord), ctypes.c_void_p)
CONNECTION_STATE_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_bool, ctypes.c_void_p)
MODULE_DATA_CALLBACK = ctypes.CFUNCTYPE(
    None, ctypes.c_char_p, ctypes.POINTER(ctypes.c_uint8), ctypes.c_size_t, ctypes.c_void_p
)

PORT_EVENT_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.POINTER(PortEventRecord), ctypes.c_void_p)

_h = ctypes.c_void_p  # ts_base_t* (the package never looks inside the record)
_i32 = ctypes.c_int32
_u16 = ctypes.c_uint16
_u32 = ctypes.c_uint32
_u64 = ctypes.c_uint64
_str = ctypes.c_char_p
_buf = ctypes.c_void_p  # bytes in: a pointer (bytes objects are passed as is)
_color = ColorRecord

# name: (result type, argument types)
_SIGNATURES: dict[str, tuple[object, list[object]]] = {
    "Halyx_ErrorString": (_str, [_i32]),
    "halyx_GetVersion": (_str, []),
    "halyx_CreateTessaronAlloc": (_i32, [ctypes.POINTER(_h)]),
    "halyx_CreateTessaronAnimateAlloc": (_i32, [ctypes.POINTER(_h)]),
    "halyx_DestroyTessaronAlloc": (None, [_h]),
    "halyx_DestroyTessaronAnimateAlloc": (None, [_h]),
    "halyx_ConnectWithBaud": (_i32, [_h, _str, _i32]),
    "halyx_Disconnect": (_i32, [_h]),
    "halyx_IsConnected": (ctypes.c_bool, [_h]),
    "halyx_GetCurrentStatus": (ConnectionStatusRecord, [_h]),
    "halyx_GetDeviceHealth": (_i32, [_h]),
    "halyx_SetConnectionStateCallback": (None, [_h, CONNECTION_STATE_CALLBACK, ctypes.c_void_p]),
    "halyx_RestartDevice": (_i32, [_h, _u32]),
    "halyx_SetAutoReconnect": (_i32, [_h, ctypes.c_bool]),
    "halyx_SetReconnectPolicy": (_i32, [_h, _i32]),
    "halyx_GetLastErrorText": (_str, []),
    "halyx_SetLogHandler": (_i32, [LOG_CALLBACK, ctypes.c_void_p]),
    "halyx_SetColor": (_i32, [_h, _str, _color]),
    "halyx_SetGroupColor": (_i32, [_h, _str, _color]),
    "halyx_SetAnimation": (_i32, [_h, _str, _u16, _color, _u32, ctypes.c_bool, ctypes.c_bool]),
    "halyx_SetGroupAnimation": (_i32, [_h, _str, _u16, _color, _u32, ctypes.c_bool, ctypes.c_bool]),
    "halyx_SetAnimationSequence": (_i32, [_h, _str, _str]),
    "halyx_SetGroupAnimationSequence": (_i32, [_h, _str, _str]),
    "halyx_SetImageSequence": (_i32, [_h, _str, _str, _color, ctypes.c_bool, ctypes.c_bool]),
    "halyx_SetGroupImageSequence": (_i32, [_h, _str, _str, _color, ctypes.c_bool, ctypes.c_bool]),
    "halyx_SetTextAdvanced": (
        _i32,
        [_h, _str, _str, _color, _i32, _u32, ctypes.c_bool, _color, _i32, _i32,
         MatrixTextFlagsRecord, ctypes.c_int8],
    ),
    "halyx_SetGroupTextAdvanced": (
        _i32,
        [_h, _str, _str, _color, _i32, _u32, ctypes.c_bool, _color, _i32, _i32,
         MatrixTextFlagsRecord, ctypes.c_int8],
    ),
    "halyx_SendRawCommand": (_i32, [_h, _buf, ctypes.c_size_t]),
    "halyx_AnimationToString": (_str, [_u16]),
    "halyx_AnimationFromString": (_i32, [_str, ctypes.POINTER(_u16)]),
    "halyx_AddEventHandler": (_i32, [_h, EVENT_CALLBACK, ctypes.c_void_p]),
    "halyx_GetEvents": (_i32, [_h, ctypes.POINTER(EventRecord), _i32, ctypes.POINTER(_i32)]),
    "halyx_EventTypeToString": (_str, [_i32]),
    "halyx_StatusToString": (_str, [_i32]),
    "halyx_DisabledCauseToString": (_str, [_i32]),
    "halyx_ConnectionTypeToString": (_str, [_i32]),
    "halyx_ErrorTypeToString": (_str, [_i32]),
    "halyx_FatalErrorTypeToString": (_str, [_i32]),
    "halyx_snprintf_event": (_i32, [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(EventRecord)]),
    "halyx_RegisterModule": (_i32, [_h, _str, MODULE_DATA_CALLBACK, ctypes.c_void_p]),
    "halyx_UnregisterModule": (_i32, [_h, _str]),
    "halyx_GetLatestData": (_i32, [_h, _str, _buf, _u64]),
    "halyx_PollModules": (_i32, [_h]),
    "halyx_RequestConfigAlloc": (_i32, [_h, ctypes.POINTER(ctypes.c_void_p), _u32]),
    "halyx_FreeString": (None, [ctypes.c_void_p]),
    "halyx_ApplyConfig": (_i32, [_h, _buf, _u64]),
    "halyx_DirectLEDCreate": (_i32, [_h, _str, _u64, _i32, ctypes.POINTER(ctypes.c_void_p)]),
    "halyx_DirectLEDDestroy": (None, [ctypes.c_void_p]),
    "halyx_DirectLEDUpdateRaw": (_i32, [ctypes.c_void_p, _buf, _u64]),
    "halyx_DirectLEDForceFullUpdateRaw": (_i32, [ctypes.c_void_p, _buf, _u64]),
    "halyx_DirectLEDReset": (None, [ctypes.c_void_p]),
    "halyx_ListPortsAlloc": (_i32, [ctypes.POINTER(ctypes.POINTER(PortInfoRecord)), ctypes.POINTER(ctypes.c_size_t)]),
    "halyx_FreePorts": (None, [ctypes.POINTER(PortInfoRecord), ctypes.c_size_t]),
    "halyx_WatchPorts": (_i32, [PORT_EVENT_CALLBACK, ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p)]),
    "halyx_StopWatchingPorts": (_i32, [ctypes.c_void_p]),
    "halyx_Probe": (_i32, [_str, _u32, ctypes.POINTER(DeviceInfoRecord)]),
    "halyx_ProbeAll": (
        _i32,
        [_u32, ctypes.POINTER(PortInfoRecord), ctypes.c_size_t, ctypes.POINTER(DeviceInfoRecord),
         ctypes.POINTER(_i32)],
    ),
    "halyx_GetDeviceInfo": (_i32, [_h, ctypes.POINTER(DeviceInfoRecord)]),
}


def _candidates(explicit: Union[str, os.PathLike[str], None]) -> list[str]:
    found: list[str] = []
    if explicit is not None:
        return [os.fspath(explicit)]
    from_env = os.environ.get(LIBRARY_ENV)
    if from_env:
        return [from_env]
    bundled = Path(__file__).resolve().parent / "_lib"
    if bundled.is_dir():
        patterns = ("*halyx_sdk_cpp*.dll",) if sys.platform == "win32" else ("lib" + _BASE_NAME + ".so*", "lib" + _BASE_NAME + "*.dylib")
        for pattern in patterns:
            found.extend(sorted(str(p) for p in bundled.glob(pattern)))
        if found:
            return found[:1]
    if sys.platform != "win32":
        found.append(f"lib{_BASE_NAME}.so.{_MAJOR_VERSION}")
    system = ctypes.util.find_library(_BASE_NAME)
    if system:
        found.append(system)
    if sys.platform == "win32":
        found.append(_BASE_NAME + ".dll")
    else:
        found.append("lib" + _BASE_NAME + ".so")
    return found


def _declare(library: ctypes.CDLL) -> None:
    for name, (result, arguments) in _SIGNATURES.items():
        function = getattr(library, name)
        function.restype = result
        function.argtypes = arguments


def load_library(path: Union[str, os.PathLike[str], None] = None) -> ctypes.CDLL:
    """Loads the shared library (once per process) and returns it.

    ``path`` names the library file explicitly; without it the
    ``HALYX_LIBRARY`` variable, the copy bundled in the package and the system
    loader are tried, in that order. Calling again returns the library already
    loaded; asking for a different explicit path then raises
    :class:`RuntimeError`.
    """
    global _library
    with _lock:
        if _library is not None:
            if path is not None and os.path.realpath(os.fspath(path)) != os.path.realpath(_library._name):
                raise RuntimeError(f"the halyx library is already loaded from {_library._name}")
            return _library
        errors: list[str] = []
        for candidate in _candidates(path):
            try:
                library = ctypes.CDLL(candidate)
            except OSError as error:
                errors.append(f"{candidate}: {error}")
                continue
            _declare(library)
            route_library_log(library)
            _library = library
            return library
        raise OSError(
            "cannot load the halyx shared library (set " + LIBRARY_ENV + " to its path): " + "; ".join(errors)
        )


def native() -> ctypes.CDLL:
    """The loaded library, loading it by the default lookup on first use."""
    return _library if _library is not None else load_library()
