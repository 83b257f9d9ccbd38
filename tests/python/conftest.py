"""Fixtures of the Python package tests: halyx-sim as a child process, and
devices connected to it.

Paths come from the environment that CTest sets (tests/python/CMakeLists.txt):
HALYX_TEST_SIM, HALYX_TEST_RECORD_LAYOUT, HALYX_TEST_SAMPLE_CONFIG, and
HALYX_LIBRARY for the package itself."""

from __future__ import annotations

import json
import os
import re
import signal
import subprocess
import threading
import time
from pathlib import Path
from typing import Callable, Iterator, Optional

import pytest

import halyx

# How long to wait for a line that should come; only a missing line makes a
# test fail, never a slow one.
LINE_WAIT_SECONDS = 20.0


def env_path(name: str) -> str:
    value = os.environ.get(name)
    if not value:
        pytest.skip(f"{name} is not set (run the tests through CTest)")
    return value


class Sim:
    """halyx-sim --log with its output collected line by line."""

    def __init__(self, *args: str, state_file: Optional[Path] = None) -> None:
        self.state_file = state_file
        extra = ["--state-dump", str(self.state_file)] if self.state_file else []
        self.process = subprocess.Popen(
            [env_path("HALYX_TEST_SIM"), "--log", *extra, *args],
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            text=True,
            errors="replace",
        )
        self.lines: list[str] = []
        self._changed = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        first = self.wait_for(r"^PORT ")
        self.port = first.split("PORT ", 1)[1].strip()

    def _read(self) -> None:
        assert self.process.stdout is not None
        for line in self.process.stdout:
            with self._changed:
                self.lines.append(line.rstrip("\n"))
                self._changed.notify_all()
        with self._changed:
            self._changed.notify_all()

    def matching(self, pattern: str) -> list[str]:
        with self._changed:
            return [line for line in self.lines if re.search(pattern, line)]

    def wait_for(self, pattern: str, count: int = 1) -> str:
        """The `count`-th line matching `pattern` (a regular expression)."""
        def found() -> list[str]:
            return [line for line in self.lines if re.search(pattern, line)]

        with self._changed:
            self._changed.wait_for(
                lambda: len(found()) >= count or self.process.poll() is not None, LINE_WAIT_SECONDS
            )
            lines = found()
        if len(lines) < count:
            tail = "\n".join(self.lines[-20:])
            raise AssertionError(f"halyx-sim printed no line matching {pattern!r} (x{count}); last lines:\n{tail}")
        return lines[count - 1]

    def state(self, until: Callable[[dict], bool] = lambda state: True) -> dict:
        """The state dump once `until` holds for it. halyx-sim rewrites the
        file after each change and on SIGUSR1."""
        assert self.state_file is not None
        deadline = time.monotonic() + LINE_WAIT_SECONDS
        last: Optional[dict] = None
        asked = 0.0
        while time.monotonic() < deadline:
            # Asked again now and then: a dump on request and one after a
            # change can overwrite each other.
            if time.monotonic() - asked > 0.2:
                self.process.send_signal(signal.SIGUSR1)
                asked = time.monotonic()
            try:
                last = json.loads(self.state_file.read_text())
            except (OSError, ValueError):
                last = None
            if last is not None and until(last):
                return last
            time.sleep(0.01)
        raise AssertionError(f"halyx-sim's state never matched; last state: {last}")

    def zone(self, zone_id: str, until: Callable[[dict], bool] = lambda zone: True) -> dict:
        """One zone of the state dump, once `until` holds for it."""
        def find(state: dict) -> dict:
            return next(zone for zone in state["zones"] if zone["id"] == zone_id)

        return find(self.state(lambda state: until(find(state))))

    def stop(self) -> int:
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        code = self.process.wait()
        self._reader.join()
        return code


@pytest.fixture
def start_sim(tmp_path: Path) -> Iterator:
    started: list[Sim] = []

    def start(*args: str) -> Sim:
        sim = Sim(*args, state_file=tmp_path / f"state{len(started)}.json")
        started.append(sim)
        return sim

    yield start
    for sim in started:
        sim.stop()


@pytest.fixture
def sim(start_sim) -> Sim:
    return start_sim("--config", env_path("HALYX_TEST_SAMPLE_CONFIG"), "--no-module-data")


@pytest.fixture
def device(sim: Sim) -> Iterator[halyx.Device]:
    with halyx.Device(sim.port) as connected:
        yield connected
