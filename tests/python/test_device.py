"""Device methods against halyx-sim: each command reaches the device as the
matching command, connection state, configuration and restart."""

from __future__ import annotations

import json
import os

import pytest

import halyx

from conftest import LINE_WAIT_SECONDS, env_path

# (method, arguments, keyword arguments, the line halyx-sim logs for it)
COMMANDS = [
    ("set_color", ("desk", (255, 96, 0)), {}, r"^CMD SetColor zone=desk color=255,96,0$"),
    ("set_group_color", ("workspace", [1, 2, 3]), {}, r"^CMD SetGroupColor group=workspace zones=desk,shelf color=1,2,3"),
    ("animate", ("shelf", "comet"), {"color": (255, 120, 0), "delay": 75, "reversed": True},
     r"^CMD SetAnimation zone=shelf animation=Comet delay=75 color=255,120,0 reversed=1 oneShot=0"),
    ("animate", ("desk", 14), {"one_shot": True}, r"^CMD SetAnimation zone=desk animation=Fire .*oneShot=1"),
    ("animate_group", ("workspace", "BREATHE"), {}, r"^CMD SetGroupAnimation group=workspace .*animation=Breathe"),
    ("play_sequence", ("desk", "evening"), {}, r"^CMD SetAnimationSequence zone=desk sequence=evening"),
    ("play_group_sequence", ("workspace", "alert"), {},
     r"^CMD SetGroupAnimationSequence group=workspace .*sequence=alert"),
    ("show_images", ("matrix", "logo"), {"color": (9, 8, 7), "one_shot": True},
     r"^CMD SetImageSequence zone=matrix image=logo color=9,8,7 setColor=1 oneShot=1"),
    ("show_images", ("matrix", "flame"), {}, r"^CMD SetImageSequence zone=matrix image=flame color=0,0,0 setColor=0"),
    ("show_group_images", ("everything", "logo"), {}, r"^CMD SetGroupImageSequence group=everything .*image=logo"),
    ("text", ("matrix", "Hello"), {"delay": 40, "ping_pong": True, "align": halyx.TextAlign.CENTER, "y_offset": -2},
     r'^CMD SetText zone=matrix text="Hello" color=255,255,255 direction=0 delay=40 oneShot=0 '
     r"background=0,0,0 font=0 align=1 flags=4 offset=-2"),
    ("text", ("matrix", "x" * 24), {"direction": halyx.ScrollDirection.UP, "background": (1, 1, 1),
                                    "show_background": True, "smooth_scroll": True},
     r'^CMD SetText zone=matrix text="x{24}" .*direction=2 .*background=1,1,1 .*flags=3'),
    ("group_text", ("everything", "Hi"), {}, r'^CMD SetGroupText group=everything .*text="Hi"'),
    ("restart", (250,), {}, r"^CMD Restart delay=250"),
]


@pytest.mark.parametrize("method, args, kwargs, logged", COMMANDS, ids=[c[0] for c in COMMANDS])
def test_command_reaches_the_device(device, sim, method, args, kwargs, logged):
    getattr(device, method)(*args, **kwargs)
    sim.wait_for(logged)


def test_raw_command_bytes_arrive_unchanged(device, sim):
    # A SetColor command made by hand: header (1, 2), the zone's 16-bit name
    # identifier (little-endian, as the device reports it) and the colour.
    desk = sim.zone("desk")
    name_id = desk["nameId"] if isinstance(desk["nameId"], int) else int(desk["nameId"], 16)
    device.raw(bytearray([1, 2, name_id & 0xFF, name_id >> 8, 7, 8, 9]))
    sim.wait_for(r"^CMD SetColor zone=desk color=7,8,9$")


def test_connection_state_and_status(start_sim):
    sim = start_sim("--status", "Error", "--no-module-data")
    device = halyx.Device(sim.port)
    assert not device.is_connected()
    heard: list[bool] = []
    device.on_connection_change(heard.append)
    device.connect()
    assert device.is_connected()
    status = device.status()
    assert status.connected and status.status is halyx.DeviceStatus.ERROR
    device.disconnect()
    assert not device.is_connected()
    assert heard[-1] is False
    assert device.status().connected is False
    device.close()
    assert device.closed and not device.is_connected()
    device.close()  # closing twice is harmless


def test_context_manager_connects_and_releases(sim):
    with halyx.Device(sim.port) as device:
        assert device.is_connected()
    assert device.closed
    sim.wait_for(r"^HOST detached")


def test_request_config_returns_the_device_configuration(device):
    with open(env_path("HALYX_TEST_SAMPLE_CONFIG"), encoding="utf-8") as f:
        assert device.request_config() == json.load(f)


@pytest.mark.parametrize("as_text", [False, True], ids=["dict", "str"])
def test_apply_config_replaces_the_device_configuration(device, sim, as_text):
    config = device.request_config()
    config["channels"]["ch1"]["zones"].append({"id": "porch", "type": "strip", "length": 12})
    device.apply_config(json.dumps(config) if as_text else config)
    sim.wait_for(r"^FILE Config bytes=\d+ valid=1")
    assert device.request_config() == config


def test_configuration_larger_than_the_device_takes_is_refused_with_both_sizes(device, sim):
    text = '{"team":"' + "x" * (4521 - 11) + '"}'
    assert len(text) == 4521
    with pytest.raises(halyx.InvalidArgument, match="configuration is 4521 bytes; the device takes at most 4047"):
        device.apply_config(text)
    device.set_color("desk", (1, 2, 3))  # a later command still goes out
    sim.wait_for(r"^CMD SetColor zone=desk color=1,2,3")
    assert sim.matching(r"^FILE ") == []


def test_refused_configuration_is_reported_as_an_error_event(device, sim):
    device.apply_config("{not json")
    sim.wait_for(r"^FILE Config bytes=9 valid=0")
    error = next(e for e in device.events(timeout=LINE_WAIT_SECONDS) if isinstance(e, halyx.ErrorEvent))
    assert error.error_type is halyx.DeviceErrorType.INVALID_CONFIG_UPLOAD


def test_device_of_the_second_kind_works_alike(sim):
    with halyx.Device(sim.port, kind=halyx.DeviceKind.TESSARON_ANIMATE) as device:
        assert device.kind is halyx.DeviceKind.TESSARON_ANIMATE
        device.set_color("desk", (3, 2, 1))
    sim.wait_for(r"^CMD SetColor zone=desk color=3,2,1")


def test_library_version_is_the_packages_library():
    assert halyx.library_version().count(".") == 2
    assert os.path.samefile(halyx.load_library()._name, os.environ["HALYX_LIBRARY"])
