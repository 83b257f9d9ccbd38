#!/usr/bin/env python3
"""What the web view of halyx-sim costs: the simulator's CPU time and the
bytes pushed to the page, with one animation running on one strip, first
with no page open, then with the page open in headless Chromium.

  /usr/bin/python3 bench/sim_web_cost.py --build build [--leds 300] [--seconds 10]

Needs the targets halyx-sim and web_test_host built, chromium,
chromium-driver and python3-selenium (scripts/setup installs them).
"""
import argparse
import json
import os
import shutil
import subprocess
import tempfile
import time
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

ANIMATIONS = {"RainbowCycle": 9, "Fire": 14, "Plasma": 25}
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime + stime


def state(url):
    with urllib.request.urlopen(url + "api/state", timeout=30) as reply:
        return json.load(reply)


def window(pid, url, seconds):
    """CPU share of the simulator and bytes per second pushed to pages over `seconds`."""
    cpu0, bytes0, t0 = cpu_seconds(pid), state(url)["status"]["webBytes"], time.monotonic()
    time.sleep(seconds)
    cpu1, bytes1, t1 = cpu_seconds(pid), state(url)["status"]["webBytes"], time.monotonic()
    return (cpu1 - cpu0) / (t1 - t0), (bytes1 - bytes0) / (t1 - t0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--leds", type=int, default=300)
    parser.add_argument("--animation", default="RainbowCycle", choices=sorted(ANIMATIONS))
    parser.add_argument("--delay", type=int, default=10, help="ms per animation step")
    parser.add_argument("--seconds", type=float, default=10)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="halyx-web-cost-")
    config = os.path.join(work, "config.json")
    with open(config, "w") as f:
        json.dump({"channels": {"ch1": {"id": "bench", "length": args.leds,
                                        "zones": [{"id": "strip", "type": "strip", "length": args.leds}]}}}, f)
    sim = subprocess.Popen([os.path.join(args.build, "tools/sim/halyx-sim"), "--log", "--http", "0",
                            "--config", config, "--no-module-data"],
                           stdout=subprocess.PIPE, text=True)
    browser = None
    try:
        port = url = None
        for line in sim.stdout:
            if line.startswith("PORT "):
                port = line.split()[1]
            if line.startswith("HTTP "):
                url = line.split()[1]
                break
        subprocess.run([os.path.join(args.build, "tests/tools/web_test_host"), port, "animate", "strip",
                        str(ANIMATIONS[args.animation]), "255", "80", "0", str(args.delay)], check=True)
        print(f"{args.animation} every {args.delay} ms on {args.leds} LEDs, {args.seconds:g} s windows")
        cpu, _ = window(sim.pid, url, args.seconds)
        print(f"  no page open:   simulator CPU {cpu * 100:5.1f} %")

        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     f"--user-data-dir={work}/profile"):
            options.add_argument(flag)
        browser = webdriver.Chrome(service=Service(executable_path="/usr/bin/chromedriver"), options=options)
        browser.get(url)
        time.sleep(2)  # the page has its layout and first frames
        cpu, rate = window(sim.pid, url, args.seconds)
        print(f"  one page open:  simulator CPU {cpu * 100:5.1f} %, pushed {rate / 1000:7.1f} kB/s")
    finally:
        if browser:
            browser.quit()
        sim.terminate()
        sim.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
