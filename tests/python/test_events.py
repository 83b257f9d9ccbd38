"""Events as dataclasses, event and connection callbacks, and what happens
to exceptions raised inside callbacks."""

from __future__ import annotations

import logging
import signal
import threading
from pathlib import Path

import pytest

import halyx

from conftest import LINE_WAIT_SECONDS, Sim, env_path

SCRIPT = """\
wait-handshake
sleep 200
custom 7 0102
error QueueFull the device queue overflowed
fatal BadConfig bad
pin 5
entity desk
disable Manual
enable
event OTA
"""


@pytest.fixture
def scripted_sim(start_sim, tmp_path: Path) -> Sim:
    script = tmp_path / "events.txt"
    script.write_text(SCRIPT)
    return start_sim("--no-module-data", "--heartbeat-ms", "100", "--script", str(script))


def expected_events(sim: Sim) -> list[tuple[type, dict]]:
    desk = sim.zone("desk")
    desk_id = desk["nameId"] if isinstance(desk["nameId"], int) else int(desk["nameId"], 16)
    return [
        (halyx.ConnectionEvent, {"type": halyx.EventType.CONNECTED, "connection_type": halyx.ConnectionType.USB}),
        (halyx.CustomEvent, {"custom_type": 7, "data": b"\x01\x02"}),
        (halyx.ErrorEvent, {"error_type": halyx.DeviceErrorType.QUEUE_FULL, "message": "the device queue ",
                            "extra": "the device queue overflowed"}),
        (halyx.FatalErrorEvent, {"fatal_type": halyx.FatalErrorType.BAD_CONFIG, "message": "bad"}),
        (halyx.PinInterruptEvent, {"pin": 5, "text": "Event: PinInterrupt pin=5"}),
        (halyx.RegisteredEntityEvent, {"entity_id": desk_id}),
        (halyx.DisabledEvent, {"cause": halyx.DisabledCause.MANUAL}),
        (halyx.Event, {"type": halyx.EventType.ENABLED}),
        (halyx.Event, {"type": halyx.EventType.OTA, "name": "OTA"}),
    ]


def matches(event: halyx.Event, cls: type, fields: dict) -> bool:
    return type(event) is cls and all(getattr(event, k) == v for k, v in fields.items())


def assert_all_seen(events: list[halyx.Event], expected: list[tuple[type, dict]]) -> None:
    for cls, fields in expected:
        assert any(matches(e, cls, fields) for e in events), (cls.__name__, fields, events)


def test_events_iterates_every_kind_as_its_dataclass(scripted_sim):
    seen: list[halyx.Event] = []
    with halyx.Device(scripted_sim.port) as device:
        for event in device.events(timeout=LINE_WAIT_SECONDS):
            seen.append(event)
            if any(e.type == halyx.EventType.OTA for e in seen) and any(
                    isinstance(e, halyx.HeartBeatEvent) for e in seen):
                break
        expected = expected_events(scripted_sim)
    assert_all_seen(seen, expected)
    beat = next(e for e in seen if isinstance(e, halyx.HeartBeatEvent))
    assert (beat.status, beat.usb, beat.can) == (halyx.DeviceStatus.ACTIVE, True, False)
    assert str(beat).startswith("Event: HeartBeat status=Active")


def test_callbacks_get_every_event_and_a_raising_callback_is_logged(scripted_sim, caplog):
    caplog.set_level(logging.ERROR, logger="halyx")
    seen: list[halyx.Event] = []
    done = threading.Event()

    def failing(event: halyx.Event) -> None:
        raise RuntimeError(f"boom on {event.name}")

    def collect(event: halyx.Event) -> None:
        seen.append(event)
        if event.type == halyx.EventType.OTA:
            done.set()

    with halyx.Device() as device:
        device.on_event(failing)
        device.on_event(collect)
        device.connect(scripted_sim.port)
        assert done.wait(LINE_WAIT_SECONDS)
        expected = expected_events(scripted_sim)
        device.remove_event_callback(failing)
    assert_all_seen(seen, expected)
    failures = [r for r in caplog.records if r.exc_info and "boom on" in str(r.exc_info[1])]
    assert len(failures) >= len(expected)  # one per event, and delivery went on
    assert failures[0].exc_info[0] is RuntimeError


def test_blocking_operations_refuse_to_run_inside_a_callback(sim, caplog):
    caplog.set_level(logging.ERROR, logger="halyx")
    refused: list[str] = []
    done = threading.Event()

    def misbehave(event: halyx.Event) -> None:
        for name, call in (("disconnect", device.disconnect), ("close", device.close),
                           ("request_config", device.request_config)):
            try:
                call()
            except RuntimeError:
                refused.append(name)
        done.set()

    with halyx.Device(sim.port) as device:
        device.on_event(misbehave)
        assert done.wait(LINE_WAIT_SECONDS)
        assert device.is_connected()
    assert refused[:3] == ["disconnect", "close", "request_config"]


class ConnectionChanges:
    """Collects what a connection-state callback reports."""

    def __init__(self) -> None:
        self.heard: list[bool] = []
        self._changed = threading.Condition()

    def __call__(self, connected: bool) -> None:
        with self._changed:
            self.heard.append(connected)
            self._changed.notify_all()

    def wait_down_then_up(self) -> None:
        with self._changed:
            assert self._changed.wait_for(lambda: self.heard[-2:] == [False, True], LINE_WAIT_SECONDS), self.heard


def test_connection_callbacks_follow_disconnect_and_device_restart(sim):
    changes = ConnectionChanges()
    with halyx.Device(sim.port) as device:
        device.on_connection_change(changes)
        device.restart(100)  # Disconnected, then Connected once it is back
        changes.wait_down_then_up()
        device.disconnect()
        assert changes.heard[-1] is False
        device.remove_connection_callback(changes)
        device.connect()
    assert changes.heard[-1] is False


def test_auto_reconnect_follows_an_unplugged_device(start_sim, tmp_path):
    # The device is opened by a link that follows it, as by a stable alias: the
    # terminal's own name may go to another program while it is unplugged.
    link = tmp_path / "device"
    sim = start_sim("--config", env_path("HALYX_TEST_SAMPLE_CONFIG"), "--no-module-data", "--link", str(link))
    changes = ConnectionChanges()
    with halyx.Device(str(link), auto_reconnect=True) as device:
        device.on_connection_change(changes)
        sim.process.send_signal(signal.SIGUSR2)  # the device drops off the line, then returns
        changes.wait_down_then_up()
        device.set_color("desk", (1, 2, 3))
        sim.wait_for(r"^CMD SetColor zone=desk color=1,2,3$")
