#!/usr/bin/env python3
"""First figures of halyx-bridge: simulated devices behind one bridge, fed
over DDP at a fixed frame rate; frames written per second per device,
latency p50/p99 (packet arrival to the last byte handed to the line) and
superseded frames, read from the bridge's /status, plus the bridge's CPU
share (from /proc).

    python3 bench/bridge_ddp_rate.py --build build
    python3 bench/bridge_ddp_rate.py --build build --devices 8 --leds 300 --fps 60 --seconds 10

Everything goes to 127.0.0.1; each device is its own DDP pixel range of one
target (one push per frame for all of them).
"""

import argparse
import json
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request


def start_sim(build, folder, index, leds):
    config = {"channels": {"ch1": {"length": leds, "zones": [{"id": "strip", "type": "strip", "length": leds}]}}}
    config_path = os.path.join(folder, f"sim{index}.json")
    with open(config_path, "w") as f:
        json.dump(config, f)
    link = os.path.join(folder, f"sim{index}.link")
    sim = subprocess.Popen([os.path.join(build, "tools/sim/halyx-sim"), "--log", "--no-module-data",
                            "--config", config_path, "--link", link, "--id", f"bench{index}"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    sim.stdout.readline()  # PORT ...
    # Its log (a line per command) is read and dropped, so it never waits on a full pipe.
    threading.Thread(target=lambda: sim.stdout.read(), daemon=True).start()
    return sim, link


def start_bridge(build, folder, links, leds):
    config = {"ports": {"ddp": 0, "e131": 0, "artnet": 0, "status": 0},
              "devices": [{"port": link, "zones": [{"name": "strip", "leds": leds}]} for link in links]}
    path = os.path.join(folder, "bridge.json")
    with open(path, "w") as f:
        json.dump(config, f)
    bridge = subprocess.Popen([os.path.join(build, "tools/bridge/halyx-bridge"), "--config", path],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    ports = None
    while ports is None:
        line = bridge.stderr.readline()
        if not line:
            sys.exit("halyx-bridge ended before listening")
        match = re.search(r"LISTEN \S+ ddp=(\d+) .*status=http://127.0.0.1:(\d+)/", line)
        if match:
            ports = int(match.group(1)), int(match.group(2))
    threading.Thread(target=lambda: bridge.stderr.read(), daemon=True).start()
    return bridge, ports


def status(port):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/status", timeout=5) as answer:
        return json.load(answer)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def ddp(offset, data, push):
    return struct.pack(">BBBBIH", 0x41 if push else 0x40, 1, 0x0B, 1, offset, len(data)) + data


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--devices", type=int, default=1)
    parser.add_argument("--leds", type=int, default=300)
    parser.add_argument("--fps", type=float, default=60)
    parser.add_argument("--seconds", type=float, default=10)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        sims = [start_sim(args.build, folder, i, args.leds) for i in range(args.devices)]
        bridge, (ddp_port, status_port) = start_bridge(args.build, folder, [link for _, link in sims], args.leds)
        try:
            deadline = time.monotonic() + 15
            while any(d["link"] != "up" for d in status(status_port)["devices"]):
                if time.monotonic() > deadline:
                    sys.exit("devices did not attach")
                time.sleep(0.1)
            sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            frame_bytes = args.leds * 3
            # Up to 480 pixels per packet, the last one of a frame pushed.
            chunk = 1440
            period = 1 / args.fps
            cpu0, t0 = cpu_seconds(bridge.pid), time.monotonic()
            next_frame, n = t0, 0
            while time.monotonic() - t0 < args.seconds:
                payload = bytes((n + i) & 0xFF for i in range(frame_bytes)) * args.devices
                for offset in range(0, len(payload), chunk):
                    piece = payload[offset:offset + chunk]
                    sender.sendto(ddp(offset, piece, offset + chunk >= len(payload)), ("127.0.0.1", ddp_port))
                n += 1
                next_frame += period
                time.sleep(max(0, next_frame - time.monotonic()))
            elapsed = time.monotonic() - t0
            cpu = (cpu_seconds(bridge.pid) - cpu0) / elapsed * 100
            time.sleep(0.3)  # the last frames on their way
            doc = status(status_port)
        finally:
            bridge.terminate()
            bridge.wait(10)
            for sim, _ in sims:
                sim.terminate()
                sim.wait(10)

    print(f"{args.devices} device(s), {args.leds} LEDs, DDP at {args.fps:g} frames/s for {elapsed:.1f} s "
          f"({n} frames sent), bridge CPU {cpu:.1f} % of one core")
    print(f"{'device':>8} {'written/s':>10} {'received':>9} {'written':>8} {'superseded':>10} {'dropped':>8} "
          f"{'p50 ms':>7} {'p99 ms':>7}")
    for i, device in enumerate(doc["devices"]):
        zone = device["zones"][0]
        dropped = sum(zone["dropped"].values())
        print(f"{i:>8} {zone['framesPerSecond']:>10.1f} {zone['received']:>9} {zone['written']:>8} "
              f"{zone['superseded']:>10} {dropped:>8} {zone['latencyMs']['p50']:>7.2f} {zone['latencyMs']['p99']:>7.2f}")
    skew = doc["sync"]
    if args.devices > 1:
        print(f"sync skew p50 {skew['skewMs']['p50']:.2f} ms, p99 {skew['skewMs']['p99']:.2f} ms "
              f"({skew['measured']} syncs measured)")


if __name__ == "__main__":
    main()
