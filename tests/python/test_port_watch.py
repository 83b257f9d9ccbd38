"""Watching ports as they come and go, and the reconnection policy, against
halyx-sim."""

from __future__ import annotations

import threading
import time

import pytest

import halyx

WAIT_SECONDS = 20.0


def _next_of(watcher: halyx.PortWatcher, name: str) -> halyx.PortEvent:
    """The next change of port `name` (other programs open terminals too)."""
    while True:
        event = watcher.get(timeout=WAIT_SECONDS)
        assert event is not None, f"no change of {name}"
        if event.port.name == name:
            return event


def test_watch_ports_reports_the_virtual_device_coming_and_going(start_sim):
    with halyx.watch_ports() as watcher:
        sim = start_sim("--heartbeat-ms", "0")
        added = _next_of(watcher, sim.port)
        assert added.change == halyx.PortChange.ADDED
        assert added.port.kind == halyx.PortKind.PTY
        sim.stop()
        removed = _next_of(watcher, sim.port)
        assert removed == halyx.PortEvent(halyx.PortChange.REMOVED, added.port)
    assert watcher.closed
    assert watcher.get(timeout=0) is None
    assert list(watcher) == []


def test_a_callback_may_close_its_own_watcher(start_sim):
    start_sim("--heartbeat-ms", "0")
    start_sim("--heartbeat-ms", "0")  # at least two ports present
    heard: list[halyx.PortEvent] = []
    first = threading.Event()
    made = threading.Lock()  # held until `watchers` holds the watcher
    watchers: list[halyx.PortWatcher] = []

    def on_change(event: halyx.PortEvent) -> None:
        heard.append(event)
        with made:
            watchers[0].close()
        first.set()

    with made:
        watchers.append(halyx.watch_ports(on_change))
    assert first.wait(WAIT_SECONDS)
    assert watchers[0].closed
    time.sleep(0.2)  # the second port would be reported right after the first
    assert len(heard) == 1


def test_reconnect_policy_takes_the_known_values_only(device):
    device.set_reconnect_policy(halyx.ReconnectPolicy.SAME_DEVICE)
    device.set_reconnect_policy(halyx.ReconnectPolicy.ANY_DEVICE)
    with pytest.raises(halyx.InvalidArgument):
        device.set_reconnect_policy(7)
