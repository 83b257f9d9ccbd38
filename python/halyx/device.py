"""The device: connection, LED commands, events, modules and direct frames."""

from __future__ import annotations

import ctypes
import enum
import json
import logging
import os
import threading
import time
import weakref
from dataclasses import dataclass
from typing import Any, Callable, Iterator, Mapping, Optional, Sequence, Union

from ._frames import FrameLike, FrameReader
from ._native import (
    CONNECTION_STATE_CALLBACK,
    EVENT_CALLBACK,
    MODULE_DATA_CALLBACK,
    load_library,
    native,
)
from ._records import ColorRecord, DeviceInfoRecord, EventRecord, MatrixTextFlagsRecord
from ._config_check import config_problems
from ._checks import BYTE, INT32, WORD, color_arg, milliseconds_arg, name_arg, text_arg, whole_arg
from .discovery import DeviceInfo, _error_text, device_info_from_record, last_error_detail
from .enums import Animation, DeviceStatus, ReconnectPolicy, ScrollDirection, TextAlign, animation_value, enum_or_int
from .errors import ErrorCode, error_for
from .events import Event, event_from_record

__all__ = ["Device", "DeviceKind", "DirectLED", "LinkStatus", "Color"]

_log = logging.getLogger("halyx")

#: A colour: (red, green, blue), each 0 to 255.
Color = Sequence[int]

EventCallback = Callable[[Event], Any]
ConnectionCallback = Callable[[bool], Any]
ModuleCallback = Callable[[str, bytes], Any]

_DEFAULT_BAUD = 115200
# Module payloads are handed out by a polling pass on a thread of this
# package, as often as the C++ interface's dispatcher does it.
_MODULE_POLL_SECONDS = 0.010
# events() looks at the library's event queue this often while it waits.
_EVENT_POLL_SECONDS = 0.010
_EVENT_BATCH = 32


class DeviceKind(enum.Enum):
    """The two device kinds; they behave alike at this level."""

    TESSARON = "Tessaron"
    TESSARON_ANIMATE = "TessaronAnimate"


@dataclass(frozen=True)
class LinkStatus:
    """Link and device state: ``connected`` (a handshake or heartbeat within
    the last 5 s), ``enabled`` (the latest event is a heartbeat saying so)
    and the device's reported ``status``."""

    connected: bool
    enabled: bool
    status: Union[DeviceStatus, int]


def _color(rgb: Color, what: str = "color") -> ColorRecord:
    return ColorRecord(*color_arg(rgb, what))


class _Callbacks(threading.local):
    # Set on a thread while it runs a callback of this package, so that
    # operations that would wait for that very thread refuse instead of
    # deadlocking.
    depth = 0


_in_callback = _Callbacks()


def _refuse_on_callback_thread(operation: str) -> None:
    if _in_callback.depth:
        raise RuntimeError(
            f"{operation}() cannot run inside a device callback: it would wait for the thread running the callback"
        )


def _run_user_callback(callback: Callable[..., Any], *args: Any) -> None:
    try:
        callback(*args)
    except BaseException:  # noqa: BLE001 - the library's thread must survive any callback
        _log.exception("halyx: exception in callback %r", callback)


def _library_thread_entry(body: Callable[..., None]) -> Callable[..., None]:
    """Wraps the body of a function the library calls on its own thread:
    marks the thread for the whole call and never lets an exception out."""

    def entry(*args: Any) -> None:
        _in_callback.depth += 1
        try:
            body(*args)
        except BaseException:  # noqa: BLE001
            _log.exception("halyx: exception in a library callback")
        finally:
            _in_callback.depth -= 1

    return entry


class _DirectState:
    """The C direct LED object; shared by a DirectLED and its device so that
    whichever closes first releases it exactly once."""

    def __init__(self, pointer: ctypes.c_void_p) -> None:
        self.lock = threading.Lock()
        self.pointer: Optional[ctypes.c_void_p] = pointer

    def release(self) -> None:
        with self.lock:
            if self.pointer is not None:
                native().halyx_DirectLEDDestroy(self.pointer)
                self.pointer = None


