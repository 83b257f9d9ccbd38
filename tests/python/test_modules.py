"""Sensor module payloads: callbacks, the latest payload and unregistering."""

from __future__ import annotations

import struct
import threading
import time
from pathlib import Path

import pytest

import halyx

from conftest import LINE_WAIT_SECONDS, env_path


def queued_payload(device: halyx.Device, name: str) -> bytes:
    """The newest queued payload of a module without a callback, once one
    has reached the library."""
    deadline = time.monotonic() + LINE_WAIT_SECONDS
    while time.monotonic() < deadline:
        payload = device.latest_module_data(name, size=4)
        if payload is not None:
            return payload
        time.sleep(0.01)
    raise AssertionError(f"no payload of {name} reached the library")


@pytest.fixture
def module_sim(start_sim, tmp_path: Path):
    script = tmp_path / "modules.txt"
    script.write_text("wait-handshake\nsleep 300\nmodule climate 0A0B0C\n")
    return start_sim("--config", env_path("HALYX_TEST_SAMPLE_CONFIG"), "--script", str(script))


def test_module_callback_gets_each_payload_and_latest_data_the_newest(module_sim):
    received: list[tuple[str, bytes]] = []
    got_script_payload = threading.Event()
    motion_samples = threading.Semaphore(0)

    def on_climate(name: str, payload: bytes) -> None:
        received.append((name, payload))
        if payload == b"\x0a\x0b\x0c":
            got_script_payload.set()

    with halyx.Device() as device:
        device.on_module("climate", on_climate)
        device.on_module("motion", lambda name, payload: motion_samples.release())
        device.connect(module_sim.port)
        assert got_script_payload.wait(LINE_WAIT_SECONDS)
        assert motion_samples.acquire(timeout=LINE_WAIT_SECONDS)
        # A sensor sample is one float32; the motion sensor reports 0 or 1.
        (motion,) = struct.unpack("<f", device.latest_module_data("motion"))
        assert motion in (0.0, 1.0)
        assert ("climate", b"\x0a\x0b\x0c") in received

        # A module without a callback: the library keeps its payloads queued.
        assert len(queued_payload(device, "light")) == 4

        device.remove_module("motion")
        with pytest.raises(halyx.InvalidArgument):
            device.remove_module("motion")
        # After removal the payloads stay queued in the library again.
        assert len(queued_payload(device, "motion")) == 4


def test_latest_data_of_a_silent_module_is_none(sim):
    # `sim` sends no module data.
    with halyx.Device(sim.port) as device:
        assert device.latest_module_data("climate", size=4) is None


def test_module_callback_exception_is_logged_and_delivery_goes_on(module_sim, caplog):
    calls = threading.Semaphore(0)

    def failing(name: str, payload: bytes) -> None:
        calls.release()
        raise ValueError("bad payload")

    with halyx.Device() as device:
        device.on_module("motion", failing)
        device.connect(module_sim.port)
        for _ in range(3):
            assert calls.acquire(timeout=LINE_WAIT_SECONDS)
    assert sum(1 for r in caplog.records if r.exc_info and r.exc_info[0] is ValueError) >= 3
