"""Streams a moving rainbow to a strip with numpy, one frame per step.

    python3 rainbow.py PORT [--zone desk] [--leds 60] [--fps 50] [--seconds 10]

Each frame is a (leds, 3) numpy uint8 array handed to DirectLED.update as
it is; only what changed since the previous frame travels to the device.
"""

import argparse
import time

import numpy as np
import numpy.typing as npt

import halyx


def rainbow(leds: int, step: int) -> npt.NDArray[np.uint8]:
    """Frame `step` of a rainbow that moves one LED per step."""
    hue = (np.arange(leds) + step) % leds / leds
    # Hue to RGB: three sine waves a third of a turn apart.
    phase = 2 * np.pi * (hue[:, None] + np.array([0.0, 1 / 3, 2 / 3]))
    frame: npt.NDArray[np.uint8] = ((np.sin(phase) + 1) * 127.5).astype(np.uint8)
    return frame


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("port")
    parser.add_argument("--zone", default="desk")
    parser.add_argument("--leds", type=int, default=60)
    parser.add_argument("--fps", type=float, default=50.0)
    parser.add_argument("--seconds", type=float, default=10.0)
    args = parser.parse_args()

    with halyx.Device(args.port) as device:
        with device.direct_led(args.zone, args.leds, full_every=int(args.fps)) as strip:
            frames = int(args.seconds * args.fps)
            start = time.monotonic()
            for step in range(frames):
                strip.update(rainbow(args.leds, step))
                # Keep the pace without drifting: sleep until the next frame is due.
                time.sleep(max(0.0, start + (step + 1) / args.fps - time.monotonic()))
        print(f"sent {frames} frames to {args.zone}")


if __name__ == "__main__":
    main()
