"""The type stubs: they cover the module as it is at run time (mypy's stubtest), a typed client of
every part passes `mypy --strict` and runs, and misuse is reported where it is."""
import os
import re
import subprocess
import sys

import pytest

import ovrin

HERE = os.path.dirname(os.path.abspath(__file__))
CLIENTS = os.path.join(HERE, "clients")
# The directory the package is imported from; mypy finds its stubs there.
PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(ovrin.__file__)))


def mypy(tmp_path, *args):
    env = dict(os.environ, MYPYPATH=PACKAGE_ROOT)
    return subprocess.run([sys.executable, "-m", "mypy", "--cache-dir", str(tmp_path / "cache"),
                           *args], env=env, capture_output=True, text=True, timeout=300)


def test_the_stubs_match_the_module(tmp_path):
    result = mypy(tmp_path, "--version")  # mypy is there; stubtest is part of it
    assert result.returncode == 0
    env = dict(os.environ, MYPYPATH=PACKAGE_ROOT)
    stubtest = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "--mypy-config-file", os.devnull, "--allowlist",
         os.path.join(HERE, "stubtest-allowlist.txt"), "ovrin"],
        env=env, capture_output=True, text=True, timeout=300, cwd=tmp_path)
    assert stubtest.returncode == 0, stubtest.stdout + stubtest.stderr


def test_a_typed_client_passes_strict_checking_and_runs(tmp_path):
    client = os.path.join(CLIENTS, "typed_client.py")
    result = mypy(tmp_path, "--strict", client)
    assert result.returncode == 0, result.stdout + result.stderr
    ran = subprocess.run([sys.executable, client], capture_output=True, text=True, timeout=120)
    assert ran.returncode == 0, ran.stderr


def test_misuse_is_reported_on_its_lines(tmp_path):
    client = os.path.join(CLIENTS, "misuse_client.py")
    with open(client) as source:
        marked = {n for n, line in enumerate(source, 1) if "  # refused" in line}
    result = mypy(tmp_path, "--strict", client)
    assert result.returncode == 1
    reported = {int(n) for n in re.findall(r"^[^\n]*misuse_client\.py:(\d+): error", result.stdout,
                                           re.MULTILINE)}
    assert reported == marked, result.stdout
