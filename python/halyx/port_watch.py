"""Serial ports as they come and go: :func:`watch_ports`."""

from __future__ import annotations

import ctypes
import enum
import queue
import threading
from dataclasses import dataclass
from typing import Any, Callable, Iterator, Optional, Union

from ._native import PORT_EVENT_CALLBACK, native
from ._records import PortEventRecord
from .device import _library_thread_entry, _run_user_callback
from .discovery import PortInfo, _error_text, _port_from_record
from .enums import enum_or_int
from .errors import error_for

__all__ = ["PortChange", "PortEvent", "PortWatcher", "watch_ports"]


class PortChange(enum.IntEnum):
    """What happened to a watched port (``halyx_port_change``)."""

    ADDED = 1
    REMOVED = 2


@dataclass(frozen=True)
class PortEvent:
    """One change: the port appeared (or was there when watching began) or
    went away. A removal carries the facts the port was added with."""

    change: Union[PortChange, int]
    port: PortInfo


PortCallback = Callable[[PortEvent], Any]

# Ends iteration once the watcher is closed.
_CLOSED = object()


class PortWatcher:
    """Watches the machine's serial ports (``halyx_WatchPorts``) until
    :meth:`close`: first every port present as added, then each change as it
    happens, pseudo-terminals included; each port reported added is reported
    removed once before it is reported again.

    Without a callback the changes are kept for iteration (``for event in
    watcher``, which ends when the watcher is closed, e.g. from another
    thread) and for :meth:`get`. With one, the callback gets each change on
    the library's watcher thread, one at a time; it may call :meth:`close`
    (no change follows), and an exception in it is logged (logger
    ``halyx``) and does not stop the watching."""

    def __init__(self, callback: Optional[PortCallback] = None) -> None:
        self._callback = callback
        self._changes: "queue.SimpleQueue[object]" = queue.SimpleQueue()
        self._lock = threading.Lock()
        # Kept for the object's whole life: the library may be running it
        # (close() from inside the callback) when the watcher is released.
        self._c_callback = PORT_EVENT_CALLBACK(_library_thread_entry(self._on_c_event))
        self._watch: Optional[ctypes.c_void_p] = None
        watch = ctypes.c_void_p()
        # Held until the watcher is stored: the first changes may arrive
        # before the call returns, and a close() from them waits for it.
        with self._lock:
            code = native().halyx_WatchPorts(self._c_callback, None, ctypes.byref(watch))
            if code != 0:
                raise error_for(code, _error_text(code), "watch_ports")
            self._watch = watch

    def _on_c_event(self, record: Any, _user: Any) -> None:
        event = PortEvent(enum_or_int(PortChange, record.contents.change), _port_from_record(record.contents.port))
        if self._callback is not None:
            _run_user_callback(self._callback, event)
        else:
            self._changes.put(event)

    def close(self) -> None:
        """Stops watching; once it returns no change is delivered any more.
        Further calls do nothing."""
        with self._lock:
            watch, self._watch = self._watch, None
        if watch is None:
            return
        native().halyx_StopWatchingPorts(watch)
        self._changes.put(_CLOSED)

    @property
    def closed(self) -> bool:
        return self._watch is None

    def get(self, timeout: Optional[float] = None) -> Optional[PortEvent]:
        """The next change, waiting up to `timeout` seconds (``None``:
        without end); ``None`` when none came or the watcher is closed."""
        try:
            item = self._changes.get(timeout=timeout)
        except queue.Empty:
            return None
        if item is _CLOSED:
            self._changes.put(_CLOSED)  # for any other waiting reader
            return None
        assert isinstance(item, PortEvent)
        return item

    def __iter__(self) -> Iterator[PortEvent]:
        while True:
            event = self.get()
            if event is None:
                return
            yield event

    def __enter__(self) -> "PortWatcher":
        return self

    def __exit__(self, *_exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:  # noqa: BLE001 - interpreter shutdown
            pass


def watch_ports(callback: Optional[PortCallback] = None) -> PortWatcher:
    """Starts watching the serial ports; see :class:`PortWatcher`::

        with halyx.watch_ports() as changes:
            for event in changes:
                print(event.change.name, event.port.name)

    Raises :class:`halyx.IoError` when the system's device monitor cannot be
    set up."""
    return PortWatcher(callback)
