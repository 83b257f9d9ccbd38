"""DirectLED.update with every accepted buffer type, and refused shapes."""

from __future__ import annotations

import array

import pytest

import halyx

LEDS = 60  # the "desk" zone of the sample configuration

try:
    import numpy
except ImportError:  # numpy is optional
    numpy = None

needs_numpy = pytest.mark.skipif(numpy is None, reason="numpy is not installed")


def frame_bytes(seed: int) -> bytes:
    return bytes((seed + 7 * i) % 256 for i in range(3 * LEDS))


def read_only_numpy(data: bytes):
    frame = numpy.frombuffer(data, dtype=numpy.uint8).reshape(LEDS, 3).copy()
    frame.flags.writeable = False
    return frame


# How to make each accepted kind of buffer from the frame's bytes.
BUFFERS = [
    pytest.param(lambda data: data, id="bytes"),
    pytest.param(bytearray, id="bytearray"),
    pytest.param(memoryview, id="memoryview-of-bytes"),
    pytest.param(lambda data: memoryview(bytearray(data)), id="memoryview-of-bytearray"),
    pytest.param(lambda data: memoryview(bytearray(data)).cast("B", (LEDS, 3)), id="memoryview-2d"),
    pytest.param(lambda data: array.array("B", data), id="array"),
    pytest.param(lambda data: numpy.frombuffer(data, dtype=numpy.uint8).reshape(LEDS, 3).copy(),
                 id="numpy-n-by-3", marks=needs_numpy),
    pytest.param(lambda data: numpy.frombuffer(bytearray(data), dtype=numpy.uint8), id="numpy-flat",
                 marks=needs_numpy),
    pytest.param(read_only_numpy, id="numpy-read-only", marks=needs_numpy),
]


@pytest.mark.parametrize("make", BUFFERS)
def test_update_sends_the_frame_from_each_buffer_type(device, sim, make):
    strip = device.direct_led("desk", LEDS)
    first, second = frame_bytes(1), frame_bytes(2)
    strip.update(make(first))
    sim.wait_for(rf"^CMD SetDirectBuffer zone=desk bytes={3 * LEDS} delta=0")
    sim.zone("desk", lambda zone: zone.get("frame") == first.hex())
    strip.update(make(second))
    sim.wait_for(rf"^CMD SetDirectBuffer zone=desk bytes={3 * LEDS} delta=1")
    sim.zone("desk", lambda zone: zone.get("frame") == second.hex())
    strip.close()


def test_force_full_and_reset_send_full_frames(device, sim):
    with device.direct_led("desk", LEDS, full_every=0) as strip:
        for seed in range(3):
            strip.update(frame_bytes(seed))
        strip.force_full(frame_bytes(3))
        strip.reset()
        strip.update(frame_bytes(4))
        sim.wait_for(r"^CMD SetDirectBuffer zone=desk ", 5)
    flags = [line.rsplit("delta=", 1)[1][0] for line in sim.matching(r"^CMD SetDirectBuffer zone=desk ")]
    assert flags == ["0", "1", "1", "0", "0"]
    sim.zone("desk", lambda zone: zone.get("frame") == frame_bytes(4).hex())


WRONG = [
    pytest.param(lambda: frame_bytes(0)[:-1], ValueError, id="bytes-short"),
    pytest.param(lambda: bytearray(3 * LEDS + 3), ValueError, id="bytearray-long"),
    pytest.param(lambda: array.array("i", [0] * 3 * LEDS), TypeError, id="array-of-ints"),
    pytest.param(lambda: [0] * 3 * LEDS, TypeError, id="no-buffer"),
    pytest.param(lambda: memoryview(bytearray(4 * LEDS)).cast("B", (LEDS, 4)), ValueError, id="memoryview-n-by-4"),
    pytest.param(lambda: numpy.zeros((LEDS, 4), numpy.uint8), ValueError, id="numpy-n-by-4", marks=needs_numpy),
    pytest.param(lambda: numpy.zeros((LEDS - 1, 3), numpy.uint8), ValueError, id="numpy-too-few-leds",
                 marks=needs_numpy),
    pytest.param(lambda: numpy.zeros((1, LEDS, 3), numpy.uint8), ValueError, id="numpy-3d", marks=needs_numpy),
    pytest.param(lambda: numpy.zeros((LEDS, 3)), TypeError, id="numpy-float", marks=needs_numpy),
    pytest.param(lambda: numpy.zeros((2 * LEDS, 3), numpy.uint8)[::2], ValueError, id="numpy-strided",
                 marks=needs_numpy),
]


@pytest.mark.parametrize("make, error", WRONG)
def test_wrong_frames_are_refused_and_nothing_is_sent(device, sim, make, error):
    strip = device.direct_led("desk", LEDS)
    with pytest.raises(error) as caught:
        strip.update(make())
    if error is ValueError:
        assert "expected" in str(caught.value) or "contiguous" in str(caught.value)
    strip.update(frame_bytes(9))
    marker = sim.wait_for(r"^CMD SetDirectBuffer zone=desk ")
    assert sim.matching(r"^CMD ") == [marker]


def test_update_without_link_raises_and_closed_objects_refuse(sim):
    device = halyx.Device(sim.port)
    strip = device.direct_led("desk", LEDS)
    with pytest.raises(halyx.NotConnected):
        strip.update(frame_bytes(0))
    strip.close()
    with pytest.raises(halyx.InvalidHandle):
        strip.update(frame_bytes(0))
    other = device.direct_led("desk", LEDS)
    device.close()  # releases the direct LED objects it made
    with pytest.raises(halyx.InvalidHandle):
        other.update(frame_bytes(0))