# Every device state not yet collected, so that all can be released before
# the library's log stops reaching logging at exit.
_states: "weakref.WeakSet[_DeviceState]" = weakref.WeakSet()


def release_all_devices() -> None:
    """Releases every device of this process that is still open."""
    for state in list(_states):
        state.release()


class _DeviceState:
    """Everything a device owns, kept apart from the Device object so that
    a finaliser can release it without keeping the Device alive."""

    def __init__(self, kind: DeviceKind) -> None:
        lib = native()
        self.kind = kind
        handle = ctypes.c_void_p()
        create = lib.halyx_CreateTessaronAlloc if kind is DeviceKind.TESSARON else lib.halyx_CreateTessaronAnimateAlloc
        code = create(ctypes.byref(handle))
        if code != 0:
            raise error_for(code, _error_text(code), "create")
        self.handle: Optional[int] = handle.value
        # Calls in progress; close waits for them so no call uses a freed handle.
        self.guard = threading.Condition()
        self.active_calls = 0
        self.closed = False
        # Python callbacks and the ctypes objects C holds pointers to; both
        # live until the handle is destroyed.
        self.event_callbacks: list[EventCallback] = []
        self.c_event_callback: Optional[Any] = None
        self.connection_callbacks: list[ConnectionCallback] = []
        self.c_connection_callback: Optional[Any] = None
        self.modules: dict[str, tuple[ModuleCallback, Any]] = {}
        self.latest_payloads: dict[str, bytes] = {}
        self.modules_lock = threading.Lock()
        self.poll_thread: Optional[threading.Thread] = None
        self.poll_stop = threading.Event()
        self.direct_leds: "weakref.WeakSet[_DirectState]" = weakref.WeakSet()
        _states.add(self)

    # -- call guard -------------------------------------------------------

    def enter(self) -> int:
        with self.guard:
            if self.closed or self.handle is None:
                raise error_for(ErrorCode.INVALID_HANDLE, _error_text(ErrorCode.INVALID_HANDLE), "device is closed")
            self.active_calls += 1
            return self.handle

    def leave(self) -> None:
        with self.guard:
            self.active_calls -= 1
            if self.active_calls == 0:
                self.guard.notify_all()

    # -- release ----------------------------------------------------------

    def release(self) -> None:
        """Unregisters every callback, destroys the direct LED objects and
        the handle (disconnecting first). Runs once; from a library thread it
        hands the work to a new thread instead of waiting for itself."""
        if _in_callback.depth or threading.current_thread() is self.poll_thread:
            threading.Thread(target=self.release, name="halyx-release").start()
            return
        with self.guard:
            if self.closed:
                return
            self.closed = True
            while self.active_calls:
                self.guard.wait()
        handle = self.handle
        if handle is None:
            return
        lib = native()
        self.poll_stop.set()
        if self.poll_thread is not None:
            self.poll_thread.join()
        for direct in list(self.direct_leds):
            direct.release()
        lib.halyx_SetConnectionStateCallback(handle, CONNECTION_STATE_CALLBACK(0), None)
        with self.modules_lock:
            names = list(self.modules)
        for name in names:
            lib.halyx_UnregisterModule(handle, name.encode())
        # Event handlers cannot be removed one by one; destroying the handle
        # stops the reader thread before the ctypes callback is dropped.
        if self.kind is DeviceKind.TESSARON:
            lib.halyx_DestroyTessaronAlloc(handle)
        else:
            lib.halyx_DestroyTessaronAnimateAlloc(handle)
        self.handle = None
        self.c_event_callback = None
        self.c_connection_callback = None
        with self.modules_lock:
            self.modules.clear()

    # -- callbacks from the library's threads -----------------------------

    def on_c_event(self, record: Any, _user: Any) -> None:
        callbacks = list(self.event_callbacks)
        if not callbacks:
            return
        event = event_from_record(record.contents)
        for callback in callbacks:
            _run_user_callback(callback, event)

    def on_c_connection(self, connected: bool, _user: Any) -> None:
        for callback in list(self.connection_callbacks):
            _run_user_callback(callback, bool(connected))

    def poll_modules(self) -> None:
        lib = native()
        while not self.poll_stop.wait(_MODULE_POLL_SECONDS):
            handle = self.handle
            if handle is None:
                return
            lib.halyx_PollModules(handle)


