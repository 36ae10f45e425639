"""locate and locate_many: the cell of any record from its two encodings, as the built ovrin-tool
locate tells it (the cell, its middle, or the reason why there is none) and as libsodium confirms
it; in order on any number of jobs, from several Python threads at once, with the interpreter
free meanwhile; and the refusal of what is no address."""
import copy
import json
import subprocess
import sys

import pytest

import ovrin
from conftest import DEMO, cell_bytes_of, interrupted_exit, ticks_while, tool_lines

# The demonstration coordinate, the poles and the antimeridian, and cells whose indices have
# one digit and six. (Few: a record takes about a second in the sanitizers' build.)
PLACES = [DEMO, (90.0, 180.0), (-90.0, -180.0), (0.0085, -0.0095), (89.9999, -179.9999)]


@pytest.fixture(scope="module")
def records(sodium):
    """Records of PLACES, then one for each reason a record has no cell."""
    made = ovrin.generate_many(PLACES, bits=64)
    key = made[0].public_key
    # A cell inside the search's range that no coordinate gives: the pole's row has fewer cells.
    polar = sodium.add(key, sodium.location_point(cell_bytes_of(100188, 200376)))
    return made + [
        ovrin.Address(key, made[1].public_key, "1|2"),  # a difference that is no cell at all
        ovrin.Address(key, polar, "1|2"),
        ovrin.Address(bytes(32), made[0].location_commitment, "1|2"),  # not a point
        ovrin.Address(key, b"\xff" * 32, "1|2"),
    ]


@pytest.fixture(scope="module")
def expected(records):
    return tools_locations(records)


def tools_locations(records):
    """What ovrin-tool locate says of each record, as Location.to_dict() says it."""
    answers = tool_lines("locate", "--jobs", "2",
                         stdin="".join(r.to_json() + "\n" for r in records))
    assert [a.pop("publicKey") for a in answers] == [r.public_key.hex() for r in records]
    for answer in answers:
        if answer["cell"] is not None:
            answer["cell"] = tuple(answer["cell"])
    return answers


def test_locate_finds_what_the_tool_finds(records, expected, sodium):
    located = [ovrin.locate(r) for r in records]
    assert [location.to_dict() for location in located] == expected
    for (lat, lon), address, location in zip(PLACES, records, located):
        assert location and location.reason is None
        assert location.cell == ovrin.cell(lat, lon)
        assert sodium.commits_to(address.public_key, address.location_commitment,
                                 cell_bytes_of(*location.cell))
        assert ovrin.cell(location.lat, location.lon) == location.cell  # the middle lies inside
    reasons = [location.reason for location in located[len(PLACES):]]
    assert all(not location and location.cell is location.lat is location.lon is None
               for location in located[len(PLACES):])
    assert reasons[0].startswith("commits to no cell")
    assert reasons[1].startswith("commits to [100188,200376], the cell of no ")
    assert reasons[2].startswith("public key: ") and reasons[3].startswith("location commitment: ")


@pytest.mark.parametrize("jobs", [1, 3])
def test_locate_many_keeps_the_order(records, expected, jobs):
    order = list(range(len(records)))[::-1] + [0, len(records) - 1]
    located = ovrin.locate_many([records[i] for i in order], jobs=jobs)
    assert [location.to_dict() for location in located] == [expected[i] for i in order]


@pytest.mark.parametrize("empty", [[], (), iter([])])
def test_no_addresses_no_locations(empty):
    assert ovrin.locate_many(empty) == []


def test_the_location_as_a_value(records):
    location, same, nowhere = ovrin.locate(records[0]), ovrin.locate(records[0]), ovrin.locate(
        records[-1])
    assert location == same and hash(location) == hash(same) and location != nowhere
    assert location != location.to_dict() and len({location, same, nowhere}) == 2
    assert repr(location) == (f"<ovrin.Location cell={location.cell!r} lat={location.lat!r} "
                              f"lon={location.lon!r}>")
    assert repr(nowhere) == f"<ovrin.Location cell=None reason={nowhere.reason!r}>"
    assert copy.copy(location) is location and copy.deepcopy([location]) == [location]
    for field in ["cell", "lat", "lon", "reason"]:
        with pytest.raises(AttributeError):
            setattr(location, field, None)
    with pytest.raises(TypeError):
        ovrin.Location()
    blank = ovrin.Location.__new__(ovrin.Location)
    for use in [lambda: blank.cell, lambda: repr(blank), lambda: bool(blank),
                lambda: blank == location]:
        with pytest.raises(TypeError, match="never initialised"):
            use()


def test_what_is_no_address_is_refused(records):
    blank = ovrin.Address.__new__(ovrin.Address)
    for given in [records[0].to_json(), records[0].to_dict(), None, blank]:
        with pytest.raises(TypeError, match="ovrin.Address"):
            ovrin.locate(given)
    for given, message in [
            (5, "addresses must be an iterable of ovrin.Address, not int"),
            ([records[0], "x"], "addresses[1]: expected an ovrin.Address, not str"),
            ([records[0], blank], "addresses[1]: this ovrin.Address was never initialised")]:
        with pytest.raises(TypeError) as error:
            ovrin.locate_many(given)
        assert str(error.value) == message

    def failing():
        yield records[0]
        raise LookupError("from the input")

    with pytest.raises(LookupError, match="from the input"):
        ovrin.locate_many(failing())
    for jobs, message in [(0, "jobs: 0 is outside [1, 1024]"),
                          (1025, "jobs: 1025 is outside [1, 1024]")]:
        with pytest.raises(ovrin.Error) as error:
            ovrin.locate_many(records, jobs=jobs)
        assert str(error.value) == message


def test_the_interpreter_runs_other_threads_meanwhile(records):
    assert ticks_while(lambda: [ovrin.locate(records[0]) for _ in range(2)]) > 5
    assert ticks_while(lambda: ovrin.locate_many(records[:2], jobs=1)) > 5


def test_several_python_threads_share_the_table_as_it_is_built(records, expected):
    """In a fresh interpreter, six threads ask at once, so that the table is built while
    others wait for it."""
    script = (
        "import json, sys, threading, ovrin\n"
        "records = [ovrin.Address.from_json(line) for line in sys.stdin]\n"
        "results = [None] * 6\n"
        "start = threading.Barrier(6)\n"
        "def work(t):\n"
        "    start.wait()\n"
        "    if t % 2:\n"
        "        results[t] = [ovrin.locate(r).to_dict() for r in records]\n"
        "    else:\n"
        "        results[t] = [l.to_dict() for l in ovrin.locate_many(records, jobs=2)]\n"
        "threads = [threading.Thread(target=work, args=(t,)) for t in range(6)]\n"
        "for thread in threads: thread.start()\n"
        "for thread in threads: thread.join()\n"
        "print(json.dumps(results))\n")
    ran = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         timeout=300, input="".join(r.to_json() + "\n" for r in records[:2]))
    assert ran.returncode == 0, ran.stderr
    for result in json.loads(ran.stdout):
        assert [dict(d, cell=tuple(d["cell"])) for d in result] == expected[:2]


def test_ctrl_c_stops_a_batch():
    setup = "address = ovrin.generate(1.0, 2.0, bits=64)"
    batch = "ovrin.locate_many([address] * 1_000_000, jobs=2)"
    assert interrupted_exit(setup, batch) == (3, "interrupted\n")

