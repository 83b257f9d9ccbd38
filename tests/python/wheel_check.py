"""Run inside a virtual environment where only the halyx wheel is installed:
the package must load its bundled library and drive the virtual device.

Usage: wheel_check.py HALYX_SIM VERSION
"""

import importlib.metadata
import os
import subprocess
import sys

import halyx
from halyx import _native

sim_path, version = sys.argv[1], sys.argv[2]

assert halyx.library_version() == version == halyx.__version__, (halyx.library_version(), halyx.__version__)
loaded = os.path.realpath(_native.native()._name)
package = os.path.realpath(os.path.dirname(halyx.__file__))
assert loaded.startswith(os.path.join(package, "_lib") + os.sep), (loaded, package)
assert package.startswith(os.path.realpath(sys.prefix)), (package, sys.prefix)
assert os.path.isfile(os.path.join(package, "py.typed"))
# The licence travels in the wheel's metadata.
licence = [f for f in importlib.metadata.distribution("halyx").files if f.name == "LICENSE"]
assert licence and "MIT License" in licence[0].read_text(), licence

sim = subprocess.Popen([sim_path, "--log"], stdout=subprocess.PIPE, text=True)
try:
    port = sim.stdout.readline().split("PORT ", 1)[1].strip()
    with halyx.Device(port) as device:
        assert device.is_connected()
        device.animate("desk", "fire")
    for line in sim.stdout:
        if line.startswith("CMD SetAnimation"):
            assert "zone=desk animation=Fire" in line, line
            break
    else:
        raise AssertionError("the virtual device saw no animation command")
finally:
    sim.terminate()
    sim.wait()
print("halyx", halyx.library_version(), "from", loaded)
