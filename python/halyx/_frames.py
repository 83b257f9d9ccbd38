"""Handing a caller's frame buffer to C without copying it."""

from __future__ import annotations

import ctypes
import sys
from typing import Any, Optional, Union

__all__ = ["FrameLike", "FrameReader"]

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


class FrameReader:
    """Checks frames for a strip of `count` LEDs and hands out the address of
    their bytes without copying them.

    Accepted: ``3 * count`` unsigned bytes in one dimension, or shape
    ``(count, 3)``, in one C-contiguous buffer. A wrong shape or size, or a
    strided buffer, raises :class:`ValueError`; other item types and objects
    without the buffer protocol raise :class:`TypeError`. Not thread-safe:
    its owner serialises the calls."""

    def __init__(self, count: int) -> None:
        self.count = count
        self.size = 3 * count
        self._shapes = {(self.size,), (count, 3)}
        # Export of a read-only buffer other than bytes, held during one call.
        self._view = _PyBuffer()
        self._view_pointer = ctypes.pointer(self._view)
        # numpy arrays are checked through their own attributes, which is
        # quicker than through a memoryview; numpy is not imported for it.
        numpy: Any = sys.modules.get("numpy")
        self._ndarray = getattr(numpy, "ndarray", None)
        self._uint8 = numpy.dtype("uint8") if self._ndarray is not None else None

    def writable_view(self, frame: FrameLike) -> Optional[ctypes.c_uint8]:
        """For a numpy array of the right type and shape that is writable
        and C-contiguous: a ctypes byte at the start of its data, which keeps
        the array exported (so it cannot move) while it lives. ``None`` for
        anything else (use :meth:`open`). The quick path of streaming."""
        array: Any = frame  # anything with the buffer protocol: checked here, not by type
        if type(array) is self._ndarray and array.dtype is self._uint8 and array.shape in self._shapes:
            try:
                return ctypes.c_uint8.from_buffer(array)
            except (TypeError, ValueError, BufferError):  # read-only or strided
                return None
        return None

    def open(self, frame: FrameLike) -> tuple[Any, Any]:
        """The C data argument for `frame`, and an object that keeps the
        buffer exported (so that it cannot move) until the call is over;
        when that object is this reader, call :meth:`close` after the
        call."""
        if type(frame) is bytes:
            if len(frame) != self.size:
                raise ValueError(f"frame has {len(frame)} bytes, expected {self.size} (3 per LED for "
                                 f"{self.count} LEDs)")
            return frame, None  # ctypes passes a pointer to the bytes object's own storage
        try:
            view = memoryview(frame)
        except TypeError:
            raise TypeError(f"frame must support the buffer protocol, not {type(frame).__name__}") from None
        if view.format not in _BYTE_FORMATS or view.shape not in self._shapes or not view.c_contiguous:
            raise self._refusal(view)
        if view.readonly:
            _get_buffer(frame, self._view_pointer, _PyBUF_SIMPLE)  # raises on failure
            return self._view.buf, self
        writable: Any = frame
        holder = ctypes.c_char.from_buffer(writable)
        return ctypes.addressof(holder), holder

    def close(self) -> None:
        """Ends the export of a read-only buffer, when :meth:`open` returned
        this reader as the object to release."""
        _release_buffer(self._view_pointer)

    def _refusal(self, view: memoryview) -> Exception:
        if view.format not in _BYTE_FORMATS:
            return TypeError(f"frame must hold unsigned bytes (uint8), not items of format {view.format!r}")
        shape = tuple(view.shape or ())
        if view.ndim == 1:
            return ValueError(f"frame has {shape[0]} bytes, expected {self.size} (3 per LED for {self.count} LEDs)")
        if shape not in self._shapes:
            return ValueError(f"frame has shape {shape}, expected ({self.count}, 3)")
        return ValueError("frame must be C-contiguous (copy it first, e.g. numpy.ascontiguousarray)")
