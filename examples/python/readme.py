import sys
import time

import numpy as np

import halyx

port = sys.argv[1] if len(sys.argv) > 1 else "/dev/ttyACM0"
with halyx.Device(port) as device:  # connects; closes the link at the end
    device.set_color("desk", (255, 96, 0))
    device.animate("shelf", halyx.Animation.FIRE)  # or "fire": names in any case
    device.text("matrix", "Hello", ping_pong=True)

    # A rainbow moving along a 60-LED strip: one (60, 3) uint8 frame per step.
    strip = device.direct_led("desk", 60, full_every=50)
    angle = np.linspace(0, 2 * np.pi, 60, endpoint=False)
    for step in range(100):
        phase = angle[:, None] + step * 0.1 + np.array([0, 2.09, 4.19])
        strip.update(((np.sin(phase) + 1) * 127.5).astype(np.uint8))
        time.sleep(0.02)

    for event in device.events(timeout=1.0):  # what the device reported meanwhile
        print(event)
