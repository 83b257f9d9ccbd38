"""The Python examples and the README snippet run against halyx-sim."""

from __future__ import annotations

import signal
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import env_path

pytest.importorskip("numpy")


def run_example(name: str, *args: str) -> subprocess.CompletedProcess:
    script = Path(env_path("HALYX_TEST_EXAMPLES")) / name
    return subprocess.run([sys.executable, str(script), *args], capture_output=True, text=True)


def test_readme_snippet(sim):
    result = run_example("readme.py", sim.port)
    assert result.returncode == 0, result.stderr
    sim.wait_for(r"^CMD SetColor zone=desk color=255,96,0$")
    sim.wait_for(r"^CMD SetAnimation zone=shelf animation=Fire ")
    sim.wait_for(r'^CMD SetText zone=matrix text="Hello" .*flags=4')
    sim.wait_for(r"^CMD SetDirectBuffer zone=desk bytes=180 ", 100)
    assert "Event: Connected connType=USB" in result.stdout


def test_rainbow_streams_frames_that_move_along_the_strip(sim):
    result = run_example("rainbow.py", sim.port, "--leds", "60", "--fps", "100", "--seconds", "0.3")
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "sent 30 frames to desk"
    sim.wait_for(r"^CMD SetDirectBuffer zone=desk bytes=180 delta=0", 1)
    sim.wait_for(r"^CMD SetDirectBuffer zone=desk bytes=180 ", 30)
    # What the device shows is the example's last frame: every delta was
    # read from the numpy frames correctly.
    sys.path.insert(0, env_path("HALYX_TEST_EXAMPLES"))
    try:
        from rainbow import rainbow
    finally:
        sys.path.pop(0)
    sim.zone("desk", lambda zone: zone.get("frame") == rainbow(60, 29).tobytes().hex())


def test_events_example_prints_link_changes_and_events_until_interrupted(start_sim, tmp_path):
    script = tmp_path / "events.txt"
    script.write_text("wait-handshake\nsleep 100\npin 3\n")
    sim = start_sim("--no-module-data", "--script", str(script))
    example = Path(env_path("HALYX_TEST_EXAMPLES")) / "events.py"
    child = subprocess.Popen([sys.executable, str(example), sim.port, "--seconds", "0"],
                             stdout=subprocess.PIPE, text=True)
    assert child.stdout is not None
    lines: list[str] = []
    for line in child.stdout:
        lines.append(line.rstrip("\n"))
        if lines[-1] == "Event: PinInterrupt pin=3":
            child.send_signal(signal.SIGINT)
    assert child.wait() == 0
    assert "link up" in lines and "Event: Connected connType=USB" in lines
    assert "Event: PinInterrupt pin=3" in lines
