#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/<target>/.

Seeds are small, valid inputs: the framing and run-length examples, a
configuration text, device traffic (handshake, events, module data,
responses) in the record format fuzz_receive.cpp reads, and DDP, E1.31 and
Art-Net datagrams (E1.31 ones in the record format fuzz_e131.cpp reads). Run
it again after changing a format; the files are checked in.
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


def ddp(flags, destination, offset, data, sequence=1, dtype=0x0B, timecode=None):
    header = struct.pack(">BBBBIH", flags, sequence, dtype, destination, offset, len(data))
    return header + (struct.pack(">I", timecode) if timecode is not None else b"") + data


def ddp_seeds():
    write("fuzz_ddp", "write_push", ddp(0x41, 1, 0, bytes(range(256)) * 5 + bytes(160)))
    write("fuzz_ddp", "write_offset", ddp(0x40, 1, 1440, bytes([255, 0, 0]) * 10, sequence=15))
    write("fuzz_ddp", "push_only", ddp(0x41, 255, 0, b""))
    write("fuzz_ddp", "timecode", ddp(0x51, 1, 0, bytes([1, 2, 3]), timecode=0x12348000))
    write("fuzz_ddp", "status_query", ddp(0x42, 251, 0, b""))
    write("fuzz_ddp", "query_with_hint", ddp(0x42, 251, 0, b'{"mac":"02:00:00:aa:bb:cc"}'))
    write("fuzz_ddp", "config_reply", ddp(0x45, 250, 0, b'{"config":{"ports":[]}}'))


def e131_root(vector, pdu):
    cid = bytes(range(0x10, 0x20))
    total = 38 + len(pdu)
    return (struct.pack(">HH", 0x0010, 0) + b"ASC-E1.17\x00\x00\x00" +
            struct.pack(">HI", 0x7000 | (total - 16), vector) + cid + pdu)


def e131_data(universe, slots, priority=100, sequence=0, options=0, sync=0, start=0):
    dmp = struct.pack(">BBHHH", 0x02, 0xA1, 0, 1, len(slots) + 1) + bytes([start]) + slots
    dmp = struct.pack(">H", 0x7000 | (len(dmp) + 2)) + dmp
    framing = (struct.pack(">I", 2) + b"seed source".ljust(64, b"\x00") +
               struct.pack(">BHBBH", priority, sync, sequence, options, universe) + dmp)
    return e131_root(4, struct.pack(">H", 0x7000 | (len(framing) + 2)) + framing)


def e131_sync(address, sequence):
    framing = struct.pack(">IBHH", 1, sequence, address, 0)
    return e131_root(8, struct.pack(">H", 0x7000 | (len(framing) + 2)) + framing)


def e131_discovery(universes):
    layer = struct.pack(">IBB", 1, 0, 0) + b"".join(struct.pack(">H", u) for u in universes)
    layer = struct.pack(">H", 0x7000 | (len(layer) + 2)) + layer
    framing = struct.pack(">I", 2) + b"seed source".ljust(64, b"\x00") + bytes(4) + layer
    return e131_root(8, struct.pack(">H", 0x7000 | (len(framing) + 2)) + framing)


def e131_records(*steps):
    # fuzz_e131 reads [time step in 10 ms][length, big-endian][datagram] records.
    return b"".join(bytes([step]) + struct.pack(">H", len(d)) + d for step, d in steps)


def e131_seeds():
    full = e131_data(1, bytes(range(256)) * 2, sequence=1)
    write("fuzz_e131", "data_full", e131_records((0, full)))
    write("fuzz_e131", "data_short", e131_records((0, e131_data(63999, bytes([1, 2, 3]), priority=200))))
    write("fuzz_e131", "sync", e131_records((0, e131_sync(7, 3)), (1, e131_sync(7, 4))))
    write("fuzz_e131", "discovery", e131_records((0, e131_discovery([1, 2, 7]))))
    # Two sources on one universe: take-over, hand-back after the time-out,
    # a late packet and a stream termination.
    write("fuzz_e131", "arbitration", e131_records(
        (0, e131_data(5, bytes(6), priority=100, sequence=10)),
        (1, e131_data(5, bytes([9]) * 6, priority=150, sequence=200, sync=7)),
        (1, e131_data(5, bytes(6), priority=100, sequence=9)),
        (255, e131_data(5, bytes(6), priority=100, sequence=11)),
        (1, e131_data(5, bytes(6), priority=100, sequence=12, options=0x40))))


def art(opcode, body=b"", version=True):
    return b"Art-Net\x00" + struct.pack("<H", opcode) + (struct.pack(">H", 14) if version else b"") + body


def artnet_seeds():
    # Sequence, physical, SubUni, Net, length (big-endian), data.
    write("fuzz_artnet", "dmx_full", art(0x5000, bytes([1, 0, 0x01, 0x00]) + struct.pack(">H", 512) +
                                          bytes(range(256)) * 2))
    write("fuzz_artnet", "dmx_short", art(0x5000, bytes([0, 1, 0xFF, 0x7F]) + struct.pack(">H", 2) + b"\x10\x20"))
    write("fuzz_artnet", "sync", art(0x5200, bytes(2)))
    write("fuzz_artnet", "poll", art(0x2000, bytes([0x02, 0x10])))
    write("fuzz_artnet", "poll_targeted", art(0x2000, bytes([0x22, 0x10]) + struct.pack(">HHHH", 0x0200, 0x0100, 0, 0)))
    write("fuzz_artnet", "nzs", art(0x5100, bytes([1, 0xDD, 0, 0]) + struct.pack(">H", 2) + b"\x00\x00"))
    write("fuzz_artnet", "address", art(0x6000, bytes(95)))
    write("fuzz_artnet", "poll_reply", art(0x2100, bytes([192, 0, 2, 7, 0x36, 0x19]) + bytes(223), version=False))


def main():
    if os.path.isdir(ROOT):
        shutil.rmtree(ROOT)
    receive_seeds()
    rle_seeds()
    cobs_seeds()
    config_seeds()
    ddp_seeds()
    e131_seeds()
    artnet_seeds()


if __name__ == "__main__":
    main()
