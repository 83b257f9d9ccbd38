"""Result codes become exceptions: one class per code, carrying the code
and the library's text."""

from __future__ import annotations

import pytest

import halyx

from conftest import Sim

CLASSES = [
    (1, halyx.InvalidArgument, "Invalid argument"),
    (2, halyx.InvalidHandle, "Invalid handle"),
    (3, halyx.NotConnected, "Not connected"),
    (4, halyx.Timeout, "Timeout"),
    (5, halyx.IoError, "I/O error"),
    (6, halyx.InternalError, "Internal error"),
    (7, halyx.NotSupported, "Not supported"),
    (8, halyx.ParseError, "Parse error"),
]


@pytest.mark.parametrize("code, cls, text", CLASSES, ids=[c[1].__name__ for c in CLASSES])
def test_each_code_has_its_class_and_the_library_text(code, cls, text):
    from halyx.device import _error_text
    from halyx.errors import error_for

    error = error_for(code, _error_text(code), "op")
    assert type(error) is cls and isinstance(error, halyx.HalyxError)
    assert (error.code, error.text, str(error)) == (code, text, f"op: {text}")
    assert halyx.ErrorCode(code).value == code


def test_unknown_code_is_a_plain_halyx_error():
    from halyx.device import _error_text
    from halyx.errors import error_for

    error = error_for(99, _error_text(99))
    assert type(error) is halyx.HalyxError and error.text == "Unknown error"


def test_invalid_argument_from_the_library(device):
    with pytest.raises(halyx.InvalidArgument) as caught:
        device.text("matrix", "x" * 25)  # one byte over the limit
    assert caught.value.code == 1 and caught.value.operation == "text"


def test_not_connected_before_connect(sim):
    with halyx.Device(sim.port) as device:
        device.disconnect()
        for call in (lambda: device.set_color("desk", (1, 2, 3)),
                     lambda: device.animate("desk", "Fire"),
                     lambda: device.apply_config({})):
            with pytest.raises(halyx.NotConnected):
                call()


def test_invalid_handle_after_close(sim):
    device = halyx.Device(sim.port)
    device.close()
    with pytest.raises(halyx.InvalidHandle):
        device.set_color("desk", (1, 2, 3))
    with pytest.raises(halyx.InvalidHandle):
        device.connect()


def test_io_error_for_a_port_that_does_not_exist(tmp_path, capfd):
    with halyx.Device() as device:
        with pytest.raises(halyx.IoError) as caught:
            device.connect(str(tmp_path / "no-such-port"))
    assert caught.value.code == 5
    assert "[SDK] Failed to open serial port" in capfd.readouterr().err


def test_timeout_when_the_device_does_not_answer(device, sim):
    device.restart(3000)  # the device ignores requests while it restarts
    sim.wait_for(r"^BOOT down")
    with pytest.raises(halyx.Timeout):
        device.request_config(timeout=0.2)


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda d: d.set_color("desk", (256, 0, 0)), ValueError),
        (lambda d: d.set_color("desk", (1, 2)), ValueError),
        (lambda d: d.set_color(None, (1, 2, 3)), TypeError),
        (lambda d: d.animate("desk", "NoSuchAnimation"), ValueError),
        (lambda d: d.animate("desk", 70000), ValueError),
        (lambda d: d.text("matrix", "Hi", y_offset=200), ValueError),
        (lambda d: d.latest_module_data("climate"), ValueError),
    ],
    ids=["colour-range", "colour-length", "zone-type", "animation-name", "animation-range", "offset", "module-size"],
)
def test_arguments_refused_before_the_library_is_called(device, sim: Sim, call, error):
    with pytest.raises(error):
        call(device)
    # Nothing went out: the next command is the first the device sees.
    device.set_color("desk", (5, 5, 5))
    marker = sim.wait_for(r"^CMD SetColor zone=desk color=5,5,5")
    assert sim.matching(r"^CMD ") == [marker]


def test_error_carries_the_library_reason(tmp_path):
    missing = str(tmp_path / "no-such-port")
    with halyx.Device() as device:
        with pytest.raises(halyx.IoError) as caught:
            device.connect(missing)
    detail = caught.value.detail
    assert detail is not None and missing in detail and "No such file" in detail
    assert detail in str(caught.value)
