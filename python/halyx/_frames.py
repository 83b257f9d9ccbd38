"""Handing a caller's frame buffer to C without copying it."""

from __future__ import annotations

import ctypes
from typing import Any, Union

__all__ = ["FrameLike", "frame_argument"]

#: What DirectLED.update accepts: any object with the buffer protocol, such
#: as bytes, bytearray, memoryview, array('B') or a numpy uint8 array.
FrameLike = Union[bytes, bytearray, memoryview, Any]

# Buffer formats of unsigned bytes (struct module notation).
_BYTE_FORMATS = frozenset({"B", "@B", "=B", "<B", ">B", "!B", "c"})


class _PyBuffer(ctypes.Structure):
    """``Py_buffer`` of the C API, for read-only buffers other than bytes."""

    _fields_ = [
        ("buf", ctypes.c_void_p),
        ("obj", ctypes.c_void_p),
        ("len", ctypes.c_ssize_t),
        ("itemsize", ctypes.c_ssize_t),
        ("readonly", ctypes.c_int),
        ("ndim", ctypes.c_int),
        ("format", ctypes.c_char_p),
        ("shape", ctypes.c_void_p),
        ("strides", ctypes.c_void_p),
        ("suboffsets", ctypes.c_void_p),
        ("internal", ctypes.c_void_p),
    ]


_PyBUF_SIMPLE = 0
_get_buffer = ctypes.pythonapi.PyObject_GetBuffer
_get_buffer.argtypes = [ctypes.py_object, ctypes.POINTER(_PyBuffer), ctypes.c_int]
_get_buffer.restype = ctypes.c_int
_release_buffer = ctypes.pythonapi.PyBuffer_Release
_release_buffer.argtypes = [ctypes.POINTER(_PyBuffer)]
_release_buffer.restype = None

_array_types: dict[int, Any] = {}


class ReadOnlyFrame:
    """Holds a read-only buffer export for the duration of one call."""

    __slots__ = ("view", "address")

    def __init__(self, source: object) -> None:
        self.view = _PyBuffer()
        if _get_buffer(source, ctypes.byref(self.view), _PyBUF_SIMPLE) != 0:  # pragma: no cover
            raise BufferError("cannot read the frame buffer")
        self.address = self.view.buf

    def release(self) -> None:
        _release_buffer(ctypes.byref(self.view))


def frame_argument(frame: FrameLike, led_count: int) -> tuple[Any, Any]:
    """Checks `frame` for a strip of `led_count` LEDs and returns the argument
    to pass as the C data pointer, plus an object to release afterwards (or
    ``None``).

    Accepted: ``3 * led_count`` unsigned bytes in one dimension, or shape
    ``(led_count, 3)``; the buffer must be C-contiguous. Raises
    :class:`ValueError` for a wrong shape or size or a strided buffer and
    :class:`TypeError` for other item types or objects without the buffer
    protocol.
    """
    expected = 3 * led_count
    if type(frame) is bytes:
        if len(frame) != expected:
            raise ValueError(f"frame has {len(frame)} bytes, expected {expected} (3 per LED for {led_count} LEDs)")
        return frame, None
    try:
        view = memoryview(frame)
    except TypeError:
        raise TypeError(f"frame must support the buffer protocol, not {type(frame).__name__}") from None
    if view.format not in _BYTE_FORMATS:
        raise TypeError(f"frame must hold unsigned bytes (uint8), not items of format {view.format!r}")
    shape = view.shape or ()
    if view.ndim == 1:
        if shape[0] != expected:
            raise ValueError(f"frame has {shape[0]} bytes, expected {expected} (3 per LED for {led_count} LEDs)")
    elif view.ndim == 2:
        if shape != (led_count, 3):
            raise ValueError(f"frame has shape {shape}, expected ({led_count}, 3)")
    else:
        raise ValueError(f"frame has {view.ndim} dimensions and shape {shape}, expected ({led_count}, 3)")
    if not view.c_contiguous:
        raise ValueError("frame must be C-contiguous (copy it first, e.g. numpy.ascontiguousarray)")
    if view.readonly:
        held = ReadOnlyFrame(view)
        return held.address, held
    array_type = _array_types.get(expected)
    if array_type is None:
        array_type = _array_types.setdefault(expected, ctypes.c_uint8 * expected)
    return array_type.from_buffer(view), None
