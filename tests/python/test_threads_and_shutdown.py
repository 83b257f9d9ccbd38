"""Use from several threads, and releasing devices that are never closed:
at garbage collection and at interpreter exit."""

from __future__ import annotations

import subprocess
import sys
import textwrap
import threading

import pytest

import halyx

from conftest import env_path

THREADS = 4
COMMANDS_PER_THREAD = 25


def test_commands_from_several_threads_all_arrive(device, sim):
    strip = device.direct_led("shelf", 60)
    errors: list[BaseException] = []
    start = threading.Barrier(THREADS + 2)

    def send_colors(worker: int) -> None:
        try:
            start.wait()
            for i in range(COMMANDS_PER_THREAD):
                device.set_color("desk", (worker, i, 0))
        except BaseException as error:  # noqa: BLE001
            errors.append(error)

    def stream_frames() -> None:
        try:
            start.wait()
            for i in range(COMMANDS_PER_THREAD):
                strip.update(bytes([i]) * 180)
        except BaseException as error:  # noqa: BLE001
            errors.append(error)

    def read_events() -> None:
        try:
            start.wait()
            for _ in device.events(timeout=0.2):
                pass
        except BaseException as error:  # noqa: BLE001
            errors.append(error)

    workers = [threading.Thread(target=send_colors, args=(w,)) for w in range(THREADS)]
    workers += [threading.Thread(target=stream_frames), threading.Thread(target=read_events)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    assert errors == []
    sim.wait_for(r"^CMD SetDirectBuffer zone=shelf ", COMMANDS_PER_THREAD)
    for worker in range(THREADS):
        for i in range(COMMANDS_PER_THREAD):
            sim.wait_for(rf"^CMD SetColor zone=desk color={worker},{i},0$")


def test_close_waits_for_calls_in_progress_on_other_threads(sim):
    device = halyx.Device(sim.port)
    device.connect()
    outcomes: list[str] = []

    def keep_sending() -> None:
        while True:
            try:
                device.set_color("desk", (1, 2, 3))
            except halyx.InvalidHandle:
                outcomes.append("closed")
                return
            except (halyx.IoError, halyx.Timeout):
                pass  # a line that cannot keep up pushes back; keep sending

    sender = threading.Thread(target=keep_sending)
    sender.start()
    sim.wait_for(r"^CMD SetColor zone=desk", 10)
    device.close()
    sender.join()
    assert outcomes == ["closed"]


# Programs run in a fresh interpreter: each connects to the device given as
# its first argument, with callbacks of every kind registered, and then
# leaves the device to the interpreter.
SETUP = """
import sys, threading, time
import halyx
device = halyx.Device(sys.argv[1])
device.on_event(lambda event: None)
device.on_connection_change(lambda connected: None)
device.on_module("motion", lambda name, payload: None)
device.connect()
strip = device.direct_led("desk", 60)
strip.update(bytes(180))
"""

EXITS = [
    pytest.param("", 0, id="end-of-program"),
    pytest.param("raise RuntimeError('unhandled')", 1, id="unhandled-exception"),
    pytest.param("sys.exit(3)", 3, id="sys-exit"),
    pytest.param(
        """
busy = threading.Event()
def slow(event):
    busy.set()
    time.sleep(0.3)
device.on_event(slow)
busy.wait()
""",
        0,
        id="callback-running-at-exit",
    ),
    pytest.param(
        """
def spin():
    while True:
        try:
            strip.update(bytes(180))
        except halyx.HalyxError:
            return
threading.Thread(target=spin, daemon=True).start()
time.sleep(0.2)
""",
        0,
        id="daemon-thread-sending-at-exit",
    ),
]


@pytest.mark.parametrize("ending, exit_code", EXITS)
def test_interpreter_exit_with_a_connected_device_releases_it(start_sim, ending, exit_code):
    # A heartbeat every millisecond keeps callbacks running while the
    # interpreter shuts down.
    sim = start_sim("--config", env_path("HALYX_TEST_SAMPLE_CONFIG"), "--heartbeat-ms", "1")
    program = textwrap.dedent(SETUP) + textwrap.dedent(ending)
    # No time limit: a hang shows as the test not finishing (CTest stops it).
    result = subprocess.run([sys.executable, "-c", program, sim.port], capture_output=True, text=True)
    assert result.returncode == exit_code, result.stderr
    assert "Fatal Python error" not in result.stderr and "FATAL" not in result.stderr
    sim.wait_for(r"^HOST detached")


def test_forgotten_device_is_released_when_collected(start_sim):
    sim = start_sim("--no-module-data")
    program = textwrap.dedent(SETUP) + textwrap.dedent(
        """
        import gc
        del device, strip
        gc.collect()
        print("collected", flush=True)
        sys.stdin.readline()
        """
    )
    child = subprocess.Popen([sys.executable, "-c", program, sim.port], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
    assert child.stdout is not None and child.stdin is not None
    assert child.stdout.readline().strip() == "collected"
    # The device let go of the port while the program still runs.
    sim.wait_for(r"^HOST detached")
    child.stdin.write("\n")
    child.stdin.close()
    assert child.wait() == 0