def _check(code: int, operation: str) -> None:
    if code != 0:
        raise error_for(code, _error_text(code), operation, last_error_detail())


class Device:
    """One LED controller reached through a serial port.

    ``Device(port)`` creates the device handle; :meth:`connect` (or entering
    a ``with`` block when a port was given) opens the port and handshakes.
    :meth:`close` (or leaving the ``with`` block) disconnects and releases
    everything; a device that is never closed is released when it is
    garbage-collected or when the interpreter exits.

    Methods raise a :class:`halyx.HalyxError` subclass when the library
    returns an error code, :class:`ValueError` or :class:`TypeError` for
    arguments refused before the library is called. Any thread may call them;
    callbacks run on the library's threads (see :meth:`on_event`).

    ``library`` names the shared library file to load (see
    :func:`halyx.load_library`).
    """

    def __init__(
        self,
        port: Optional[str] = None,
        baud: int = _DEFAULT_BAUD,
        auto_reconnect: bool = False,
        *,
        kind: DeviceKind = DeviceKind.TESSARON,
        library: Union[str, "os.PathLike[str]", None] = None,
    ) -> None:
        if library is not None:
            load_library(library)
        self.port = port
        self.baud = baud
        self._state = _DeviceState(kind)
        self._finalizer = weakref.finalize(self, self._state.release)
        if auto_reconnect:
            self.set_auto_reconnect(True)

    def set_auto_reconnect(self, enabled: bool) -> None:
        """Switches automatic reconnection on or off. When on and the port
        hangs up, the library reports the link down at once, reopens the same
        port with back-off, handshakes again and reports it up; callbacks,
        module registrations and direct LED objects stay as they were. Off
        by default."""
        self._call("set_auto_reconnect", native().halyx_SetAutoReconnect, bool(enabled))

    def set_reconnect_policy(self, policy: Union[ReconnectPolicy, int]) -> None:
        """Which device automatic reconnection accepts.
        :attr:`ReconnectPolicy.ANY_DEVICE` (the default) takes whatever
        answers on the port; with :attr:`ReconnectPolicy.SAME_DEVICE` a
        device whose identifier differs from the one first connected is let
        go (with one warning in the library's log) and the retries go on,
        also on other ports with the USB serial number of the device first
        connected. Raises :class:`halyx.InvalidArgument` for another value."""
        self._call("set_reconnect_policy", native().halyx_SetReconnectPolicy, int(policy))

    # -- lifetime ---------------------------------------------------------

    def __enter__(self) -> "Device":
        if self.port is not None and not self.is_connected():
            self.connect()
        return self

    def __exit__(self, *_exc: object) -> None:
        self.close()

    def close(self) -> None:
        """Disconnects and releases the device; later calls raise
        :class:`halyx.InvalidHandle`. Closing again does nothing."""
        _refuse_on_callback_thread("close")
        self._finalizer()

    @property
    def closed(self) -> bool:
        """True once :meth:`close` ran."""
        return self._state.closed

    @property
    def kind(self) -> DeviceKind:
        """The device kind given at creation."""
        return self._state.kind

    def _call(self, operation: str, function: Callable[..., int], *args: Any) -> None:
        handle = self._state.enter()
        try:
            code = function(handle, *args)
        finally:
            self._state.leave()
        _check(code, operation)

    # -- connection -------------------------------------------------------

    def connect(self, port: Optional[str] = None, baud: Optional[int] = None) -> None:
        """Opens `port` (default: the one given at creation) at `baud` bit/s
        and handshakes with the device, closing an earlier link first.
        Raises :class:`halyx.IoError` when the port cannot be opened or the
        device does not answer."""
        _refuse_on_callback_thread("connect")
        if port is not None:
            self.port = port
        if baud is not None:
            self.baud = baud
        if self.port is None:
            raise ValueError("no port given")
        baud_rate = whole_arg(self.baud, "baud", (1, INT32[1]))
        self._call("connect", native().halyx_ConnectWithBaud, os.fsencode(self.port), baud_rate)

    def disconnect(self) -> None:
        """Closes the link; connection-change callbacks hear ``False``."""
        _refuse_on_callback_thread("disconnect")
        self._call("disconnect", native().halyx_Disconnect)

    def is_connected(self) -> bool:
        """True while the link is live (a handshake or heartbeat within the
        last 5 s). False after :meth:`close`."""
        try:
            handle = self._state.enter()
        except Exception:  # noqa: BLE001 - closed
            return False
        try:
            return bool(native().halyx_IsConnected(handle))
        finally:
            self._state.leave()

    def status(self) -> LinkStatus:
        """Liveness, the enabled flag of the latest heartbeat and the device
        status."""
        handle = self._state.enter()
        try:
            lib = native()
            link = lib.halyx_GetCurrentStatus(handle)
            health = lib.halyx_GetDeviceHealth(handle)
        finally:
            self._state.leave()
        return LinkStatus(bool(link.connected), bool(link.enabled), enum_or_int(DeviceStatus, health))

    def info(self) -> DeviceInfo:
        """Who the connected device is: status, identifier and firmware
        version from the handshake, and the port. Raises
        :class:`halyx.NotConnected` when the link is not live."""
        record = DeviceInfoRecord.sized()
        self._call("info", native().halyx_GetDeviceInfo, ctypes.byref(record))
        return device_info_from_record(record)

    def restart(self, delay: int = 0) -> None:
        """Asks the device to restart after `delay` milliseconds (0 to
        65535)."""
        self._call("restart", native().halyx_RestartDevice, whole_arg(delay, "delay", WORD))

    # -- LED commands -----------------------------------------------------

    def set_color(self, zone: str, rgb: Color) -> None:
        """Solid colour for a zone."""
        self._call("set_color", native().halyx_SetColor, name_arg(zone, "zone"), _color(rgb, "rgb"))

    def set_group_color(self, group: str, rgb: Color) -> None:
        """Solid colour for a group of zones."""
        self._call("set_group_color", native().halyx_SetGroupColor, name_arg(group, "group"), _color(rgb, "rgb"))

    def animate(
        self,
        zone: str,
        animation: Union[Animation, int, str],
        color: Color = (255, 255, 255),
        delay: int = 0,
        reversed: bool = False,
        one_shot: bool = False,
    ) -> None:
        """Plays a named animation on a zone. `animation` is an
        :class:`halyx.Animation` member, its value or its name in any case
        (``"fire"``); `delay` is the frame delay in milliseconds, 0 to 65535
        (0: the animation's own)."""
        self._animate("animate", native().halyx_SetAnimation, zone, animation, color, delay, reversed, one_shot)

    def animate_group(
        self,
        group: str,
        animation: Union[Animation, int, str],
        color: Color = (255, 255, 255),
        delay: int = 0,
        reversed: bool = False,
        one_shot: bool = False,
    ) -> None:
        """As :meth:`animate`, for a group of zones."""
        self._animate("animate_group", native().halyx_SetGroupAnimation, group, animation, color, delay, reversed,
                      one_shot)

    def _animate(self, operation: str, function: Callable[..., int], target: str,
                 animation: Union[Animation, int, str], color: Color, delay: int, reversed: bool,
                 one_shot: bool) -> None:
        what = "group" if operation == "animate_group" else "zone"
        self._call(operation, function, name_arg(target, what), animation_value(animation), _color(color),
                   whole_arg(delay, "delay", WORD), bool(reversed), bool(one_shot))

    def play_sequence(self, zone: str, sequence: str) -> None:
        """Plays an animation sequence of the device's configuration on a
        zone."""
        self._call("play_sequence", native().halyx_SetAnimationSequence, name_arg(zone, "zone"),
                   name_arg(sequence, "sequence"))

    def play_group_sequence(self, group: str, sequence: str) -> None:
        """As :meth:`play_sequence`, for a group."""
        self._call("play_group_sequence", native().halyx_SetGroupAnimationSequence, name_arg(group, "group"),
                   name_arg(sequence, "sequence"))

    def show_images(self, zone: str, sequence: str, color: Optional[Color] = None, one_shot: bool = False) -> None:
        """Shows an image sequence on a matrix zone, tinted with `color` when
        one is given."""
        self._call("show_images", native().halyx_SetImageSequence, name_arg(zone, "zone"),
                   name_arg(sequence, "sequence"), _color(color or (0, 0, 0)), color is not None, bool(one_shot))

    def show_group_images(self, group: str, sequence: str, color: Optional[Color] = None,
                          one_shot: bool = False) -> None:
        """As :meth:`show_images`, for a group."""
        self._call("show_group_images", native().halyx_SetGroupImageSequence, name_arg(group, "group"),
                   name_arg(sequence, "sequence"), _color(color or (0, 0, 0)), color is not None, bool(one_shot))

    def text(
        self,
        zone: str,
        text: str,
        color: Color = (255, 255, 255),
        *,
        direction: Union[ScrollDirection, int] = ScrollDirection.LEFT,
        delay: int = 0,
        one_shot: bool = False,
        background: Color = (0, 0, 0),
        font: int = 0,
        align: Union[TextAlign, int] = TextAlign.LEFT,
        smooth_scroll: bool = False,
        show_background: bool = False,
        ping_pong: bool = False,
        no_scroll: bool = False,
        y_offset: int = 0,
    ) -> None:
        """Scrolling text (at most 24 bytes of UTF-8) on a matrix zone.
        `delay` is the scroll step in milliseconds (0 to 65535), `font` 0 to
        255, `y_offset` -128 to 127. A longer text raises
        :class:`halyx.InvalidArgument`."""
        self._text("text", native().halyx_SetTextAdvanced, zone, text, color, direction, delay, one_shot,
                   background, font, align, smooth_scroll, show_background, ping_pong, no_scroll, y_offset)

    def group_text(
        self,
        group: str,
        text: str,
        color: Color = (255, 255, 255),
        *,
        direction: Union[ScrollDirection, int] = ScrollDirection.LEFT,
        delay: int = 0,
        one_shot: bool = False,
        background: Color = (0, 0, 0),
        font: int = 0,
        align: Union[TextAlign, int] = TextAlign.LEFT,
        smooth_scroll: bool = False,
        show_background: bool = False,
        ping_pong: bool = False,
        no_scroll: bool = False,
        y_offset: int = 0,
    ) -> None:
        """As :meth:`text`, for a group."""
        self._text("group_text", native().halyx_SetGroupTextAdvanced, group, text, color, direction, delay,
                   one_shot, background, font, align, smooth_scroll, show_background, ping_pong, no_scroll,
                   y_offset)

    def _text(self, operation: str, function: Callable[..., int], target: str, text: str, color: Color,
              direction: int, delay: int, one_shot: bool, background: Color, font: int, align: int,
              smooth_scroll: bool, show_background: bool, ping_pong: bool, no_scroll: bool, y_offset: int) -> None:
        what = "group" if operation == "group_text" else "zone"
        flags = MatrixTextFlagsRecord(bool(smooth_scroll), bool(show_background), bool(ping_pong), bool(no_scroll))
        self._call(operation, function, name_arg(target, what), text_arg(text, "text"), _color(color),
                   whole_arg(direction, "direction", BYTE), whole_arg(delay, "delay", WORD), bool(one_shot),
                   _color(background, "background"), whole_arg(font, "font", BYTE), whole_arg(align, "align", BYTE),
                   flags, whole_arg(y_offset, "y_offset", (-128, 127)))

    def raw(self, data: Union[bytes, bytearray, memoryview]) -> None:
        """Sends caller-made command bytes (header and payload) unchanged,
        whatever the link state."""
        payload = bytes(data)
        self._call("raw", native().halyx_SendRawCommand, payload, len(payload))

    # -- configuration ----------------------------------------------------

    def request_config(self, timeout: float = 5.0) -> dict[str, Any]:
        """Downloads the device's configuration and returns it parsed from
        JSON. Waits up to `timeout` seconds (more than 0); raises
        :class:`halyx.Timeout` when no (valid) answer arrives."""
        milliseconds = milliseconds_arg(timeout, "timeout")
        _refuse_on_callback_thread("request_config")
        text = ctypes.c_void_p()
        lib = native()
        self._call("request_config", lib.halyx_RequestConfigAlloc, ctypes.byref(text), milliseconds)
        try:
            raw = ctypes.string_at(text)
        finally:
            lib.halyx_FreeString(text)
        parsed = json.loads(raw)
        if not isinstance(parsed, dict):
            raise ValueError("the device's configuration is not a JSON object")
        return parsed

    def apply_config(self, config: Union[Mapping[str, Any], str, bytes]) -> None:
        """Uploads a configuration (a mapping, written as JSON, or a JSON
        text).

        A JSON configuration is checked first: a known key whose value has
        a type the device's reader cannot use, or a number it would not
        store as written (a zone "length" of 70000, a channel "length" of
        -5), raises :class:`ValueError` naming each key by its path with
        the type or range expected, and nothing is sent. A configuration
        larger than the device takes raises :class:`halyx.InvalidArgument`
        saying both sizes. Whether the device accepts what arrives is
        reported by an Error event, not here."""
        if isinstance(config, Mapping):
            payload = json.dumps(config).encode()
        elif isinstance(config, str):
            payload = config.encode()
        else:
            payload = bytes(config)
        try:
            document = json.loads(payload)
        except ValueError:
            document = None  # not JSON: the device refuses it with an Error event
        problems = config_problems(document) if document is not None else []
        if problems:
            raise ValueError("configuration not uploaded: " + "; ".join(problems))
        self._call("apply_config", native().halyx_ApplyConfig, payload, len(payload))

    # -- events -----------------------------------------------------------

    def events(self, timeout: Optional[float] = None) -> Iterator[Event]:
        """Iterates the device's queued events, oldest first, then those that
        arrive, for `timeout` seconds (``None``: without end; ``0``: only what
        is queued now); stop early with ``break``. Taking an event removes it
        from the library's queue, which keeps the newest 128."""
        records = (EventRecord * _EVENT_BATCH)()
        count = ctypes.c_int32()
        lib = native()
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            handle = self._state.enter()
            try:
                code = lib.halyx_GetEvents(handle, records, _EVENT_BATCH, ctypes.byref(count))
                # The extra texts live until this thread's next call: copy now.
                batch = [event_from_record(records[i]) for i in range(count.value)] if code == 0 else []
            finally:
                self._state.leave()
            _check(code, "events")
            if batch:
                yield from batch
                continue
            if deadline is None:
                time.sleep(_EVENT_POLL_SECONDS)
                continue
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return
            time.sleep(min(_EVENT_POLL_SECONDS, remaining))

    def on_event(self, callback: EventCallback) -> EventCallback:
        """Calls `callback(event)` for every event, on the library's reader
        thread, from now on. Returns `callback`, so it can decorate a
        function. An exception in the callback is logged (logger ``halyx``)
        and does not stop delivery. A callback must not block for long, nor
        call :meth:`connect`, :meth:`disconnect`, :meth:`close` or
        :meth:`request_config` (those raise :class:`RuntimeError` there)."""
        state = self._state
        handle = state.enter()
        try:
            if state.c_event_callback is None:
                c_callback = EVENT_CALLBACK(_library_thread_entry(state.on_c_event))
                _check(native().halyx_AddEventHandler(handle, c_callback, None), "on_event")
                state.c_event_callback = c_callback
            state.event_callbacks.append(callback)
        finally:
            state.leave()
        return callback

    def remove_event_callback(self, callback: EventCallback) -> None:
        """Stops calling a callback added with :meth:`on_event`; raises
        :class:`ValueError` when it is not registered."""
        self._state.event_callbacks.remove(callback)

    def on_connection_change(self, callback: ConnectionCallback) -> ConnectionCallback:
        """Calls `callback(connected)` when the device reports Connected
        (``True``) or Disconnected (``False``) and on :meth:`disconnect`
        (``False``). Runs with the library's connection-state lock held."""
        state = self._state
        handle = state.enter()
        try:
            if state.c_connection_callback is None:
                c_callback = CONNECTION_STATE_CALLBACK(_library_thread_entry(state.on_c_connection))
                native().halyx_SetConnectionStateCallback(handle, c_callback, None)
                state.c_connection_callback = c_callback
            state.connection_callbacks.append(callback)
        finally:
            state.leave()
        return callback

    def remove_connection_callback(self, callback: ConnectionCallback) -> None:
        """Stops calling a callback added with :meth:`on_connection_change`."""
        self._state.connection_callbacks.remove(callback)

    # -- sensor modules ---------------------------------------------------

    def on_module(self, name: str, callback: ModuleCallback) -> ModuleCallback:
        """Calls `callback(name, payload)` with every payload the module
        `name` sends; registering a name again replaces its callback. The
        payloads are collected every 10 ms by a thread of this package."""
        state = self._state
        encoded = name_arg(name, "module name")

        def deliver(_name: bytes, data: Any, length: int, _user: Any) -> None:
            payload = ctypes.string_at(data, length)
            with state.modules_lock:
                state.latest_payloads[name] = payload
            _run_user_callback(callback, name, payload)

        c_callback = MODULE_DATA_CALLBACK(_library_thread_entry(deliver))
        handle = state.enter()
        try:
            with state.modules_lock:
                _check(native().halyx_RegisterModule(handle, encoded, c_callback, None), "on_module")
                # The previous ctypes callback of this name is dropped only now
                # that the library holds the new one.
                state.modules[name] = (callback, c_callback)
            if state.poll_thread is None:
                state.poll_thread = threading.Thread(target=state.poll_modules, name="halyx-modules", daemon=True)
                state.poll_thread.start()
        finally:
            state.leave()
        return callback

    def remove_module(self, name: str) -> None:
        """Unregisters the module callback of `name`; raises
        :class:`halyx.InvalidArgument` when none is registered."""
        state = self._state
        handle = state.enter()
        try:
            with state.modules_lock:
                _check(native().halyx_UnregisterModule(handle, name_arg(name, "module name")), "remove_module")
                state.modules.pop(name, None)
                state.latest_payloads.pop(name, None)
        finally:
            state.leave()

    def latest_module_data(self, name: str, size: Optional[int] = None) -> Optional[bytes]:
        """The newest payload of module `name`, or ``None`` when there is none.

        For a module registered with :meth:`on_module` this is the last
        payload its callback received. Otherwise the newest queued payload is
        taken from the library (older ones are discarded); the library does
        not report a payload's length, so `size` must give the module's
        payload size in bytes and exactly that many bytes are returned."""
        state = self._state
        with state.modules_lock:
            if name in state.modules:
                return state.latest_payloads.get(name)
        if size is None:
            raise ValueError("size (the module's payload size in bytes) is needed for a module without a callback")
        length = whole_arg(size, "size", (1, 2**31 - 1))
        encoded = name_arg(name, "module name")
        buffer = ctypes.create_string_buffer(length)
        handle = state.enter()
        try:
            code = native().halyx_GetLatestData(handle, encoded, buffer, length)
        finally:
            state.leave()
        if code == ErrorCode.TIMEOUT:
            return None
        _check(code, "latest_module_data")
        return buffer.raw

    # -- direct frames ----------------------------------------------------

    def direct_led(self, zone: str, count: int, full_every: int = 0) -> "DirectLED":
        """A :class:`DirectLED` streaming frames of `count` LEDs to `zone`,
        with a full frame after every `full_every` deltas (0: only the first
        and forced ones)."""
        leds = whole_arg(count, "count", (1, 2**64 - 1))
        out = ctypes.c_void_p()
        self._call("direct_led", native().halyx_DirectLEDCreate, name_arg(zone, "zone"), leds,
                   whole_arg(full_every, "full_every", INT32), ctypes.byref(out))
        direct = _DirectState(out)
        self._state.direct_leds.add(direct)
        return DirectLED(self, direct, zone, leds)


