#!/usr/bin/env python3
"""DirectLED.update from Python against halyx_DirectLEDUpdateRaw from C, in
the same run, on the same virtual device: 300-LED frames (numpy (300, 3)
uint8 arrays on the Python side), a full frame after every 50 deltas.

    python3 bench/direct_led_python.py [--build BUILD] [--repetitions N] [--min-time S]

BUILD must hold the shared library, tools/sim/halyx-sim and
bench/direct_led_bench. Each repetition runs the C benchmark (Google
Benchmark, bench/direct_led_bench.cpp) and then the Python loop, each for
at least S seconds, one after the other on one halyx-sim. Rates are calls
per second of the sending thread's CPU time (the benchmark library's
default; the writes block while the device is behind, which costs no CPU),
and of wall time.
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
LEDS = 300
FRAMES = 64
FULL_EVERY = 50
ZONE = "strip"
BATCH = 256  # updates between two clock readings


def frames_numpy():
    import numpy as np

    # Frame k, byte i: (7 i + 13 k) mod 256, the bytes the C benchmark sends.
    index = np.arange(3 * LEDS, dtype=np.int64)
    return [((7 * index + 13 * k) % 256).astype(np.uint8).reshape(LEDS, 3) for k in range(FRAMES)]


def start_sim(build: Path, work: Path) -> tuple[subprocess.Popen, str]:
    config = work / "strip.json"
    config.write_text(json.dumps({"channels": {"ch1": {"zones": [{"id": ZONE, "type": "strip", "length": LEDS}]}}}))
    log = open(work / "sim.log", "w")
    sim = subprocess.Popen([str(build / "tools/sim/halyx-sim"), "--config", str(config), "--no-module-data"],
                           stdout=log, stderr=subprocess.STDOUT)
    for _ in range(1000):
        text = (work / "sim.log").read_text()
        if text.startswith("PORT ") and "\n" in text:
            return sim, text.split("\n", 1)[0][5:].strip()
        time.sleep(0.01)
    sim.kill()
    raise SystemExit("halyx-sim announced no port")


def run_c(build: Path, port: str, min_time: float, work: Path) -> tuple[float, float]:
    # The results go to a file: the library's log lines share standard output.
    out = work / "c.json"
    for attempt in range(3):
        subprocess.run(
            [str(build / "bench/direct_led_bench"), f"--benchmark_out={out}", "--benchmark_out_format=json",
             f"--benchmark_min_time={min_time}"],
            env=dict(os.environ, HALYX_BENCH_PORT=port, HALYX_BENCH_ZONE=ZONE), capture_output=True, check=True)
        run = json.loads(out.read_text())["benchmarks"][0]
        if not run.get("error_occurred"):
            break
        # The device may still be working through the previous run's frames
        # and miss the handshake on a busy machine: try again.
        print("C benchmark: " + run.get("error_message", "failed") + ", again", file=sys.stderr)
    else:
        raise SystemExit("C benchmark failed: " + run.get("error_message", ""))
    scale = {"ns": 1e9, "us": 1e6, "ms": 1e3, "s": 1.0}[run["time_unit"]]
    return scale / run["cpu_time"], scale / run["real_time"]


def run_python(port: str, min_time: float, frames) -> tuple[float, float]:
    import halyx

    with halyx.Device(port) as device, device.direct_led(ZONE, LEDS, full_every=FULL_EVERY) as strip:
        for frame in frames:  # warm-up: first full frame, caches
            strip.update(frame)
        calls = 0
        cpu_start, wall_start = time.thread_time(), time.perf_counter()
        while True:
            for i in range(BATCH):
                strip.update(frames[i % FRAMES])
            calls += BATCH
            cpu, wall = time.thread_time() - cpu_start, time.perf_counter() - wall_start
            if wall >= min_time:
                return calls / cpu, calls / wall


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", type=Path, default=ROOT / "build")
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--min-time", type=float, default=1.0)
    args = parser.parse_args()
    build = args.build.resolve()

    os.environ.setdefault("HALYX_LIBRARY", str(build / "libhalyx_sdk_cpp.so"))
    sys.path.insert(0, str(ROOT / "python"))
    frames = frames_numpy()

    with tempfile.TemporaryDirectory() as work:
        sim, port = start_sim(build, Path(work))
        try:
            rows = []
            for repetition in range(1, args.repetitions + 1):
                c_cpu, c_wall = run_c(build, port, args.min_time, Path(work))
                py_cpu, py_wall = run_python(port, args.min_time, frames)
                rows.append((c_cpu, c_wall, py_cpu, py_wall))
                print(f"run {repetition}: C {c_cpu:9.0f}/s cpu {c_wall:9.0f}/s wall | "
                      f"Python {py_cpu:9.0f}/s cpu {py_wall:9.0f}/s wall | "
                      f"Python/C {py_cpu / c_cpu:6.1%} cpu {py_wall / c_wall:6.1%} wall", flush=True)
        finally:
            sim.terminate()
            sim.wait()
    c_cpu, c_wall, py_cpu, py_wall = (statistics.median(column) for column in zip(*rows))
    ratio = statistics.median(py / c for c, _, py, _ in rows)
    print(f"median: C {c_cpu:.0f} calls/s (cpu), {c_wall:.0f} (wall); Python {py_cpu:.0f} (cpu), "
          f"{py_wall:.0f} (wall); median of the runs' Python/C (cpu): {ratio:.1%}")


if __name__ == "__main__":
    main()
