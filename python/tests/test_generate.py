"""generate and generate_many: every address commits to its own coordinate's cell (checked with
libsodium), in the order asked for, from any input form and from several threads at once."""
import decimal
import fractions
import itertools
import os
import subprocess
import sys
import threading

import numpy as np
import pytest

import ovrin
from conftest import DEMO, interrupted_exit, ticks_while

BITS = 64  # cheap primes; the size makes no difference to the order


def spread(n, lon=10.0):
    """n coordinates, each in a cell of its own: about 1.1 km apart along a meridian."""
    return [(-60.0 + 0.01 * i, lon) for i in range(n)]


def assert_made_for(addresses, coordinates, sodium):
    assert len(addresses) == len(coordinates)
    for i, (address, (lat, lon)) in enumerate(zip(addresses, coordinates)):
        assert sodium.commits_to(address.public_key, address.location_commitment,
                                 ovrin.cell_bytes(lat, lon)), f"address {i}"


def test_generate_commits_to_the_cell(sodium):
    for lat, lon in [DEMO, (90, 180), (-90, -180), (0, 0)]:
        address = ovrin.generate(lat, lon, bits=BITS)
        assert_made_for([address], [(lat, lon)], sodium)
    assert len(ovrin.generate(*DEMO).zkp_proof) <= 129  # the default 256-bit prime


@pytest.mark.parametrize("jobs", [None, 1, 3, 64])
def test_generate_many_keeps_the_order(jobs, sodium):
    coordinates = spread(40)
    assert_made_for(ovrin.generate_many(coordinates, jobs=jobs, bits=BITS), coordinates, sodium)


# Each input form holds the same coordinates as `spread(5)`.
INPUTS = {
    "list of tuples": lambda c: c,
    "list of lists": lambda c: [list(p) for p in c],
    "tuple of tuples": tuple,
    "generator": lambda c: (p for p in c),
    "iterator of iterators": lambda c: iter([iter(p) for p in c]),
    "ints, Decimals and Fractions": lambda c: [(decimal.Decimal(repr(a)), fractions.Fraction(b))
                                               for a, b in c],
    "NumPy scalars": lambda c: [(np.float32(a), np.int16(b)) for a, b in c],
    "rows of an array": lambda c: list(np.array(c)),
    "float64 array": np.array,
    "float32 array": lambda c: np.array(c, dtype=np.float32),
    "int array": lambda c: np.array(c).astype(np.int64),
    "Fortran-ordered array": lambda c: np.asfortranarray(np.array(c)),
    "strided view": lambda c: np.array([[a, 0.0, b] for a, b in c])[:, ::2],
    "object array": lambda c: np.array(c, dtype=object),
}


@pytest.mark.parametrize("form", INPUTS)
def test_every_input_form(form, sodium):
    coordinates = spread(5)
    # What the form holds (a float32 is not the float64 it was made from), as float() reads it.
    expected = [(float(a), float(b)) for a, b in INPUTS[form](coordinates)]
    given = INPUTS[form](coordinates)
    assert_made_for(ovrin.generate_many(given, jobs=2, bits=BITS), expected, sodium)


def test_generate_iter_streams_an_endless_input(sodium):
    taken = 0

    def endless():
        nonlocal taken
        for i in itertools.count():
            taken += 1
            yield (-60.0 + 0.01 * (i % 10000), 10.0)

    made = ovrin.generate_iter(endless(), jobs=3, bits=BITS, piece=50)
    first = list(itertools.islice(made, 120))
    assert_made_for(first, spread(120), sodium)
    assert taken <= 120 + 2 * 50  # at most two pieces ahead of what was taken
    made.close()


@pytest.mark.parametrize("piece", [1, 3, 4096])
def test_generate_iter_is_generate_many_piece_by_piece(piece, sodium):
    coordinates = spread(10)
    assert_made_for(list(ovrin.generate_iter(coordinates, jobs=2, bits=BITS, piece=piece)),
                    coordinates, sodium)
    made = ovrin.generate_iter(coordinates[:7] + [(91, 0)] + coordinates[7:], bits=BITS,
                               piece=piece)
    before = []
    with pytest.raises(ovrin.Error, match=r"^coordinates\[7\]: latitude: 91 is outside"):
        for address in made:
            before.append(address)
    assert_made_for(before, coordinates[:7 // piece * piece], sodium)
    assert list(ovrin.generate_iter(iter([]))) == []


@pytest.mark.parametrize("call, error, message", [
    (lambda: ovrin.generate_iter(spread(1), bits=3), ovrin.Error, "bits: 3 is outside"),
    (lambda: ovrin.generate_iter(spread(1), jobs=0), ovrin.Error, "jobs"),
    (lambda: ovrin.generate_iter(spread(1), piece=0), ovrin.Error, "piece"),
    (lambda: ovrin.generate_iter("12"), TypeError, "not str"),
    (lambda: ovrin.generate_iter(5), TypeError, "not iterable"),
])
def test_generate_iter_checks_its_arguments_at_the_call(call, error, message):
    with pytest.raises(error, match=message):
        call()


@pytest.mark.parametrize("empty", [[], (), iter([]), np.empty((0, 2))])
def test_no_coordinates_no_addresses(empty):
    assert ovrin.generate_many(empty) == []


def test_several_python_threads_at_once(sodium):
    inputs = [spread(30, lon=float(t)) for t in range(6)]
    results = [None] * len(inputs)

    def work(t):
        results[t] = ovrin.generate_many(inputs[t], jobs=3, bits=BITS)

    threads = [threading.Thread(target=work, args=(t,)) for t in range(len(inputs))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for t, addresses in enumerate(results):
        assert_made_for(addresses, inputs[t], sodium)


def test_the_interpreter_runs_other_threads_meanwhile():
    """While a batch and a single address are made, another Python thread keeps running."""
    for make in [lambda: ovrin.generate_many(spread(1000), jobs=2, bits=256),
                 lambda: ovrin.generate(*DEMO, bits=2048)]:
        assert ticks_while(make) > 5


def test_ctrl_c_stops_a_batch():
    """A batch far longer than the test waits ends with KeyboardInterrupt soon after SIGINT."""
    batch = "ovrin.generate_many([(1.0, 2.0)] * 1_000_000, jobs=2)"
    assert interrupted_exit("", batch) == (3, "interrupted\n")
    endless = "for _ in ovrin.generate_iter(itertools.repeat((1.0, 2.0)), jobs=2): pass"
    assert interrupted_exit("import itertools", endless) == (3, "interrupted\n")


def test_a_failing_random_source_ends_the_process_as_documented():
    shim = os.environ.get("OVRIN_SHIM")
    if not shim:
        pytest.skip("OVRIN_SHIM names no random-source shim")
    # The interpreter's own start-up draw is taken away by PYTHONHASHSEED; the library's first
    # draw, the private key's, then finds no source.
    # (After what is preloaded already: the sanitizer build's runtimes.)
    preloaded = os.environ.get("LD_PRELOAD", "")
    env = dict(os.environ, LD_PRELOAD=f"{preloaded} {shim}".strip(), PYTHONHASHSEED="0")
    result = subprocess.run(
        [sys.executable, "-c", "import ovrin\novrin.generate(1, 2)\nprint('returned')"],
        env=env, capture_output=True, text=True, timeout=60)
    assert result.returncode == 2
    assert result.stdout == ""
    assert result.stderr.startswith("panic: all readers failed\n\n")