class DirectLED:
    """Streams per-LED frames to one zone: each frame goes out as the
    difference to the one before, in full now and then.

    Made by :meth:`Device.direct_led`; :meth:`close` (or the device's)
    releases it. Calls on one object are serialised."""

    def __init__(self, device: Device, state: _DirectState, zone: str, count: int) -> None:
        self._device = device  # keeps the handle alive while this object is used
        self._state = state
        self.zone = zone
        self.count = count
        self._frame = FrameReader(count)
        self._size = ctypes.c_uint64(3 * count)
        self._update = native().halyx_DirectLEDUpdateRaw
        self._force_full = native().halyx_DirectLEDForceFullUpdateRaw
        weakref.finalize(self, state.release)

    def __enter__(self) -> "DirectLED":
        return self

    def __exit__(self, *_exc: object) -> None:
        self.close()

    def update(self, frame: FrameLike) -> None:
        """Sends a frame: ``3 * count`` bytes (red, green, blue per LED, LED 0
        first) in any object with the buffer protocol (bytes, bytearray,
        memoryview, array('B'), a numpy ``uint8`` array of shape
        ``(count, 3)``). The buffer is read in place, not copied. Raises
        :class:`ValueError` for a wrong size or shape and
        :class:`halyx.NotConnected` when the link is down."""
        self._send(self._update, "update", frame)

    def force_full(self, frame: FrameLike) -> None:
        """As :meth:`update`, always as a full frame."""
        self._send(self._force_full, "force_full", frame)

    def _send(self, function: Callable[..., int], operation: str, frame: FrameLike) -> None:
        # The hot path of frame streaming, kept flat: one lock, one export
        # of the caller's buffer, one C call.
        state = self._state
        reader = self._frame
        # The frame reader's state and the C object are used by one thread
        # at a time.
        with state.lock:
            pointer = state.pointer
            if pointer is None:
                raise error_for(ErrorCode.INVALID_HANDLE, _error_text(ErrorCode.INVALID_HANDLE),
                                "direct LED is closed")
            view = reader.writable_view(frame)
            if view is not None:
                # A ctypes byte object viewing the caller's buffer: its
                # address is passed.
                code = function(pointer, ctypes.byref(view), self._size)
            else:
                address, held = reader.open(frame)
                try:
                    code = function(pointer, address, self._size)
                finally:
                    if held is reader:
                        reader.close()
        _check(code, operation)

    def reset(self) -> None:
        """Forgets the previous frame: the next update is a full frame."""
        with self._state.lock:
            if self._state.pointer is not None:
                native().halyx_DirectLEDReset(self._state.pointer)

    def close(self) -> None:
        """Releases the direct LED object; closing again does nothing."""
        self._state.release()
