"""What the module's tests share: the built ovrin-tool, and libsodium as an independent reference
for the location point a record commits to."""
import ctypes
import ctypes.util
import json
import os
import signal
import subprocess
import sys
import threading
import time

import pytest

TOOL = os.environ.get("OVRIN_TOOL", "ovrin-tool")
SOURCE_DIR = os.environ.get("OVRIN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))

# The demonstration coordinate, its cell and its location point, as the README shows them.
DEMO = (37.8199, -122.4783)
DEMO_CELL = (42101, -107703)
DEMO_LOCATION_POINT = "01ccf08099dd6c72684b1eae30c914c0f0c05afd5481cdadf719c2aef22d0229"


def run_tool(*args, stdin=None, check=True):
    """Runs ovrin-tool with `args`; its standard output as text."""
    result = subprocess.run([TOOL, *map(str, args)], input=stdin, capture_output=True, text=True,
                            check=False)
    if check and result.returncode not in (0, 1):
        raise AssertionError(f"ovrin-tool {' '.join(map(str, args))}: {result.stderr}")
    return result


def tool_lines(*args, stdin=None):
    return [json.loads(line) for line in run_tool(*args, stdin=stdin).stdout.splitlines()]


class Sodium:
    """The location point of a cell and the check of a record, computed with libsodium's own
    Ed25519 functions: the cell's JSON bytes read little-endian modulo l, times the base point;
    a record commits to the cell when its commitment minus its public key is that point."""

    def __init__(self):
        self.lib = ctypes.CDLL(ctypes.util.find_library("sodium"))

    def location_point(self, cell_bytes):
        wide = ctypes.create_string_buffer(cell_bytes.ljust(64, b"\0"), 64)
        scalar = ctypes.create_string_buffer(32)
        self.lib.crypto_core_ed25519_scalar_reduce(scalar, wide)
        point = ctypes.create_string_buffer(32)
        assert self.lib.crypto_scalarmult_ed25519_base_noclamp(point, scalar) == 0
        return point.raw

    def add(self, p, q):
        total = ctypes.create_string_buffer(32)
        assert self.lib.crypto_core_ed25519_add(total, p, q) == 0
        return total.raw

    def commits_to(self, public_key, commitment, cell_bytes):
        difference = ctypes.create_string_buffer(32)
        if self.lib.crypto_core_ed25519_sub(difference, commitment, public_key) != 0:
            return False
        return difference.raw == self.location_point(cell_bytes)


@pytest.fixture(scope="session")
def sodium():
    return Sodium()


def cell_bytes_of(lat_index, lon_index):
    """The cell's JSON bytes, written out here as the record format defines them."""
    return f"[{lat_index},{lon_index}]".encode()


def kat_vectors():
    """The known-answer vectors of the location box proofs, each with its record's line."""
    with open(os.path.join(SOURCE_DIR, "tests", "data", "location-proof-kat.jsonl")) as lines:
        vectors = [json.loads(line) for line in lines]
    for vector in vectors:
        vector["line"] = json.dumps(vector["record"], separators=(",", ":"))
        vector["openingLine"] = json.dumps(vector["opening"], separators=(",", ":"))
    return vectors


def ticks_while(work):
    """How often another Python thread ran while `work()` ran. The interpreter's switch interval
    is set far beyond the work's length meanwhile, so that the other thread runs only when the
    work lets the interpreter go of its own accord."""
    done = threading.Event()
    ticks = 0

    def tick():
        nonlocal ticks
        while not done.is_set():
            ticks += 1
            time.sleep(0.0005)

    interval = sys.getswitchinterval()
    ticker = threading.Thread(target=tick)
    ticker.start()
    time.sleep(0.01)
    sys.setswitchinterval(100)
    try:
        before = ticks
        work()
        during = ticks - before
    finally:
        sys.setswitchinterval(interval)
        done.set()
        ticker.join()
    return during


def interrupted_exit(setup, batch):
    """The exit status and output of a child interpreter that runs `setup`, then the statement
    `batch` (far longer than the test waits), and gets SIGINT half a second into it: 3 and
    "interrupted" when the batch ended with KeyboardInterrupt."""
    child = subprocess.Popen(
        [sys.executable, "-c",
         f"import sys, ovrin\n{setup}\n"
         "print('started', flush=True)\n"
         "try:\n"
         f"    {batch}\n"
         "except KeyboardInterrupt:\n"
         "    print('interrupted', flush=True)\n"
         "    sys.exit(3)\n"],
        stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "started\n"
        time.sleep(0.5)  # the inputs are read; the batch is running
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=60)
    finally:
        child.kill()
    return child.returncode, out
