"""Result codes become exceptions: one class per code, carrying the code
and the library's text."""

from __future__ import annotations

import logging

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


def test_io_errors_and_timeouts_are_also_the_standard_exceptions():
    from halyx.errors import error_for

    io_error = error_for(5, "I/O error", "connect", "open /dev/x: No such file or directory")
    timeout = error_for(4, "Timeout", "request_config")
    assert isinstance(io_error, OSError) and isinstance(io_error, halyx.IoError)
    assert isinstance(timeout, TimeoutError) and isinstance(timeout, halyx.Timeout)
    # The message stays the package's own, not OSError's "[Errno ...]" form.
    assert str(io_error) == "connect: I/O error (open /dev/x: No such file or directory)"
    assert str(timeout) == "request_config: Timeout"
    with pytest.raises(OSError):
        raise io_error
    with pytest.raises(TimeoutError):
        raise timeout


def test_unknown_code_is_a_plain_halyx_error():
    from halyx.device import _error_text
    from halyx.errors import error_for

    error = error_for(99, _error_text(99))
    assert type(error) is halyx.HalyxError and error.text == "Unknown error"


def test_invalid_argument_from_the_library(device):
    with pytest.raises(halyx.InvalidArgument) as caught:
        device.text("matrix", "x" * 25)  # one byte over the limit
    assert caught.value.code == 1 and caught.value.operation == "text"
    assert "halyx_" not in str(caught.value), str(caught.value)


def test_not_connected_before_connect(sim):
    with halyx.Device(sim.port) as device:
        device.disconnect()
        for call in (lambda: device.set_color("desk", (1, 2, 3)),
                     lambda: device.animate("desk", "Fire"),
                     lambda: device.apply_config({})):
            with pytest.raises(halyx.NotConnected) as caught:
                call()
            # The operation in the package's words, never a C function's name.
            assert "halyx_" not in str(caught.value), str(caught.value)


def test_invalid_handle_after_close(sim):
    device = halyx.Device(sim.port)
    device.close()
    with pytest.raises(halyx.InvalidHandle):
        device.set_color("desk", (1, 2, 3))
    with pytest.raises(halyx.InvalidHandle):
        device.connect()


def test_io_error_for_a_port_that_does_not_exist(tmp_path, capfd, caplog):
    missing = str(tmp_path / "no-such-port")
    with halyx.Device() as device:
        with pytest.raises(halyx.IoError) as caught:
            device.connect(missing)
    assert caught.value.code == 5
    # The library's log line reaches the logger "halyx", not standard output.
    logged = [r for r in caplog.records if r.name == "halyx" and missing in r.getMessage()]
    assert logged and logged[0].levelno == logging.ERROR and logged[0].tag == "SDK", caplog.records
    assert "[  Halyx" not in capfd.readouterr().out


def test_timeout_when_the_device_does_not_answer(device, sim):
    device.restart(3000)  # the device ignores requests while it restarts
    sim.wait_for(r"^BOOT down")
    with pytest.raises(halyx.Timeout):
        device.request_config(timeout=0.2)


