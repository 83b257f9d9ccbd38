#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/<target>/.

Seeds are small, valid inputs: the framing and run-length examples, a
configuration text, and device traffic (handshake, events, module data,
responses) in the record format fuzz_receive.cpp reads. Run it again after
changing that format; the files are checked in.
"""
import hashlib
import os
import shutil
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
SAMPLE_CONFIG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data",
                             "sample_config.json")


def name_id(name):
    d = hashlib.md5(name.encode()).digest()
    return d[14] * 256 + d[15]


def cobs(data):
    out = bytearray()
    block = bytearray()
    for b in data:
        if b == 0:
            out.append(len(block) + 1)
            out += block
            block = bytearray()
        else:
            block.append(b)
            if len(block) == 254:
                out.append(255)
                out += block
                block = bytearray()
    out.append(len(block) + 1)
    out += block
    return bytes(out)


def rle(data):
    out = bytearray()
    p = 0
    n = len(data)
    while p < n:
        b = data[p]
        r = 1
        while p + r < n and data[p + r] == b and r < 130:
            r += 1
        if r >= 4:
            out += bytes([0xFF, r - 4, b])
            p += r
            continue
        length = 1
        q = p + 1
        while length < 125 and q < n:
            if q + 4 <= n and data[q] == data[q + 1] == data[q + 2] == data[q + 3]:
                break
            length += 1
            q += 1
        if length == 1 and b <= 0xFD:
            out.append(b)
            p += 1
        else:
            out += bytes([0xFE, length - 1]) + data[p:p + length]
            p += length
    return bytes(out)


def whole(ttype, payload, compress=False):
    flags = 0
    if compress:
        payload = rle(payload)
        flags = 0x80
    total = 12 + len(payload)
    packets = (total + 248) // 249
    return struct.pack("<BIHBB3x", ttype, len(payload), packets, flags, 4) + payload


def wire(data):
    out = bytearray()
    chunks = [data[i:i + 249] for i in range(0, len(data), 249)] or [b""]
    for i, body in enumerate(chunks):
        out += cobs(struct.pack("<HBB", i, len(body), 0) + body) + b"\x00"
    return bytes(out)


def event(etype, data=b"", extra=b""):
    return struct.pack("<I", etype) + data.ljust(18, b"\x00")[:18] + extra


def module_data(first_id, first, more=()):
    out = bytes([0]) + struct.pack("<HH", first_id, len(first)) + first
    for mid, d in more:
        out += struct.pack("<HH", mid, len(d)) + d
    return out


def record(op, data=b""):
    return bytes([op]) + struct.pack("<H", len(data)) + data


def write(target, name, data):
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def receive_seeds():
    imu = name_id("imu")
    temperature = name_id("temperature")
    heartbeat = event(1024, bytes([1, 1, 1, 0]))
    error = event(32, bytes([3]) + b"overheat")
    long_error = event(64, bytes([1]) + b"seventeen-chars!!", b"and an extra message")
    custom = event(256, bytes([7]) + bytes(range(16)) + bytes([16]))
    modules = module_data(imu, b"\x01\x02\x03\x04\x05\x06", [(temperature, b"\x10\x20"), (imu, b"\x07")])
    big_module = module_data(temperature, bytes(range(256)) * 2 + b"tail")
    config = open(SAMPLE_CONFIG, "rb").read()
    handshake = bytes([1]) + bytes(27) + b"seed-device".ljust(24, b"\x00") + bytes([4, 2, 7])

    write("fuzz_receive", "connect_only", b"")
    # The framing examples: an empty packet and a two-byte body.
    write("fuzz_receive", "raw_examples",
          record(0, bytes.fromhex("010101010100")) + record(0, bytes.fromhex("0201020203AABB00")))
    # Captured device traffic, as raw reads of the link.
    traffic = wire(whole(2, heartbeat)) + wire(whole(5, modules)) + wire(whole(2, error))
    write("fuzz_receive", "raw_traffic", record(0, traffic[:40]) + record(0, traffic[40:]) + record(3))
    write("fuzz_receive", "events",
          record(1, whole(2, heartbeat)) + record(1, whole(2, long_error)) + record(1, whole(2, custom)) +
          record(3) + record(6, b"\x03") + record(6))
    write("fuzz_receive", "module_data",
          record(1, whole(5, modules)) + record(1 | (2 << 3), whole(5, big_module)) + record(3, b"\x05") +
          record(3))
    write("fuzz_receive", "compressed",
          record(1, whole(2, event(1024, bytes([1]) * 4, b"A" * 300), compress=True)) + record(3))
    write("fuzz_receive", "config_download",
          record(2, bytes([13, 13]) + config[:1200]) + record(2 | 0x40, bytes([13, 13]) + config[:3000]))
    write("fuzz_receive", "requests",
          record(2, bytes([0, 0]) + handshake) + record(2 | 0x80, bytes([7, 7]) + b"late") +
          record(2, bytes([13, 1]) + b"wrong type"))
    write("fuzz_receive", "reconnect",
          record(1, whole(2, heartbeat)) + record(4) + record(1, whole(2, error)) + record(4, handshake) +
          record(5, b"extra") + record(5 | 0x80, b"imu") + record(3))
    # A transmission whose middle packet is lost, then a valid one.
    split = wire(whole(5, big_module))
    frames = split.split(b"\x00")
    write("fuzz_receive", "lost_packet",
          record(0, frames[0] + b"\x00" + frames[2] + b"\x00") + record(1, whole(2, heartbeat)) + record(6))


def rle_seeds():
    examples = [
        "41414141414142", "FF024142", "4142434445464748", "FE074142434445464748", "FF7E41FF4241",
        "FE00FE", "FE014142FF004143", "41" * 200, "FF", "FE",
    ]
    for i, text in enumerate(examples):
        write("fuzz_rle", "example_%02d" % i, bytes.fromhex(text))
    payload = bytes([9]) * 32
    write("fuzz_rle", "compressed_transmission", whole(2, payload, compress=True))
    write("fuzz_rle", "led_frame", whole(3, bytes([0, 0, 255]) * 100, compress=True))


def cobs_seeds():
    write("fuzz_cobs", "empty_header", bytes(4))
    write("fuzz_cobs", "two_byte_body", bytes.fromhex("01000200AABB"))
    write("fuzz_cobs", "encoded_empty_header", bytes.fromhex("0101010101"))
    write("fuzz_cobs", "encoded_two_byte_body", bytes.fromhex("02010202 03AABB".replace(" ", "")))
    write("fuzz_cobs", "long_block", bytes(range(1, 255)))
    write("fuzz_cobs", "long_block_encoded", cobs(bytes(range(1, 255))))


def config_seeds():
    snippets = {
        "sample": open(SAMPLE_CONFIG, "rb").read(),
        "array": b"[1, 2, 3]",
        "unterminated": b'{"team": "x"',
        "channels_array": b'{"channels": [1, 2]}',
        "channel_no_id": b'{"channels": {"a": {"length": 3}, "b": {"id": 5, "length": 65536}}}',
        "brightness": b'{"channels": {"a": {"length": 1, "brightness": 300}, "b": {"length": 1, "brightness": 12.5}}}',
        "zones": b'{"channels": {"c": {"length": 9, "zones": [{"id": "s", "type": "STRIP"}, {"id": "m", '
                 b'"type": "matrix", "rows": 3, "cols": 3, "orientation": {"cornerTopBottom": "bottom", '
                 b'"sequenceLayout": "zigzag"}}]}}}',
        "step_color": b'{"sequences": [{"id": "s", "steps": [{"animationId": "Comet", "color": {"r": 300, '
                      b'"g": -1, "b": 7.9}, "repeat": 2.5}]}]}',
        "modules": b'{"sensors": [{"id": "a", "type": "t", "connection": "uart"}, {"id": "b"}, '
                   b'{"id": "c", "type": "t", "config": {"x": 1, "y": 2.5, "z": true, "w": null}}]}',
        "network": b'{"network": {"mode": "i2c", "address": 300}}',
        "type_error": b'{"channels": {"a": {"length": "ten"}}}',
        "bitmaps": b'{"bitmaps": [{"id": "b", "type": "Animated", "folder": "f", "delay": 70000}, {"id": 1}]}',
    }
    for name, text in snippets.items():
        write("fuzz_config", name, text)
        write("fuzz_c_config", name, text)


def main():
    if os.path.isdir(ROOT):
        shutil.rmtree(ROOT)
    receive_seeds()
    rle_seeds()
    cobs_seeds()
    config_seeds()


if __name__ == "__main__":
    main()
