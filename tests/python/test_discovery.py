"""Ports, probes and device information against halyx-sim."""

from __future__ import annotations

import os
from typing import Iterator

import pytest

import halyx


@pytest.fixture
def silent_port() -> Iterator[str]:
    """A pseudo-terminal nobody answers on."""
    master, slave = os.openpty()
    try:
        yield os.ttyname(slave)
    finally:
        os.close(slave)
        os.close(master)


def test_list_ports_shows_the_virtual_device_as_a_pseudo_terminal(sim):
    ports = {port.name: port for port in halyx.list_ports()}
    assert sim.port in ports
    entry = ports[sim.port]
    assert (entry.kind, entry.vendor_id, entry.interface_number) == (halyx.PortKind.PTY, 0, -1)


def test_probe_tells_who_answers_without_connecting(start_sim):
    sim = start_sim("--id", "lamp-7", "--firmware", "4.3.1", "--status", "Booting")
    info = halyx.probe(sim.port, timeout=5.0)
    assert info == halyx.DeviceInfo(halyx.DeviceStatus.BOOTING, "lamp-7", (4, 3, 1), sim.port)
    assert info.firmware_version == "4.3.1"
    sim.wait_for(r"^REQ Handshake")


def test_probe_results_for_silence_other_firmware_and_missing_ports(start_sim, silent_port, tmp_path):
    newer = start_sim("--firmware", "5.0.0")
    assert halyx.probe(silent_port, timeout=0.2) is None
    with pytest.raises(halyx.NotSupported):
        halyx.probe(newer.port, timeout=5.0)
    missing = str(tmp_path / "no-such-port")
    with pytest.raises(halyx.IoError) as caught:
        halyx.probe(missing, timeout=0.2)
    # The system's reason, as the tool gives it.
    assert "No such file or directory" in str(caught.value) and missing in str(caught.value)


@pytest.mark.parametrize("timeout, error", [(-1, ValueError), (0, ValueError), (float("inf"), ValueError),
                                            (5e6, ValueError), ("1", TypeError)])
def test_probe_refuses_a_time_out_it_cannot_wait(silent_port, timeout, error):
    with pytest.raises(error, match="timeout"):
        halyx.probe(silent_port, timeout=timeout)
    with pytest.raises(error, match="timeout"):
        halyx.probe([silent_port], timeout=timeout)


def test_probe_of_several_ports_lists_the_devices_that_answered_in_port_order(start_sim, silent_port):
    first = start_sim("--id", "first")
    second = start_sim("--id", "second")
    newer = start_sim("--id", "newer", "--firmware", "5.0.0")
    found = halyx.probe([second.port, silent_port, newer.port, first.port], timeout=2.0)
    assert [(info.identifier, info.port) for info in found] == [("second", second.port), ("first", first.port)]
    assert halyx.probe([], timeout=0.1) == []


def test_device_info_of_the_connected_device(start_sim):
    sim = start_sim("--id", "desk-lamp", "--no-module-data")
    with halyx.Device(sim.port) as device:
        info = device.info()
        assert (info.identifier, info.firmware, info.port, info.status) == (
            "desk-lamp", (4, 2, 0), sim.port, halyx.DeviceStatus.ACTIVE)
        device.disconnect()
        with pytest.raises(halyx.NotConnected):
            device.info()
