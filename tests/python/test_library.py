"""Where the package finds the shared library, and the Animation
enumeration read from it. Each case runs in a fresh interpreter, since a
process loads the library once."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import halyx

LIBRARY = os.environ.get("HALYX_LIBRARY", "")

# Prints the file of the library the package loaded.
SHOW_LOADED = "import os, halyx; from halyx import _native; halyx.library_version(); " \
              "print(os.path.realpath(_native.native()._name))"
EXPLICIT_FIRST = "import sys, halyx; halyx.load_library(sys.argv[1]); " + SHOW_LOADED


@pytest.fixture
def package_with_bundled_library(tmp_path: Path) -> Path:
    """A copy of the package with the library in its _lib folder."""
    source = Path(halyx.__file__).parent
    copy = tmp_path / "site" / "halyx"
    shutil.copytree(source, copy, ignore=shutil.ignore_patterns("__pycache__", "_lib"))
    (copy / "_lib").mkdir()
    shutil.copy(LIBRARY, copy / "_lib" / "libhalyx_sdk_cpp.so.4")
    return copy


def run(code: str, env: dict[str, str], *args: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-c", code, *args], capture_output=True, text=True, env=env)


def test_lookup_order(package_with_bundled_library: Path, tmp_path: Path):
    bundled = str(package_with_bundled_library / "_lib" / "libhalyx_sdk_cpp.so.4")
    other = tmp_path / "other.so"
    shutil.copy(LIBRARY, other)
    base = {k: v for k, v in os.environ.items() if k not in ("HALYX_LIBRARY", "PYTHONPATH")}
    base["PYTHONPATH"] = str(package_with_bundled_library.parent)
    cases = [
        # (program, extra environment, arguments, the library expected)
        (SHOW_LOADED, {}, (), bundled),
        (SHOW_LOADED, {"HALYX_LIBRARY": str(other)}, (), str(other)),
        (EXPLICIT_FIRST, {"HALYX_LIBRARY": "/nonexistent/libhalyx.so"}, (LIBRARY,), os.path.realpath(LIBRARY)),
    ]
    for program, extra, args, expected in cases:
        result = run(program, {**base, **extra}, *args)
        assert result.returncode == 0, result.stderr
        assert result.stdout.strip() == os.path.realpath(expected), (extra, result.stdout)


def test_unloadable_library_names_the_variable(tmp_path: Path):
    env = dict(os.environ, HALYX_LIBRARY=str(tmp_path / "missing.so"))
    result = run("import halyx\nhalyx.Device()", env)
    assert result.returncode != 0
    assert "HALYX_LIBRARY" in result.stderr and "missing.so" in result.stderr


def test_importing_does_not_load_the_library_and_a_second_path_is_refused(tmp_path: Path):
    other = tmp_path / "other.so"
    shutil.copy(LIBRARY, other)
    program = (
        "import sys, halyx\n"
        "from halyx import _native\n"
        "assert _native._library is None\n"
        "halyx.load_library(sys.argv[1])\n"
        "halyx.load_library(sys.argv[1])\n"
        "try:\n"
        "    halyx.load_library(sys.argv[2])\n"
        "except RuntimeError as error:\n"
        "    print('refused:', error)\n"
    )
    result = run(program, dict(os.environ), LIBRARY, str(other))
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("refused: the halyx library is already loaded")


def test_animation_enumeration_has_the_library_names():
    fire = halyx.Animation.FIRE
    assert (fire.value, fire.text) == (14, "Fire")
    assert halyx.Animation(26).text == "Heartbeat"
    assert [m.text for m in halyx.Animation][:3] == ["Fill", "Blink", "Breathe"]
    assert halyx.Animation["RAINBOW_ROLL"].text == "RainbowRoll"
    assert "Animation" in dir(halyx) and "Animation" in halyx.__all__
    # Each member's name is its text in capitals; the library knows each
    # member's text back as that value.
    from halyx.enums import animation_value

    for member in halyx.Animation:
        assert member.name.replace("_", "") == member.text.upper()
        assert animation_value(member.text.lower()) == member.value


def test_library_log_lines_go_to_logging_from_the_start(tmp_path: Path):
    # A fresh interpreter with logging configured after the import: the
    # library's line about the missing port is a record of the logger
    # "halyx", and standard output stays the program's own.
    program = (
        "import logging, sys, halyx\n"
        "logging.basicConfig(stream=sys.stderr, format='%(name)s %(levelname)s %(tag)s | %(message)s')\n"
        "try:\n"
        "    halyx.Device().connect(sys.argv[1])\n"
        "except halyx.IoError:\n"
        "    print('refused')\n"
    )
    missing = str(tmp_path / "no-such-port")
    result = run(program, dict(os.environ), missing)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "refused\n"
    assert "halyx ERROR SDK | SDK: " in result.stderr and missing in result.stderr, result.stderr


def test_animate_accepts_a_member(device, sim):
    device.animate("desk", halyx.Animation.THEATER_CHASE)
    sim.wait_for(r"^CMD SetAnimation zone=desk animation=TheaterChase ")