REFUSED = [
    # (label, call, exception, what its message says: the argument and its range)
    ("colour-range", lambda d: d.set_color("desk", (256, 0, 0)), ValueError, r"rgb .* from 0 to 255"),
    ("colour-length", lambda d: d.set_color("desk", (1, 2)), ValueError, r"rgb must be three"),
    ("colour-fraction", lambda d: d.set_color("desk", (1.5, 2, 3)), TypeError, r"rgb .*whole numbers"),
    ("colour-text", lambda d: d.animate("desk", "Fire", color="red"), TypeError, r"color must be three"),
    ("background", lambda d: d.text("matrix", "Hi", background=(0, 0, -1)), ValueError, r"background .* 0 to 255"),
    ("zone-type", lambda d: d.set_color(None, (1, 2, 3)), TypeError, r"zone must be a str"),
    ("zone-empty", lambda d: d.set_color("", (1, 2, 3)), ValueError, r"zone is empty"),
    ("zone-nul", lambda d: d.set_color("de\0sk", (1, 2, 3)), ValueError, r"zone must not contain NUL"),
    ("group-empty", lambda d: d.animate_group("", "Fire"), ValueError, r"group is empty"),
    ("sequence-empty", lambda d: d.play_sequence("desk", ""), ValueError, r"sequence is empty"),
    ("animation-name", lambda d: d.animate("desk", "NoSuchAnimation"), ValueError, r"unknown animation name"),
    ("animation-range", lambda d: d.animate("desk", 70000), ValueError, r"animation .*\(1 to 26\)"),
    ("animation-unnamed", lambda d: d.animate("desk", 999), ValueError, r"animation .*\(1 to 26\).*999"),
    ("animation-bool", lambda d: d.animate("desk", True), TypeError, r"animation must be"),
    ("animation-delay", lambda d: d.animate("desk", "Fire", delay=70000), ValueError, r"delay .*0 to 65535"),
    ("animation-delay-negative", lambda d: d.animate("desk", "Fire", delay=-1), ValueError, r"delay .*0 to 65535"),
    ("animation-delay-fraction", lambda d: d.animate("desk", "Fire", delay=1.5), TypeError, r"delay .*whole"),
    ("text-delay", lambda d: d.text("matrix", "Hi", delay=65536), ValueError, r"delay .*0 to 65535"),
    ("text-font", lambda d: d.text("matrix", "Hi", font=256), ValueError, r"font .*0 to 255"),
    ("offset", lambda d: d.text("matrix", "Hi", y_offset=200), ValueError, r"y_offset .*-128 to 127"),
    ("restart-delay", lambda d: d.restart(70000), ValueError, r"delay .*0 to 65535"),
    ("restart-negative", lambda d: d.restart(-1), ValueError, r"delay .*0 to 65535"),
    ("config-timeout", lambda d: d.request_config(timeout=-1), ValueError, r"timeout .*more than 0"),
    ("config-timeout-nan", lambda d: d.request_config(timeout=float("nan")), ValueError, r"timeout"),
    ("module-size", lambda d: d.latest_module_data("climate"), ValueError, r"size"),
    ("direct-count", lambda d: d.direct_led("desk", 0), ValueError, r"count .*from 1"),
    # Numbers of a configuration that the device's reader would wrap, clamp or drop.
    ("config-zone-length",
     lambda d: d.apply_config({"channels": {"c": {"length": 12, "zones": [
         {"id": "z", "type": "strip", "length": 70000}]}}}),
     ValueError, r"channels\.c\.zones\[0\]\.length is 70000; a whole number from 0 to 65535"),
    ("config-zone-negative",
     lambda d: d.apply_config('{"channels": {"c": {"length": 12, "zones": [{"id": "z", "type": "strip", "length": -5}]}}}'),
     ValueError, r"channels\.c\.zones\[0\]\.length is -5; a whole number from 0 to 65535"),
    ("config-channel-negative", lambda d: d.apply_config({"channels": {"c": {"length": -5}}}),
     ValueError, r"channels\.c\.length is -5; a whole number from 1 to 65535"),
    ("config-type", lambda d: d.apply_config({"channels": 5}),
     ValueError, r"channels is a number; an object is expected"),
    ("config-colour", lambda d: d.apply_config(b'{"sequences": [{"id": "s", "steps": [{"animationId": "Fire", '
                                               b'"color": {"r": 300, "g": 0, "b": 7.5}}]}]}'),
     ValueError, r"color\.r is 300; .*0 to 255.*color\.b is 7\.5"),
]


def test_arguments_refused_before_the_library_is_called(device, sim: Sim):
    # One device for the whole table: a refused call sends nothing, so the
    # cases cannot disturb each other.
    for label, call, error, message in REFUSED:
        with pytest.raises(error, match=message):
            call(device)
            pytest.fail(f"{label}: not refused")
    # Nothing went out: the next command is the first the device sees.
    device.set_color("desk", (5, 5, 5))
    marker = sim.wait_for(r"^CMD SetColor zone=desk color=5,5,5")
    assert sim.matching(r"^CMD ") == [marker]
    assert sim.matching(r"^FILE ") == []


def test_error_carries_the_library_reason(tmp_path):
    missing = str(tmp_path / "no-such-port")
    with halyx.Device() as device:
        with pytest.raises(halyx.IoError) as caught:
            device.connect(missing)
    detail = caught.value.detail
    assert detail is not None and missing in detail and "No such file" in detail
    assert detail in str(caught.value)
