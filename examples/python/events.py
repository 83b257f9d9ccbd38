"""Prints the device's events as they arrive, and link changes.

    python3 events.py PORT [--seconds 10]

Two ways to get events: a callback, called on the library's reader thread
for every event, and iterating Device.events(), which takes them from the
library's queue on this thread. This program prints link changes through a
callback and every event through the iterator.
"""

import argparse
import threading

import halyx

# The callback runs on the library's thread while the main thread prints
# events: one lock keeps their lines whole.
_print_lock = threading.Lock()


def say(text: str) -> None:
    with _print_lock:
        print(text, flush=True)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("port")
    parser.add_argument("--seconds", type=float, default=10.0, help="how long to listen (0: until Ctrl-C)")
    args = parser.parse_args()

    with halyx.Device() as device:
        device.on_connection_change(lambda connected: say("link up" if connected else "link down"))
        device.connect(args.port)
        try:
            for event in device.events(timeout=args.seconds or None):
                say(str(event))  # the library's one-line form
                if isinstance(event, halyx.ErrorEvent):
                    say(f"  device error {event.error_type!r}: {event.message}")
        except KeyboardInterrupt:
            pass


if __name__ == "__main__":
    main()
