"""The module answers as the built ovrin-tool does on the same inputs: the cell and its byte
forms, check, the JSON record both ways, and the refusal of a coordinate out of range."""
import json

import pytest

import ovrin
from conftest import DEMO, DEMO_CELL, DEMO_LOCATION_POINT, run_tool, tool_lines

# Coordinates at the grid's edges and where a cell index gains a digit (the byte forms grow).
COORDINATES = [
    DEMO,
    (0.0, 0.0),
    (-0.0, -0.0),
    (90.0, 180.0),
    (-90.0, -180.0),
    (90.0, -180.0),
    (0.0, 180.0),
    (0.0, -180.0),
    (89.99999, 179.99999),
    (48.8584, 2.2945),
    (-33.8568, 151.2153),
    (40.6892, -74.0445),
    (0.0085, -0.0085),  # index 9 and -9
    (0.0095, -0.0095),  # index 11 and -11
    (1e-9, -1e-9),
]
PRECISIONS = [100.0, 1.0, 1000.0, 12345.6, 1e-6, 1e6]


@pytest.mark.parametrize("lat,lon", COORDINATES)
@pytest.mark.parametrize("precision", PRECISIONS)
def test_cell_and_its_byte_forms(lat, lon, precision, sodium):
    [shown] = tool_lines("cell", "--lat", repr(lat), "--lon", repr(lon),
                         "--precision", repr(precision))
    cell_bytes = ovrin.cell_bytes(lat, lon, precision=precision)
    assert ovrin.cell(lat, lon, precision=precision) == tuple(shown["cell"])
    assert cell_bytes == shown["bytes"].encode()
    assert ovrin.cell_text(lat, lon, precision=precision) == shown["text"]
    assert sodium.location_point(cell_bytes).hex() == shown["locationPoint"]


def test_the_demonstration_cell(sodium):
    assert ovrin.cell(*DEMO) == DEMO_CELL
    assert ovrin.cell_bytes(*DEMO) == b"[42101,-107703]"
    assert ovrin.cell_text(*DEMO) == "[42101 -107703]"
    assert sodium.location_point(ovrin.cell_bytes(*DEMO)).hex() == DEMO_LOCATION_POINT


def test_check_answers_as_the_tool_and_libsodium(sodium):
    made_here = ovrin.generate_many([DEMO, (48.8584, 2.2945), (-90.0, 180.0)], bits=64)
    made_by_tool = [ovrin.Address.from_json(line) for line in run_tool(
        "generate", "--input", "-", "--bits", "64",
        stdin="37.8199,-122.4783\n48.8594,2.2945\n").stdout.splitlines()]
    records = made_here + made_by_tool
    lines = "".join(address.to_json() + "\n" for address in records)
    # Each record's own cell, the next cell north of the tower, and places far away.
    for lat, lon in [DEMO, (48.8584, 2.2945), (48.8594, 2.2945), (-90.0, 180.0), (-90.0, -180.0)]:
        answers = tool_lines("check", "--lat", repr(lat), "--lon", repr(lon), stdin=lines)
        assert [a["publicKey"] for a in answers] == [r.public_key.hex() for r in records]
        cell_bytes = ovrin.cell_bytes(lat, lon)
        for address, answer in zip(records, answers):
            expected = sodium.commits_to(address.public_key, address.location_commitment,
                                         cell_bytes)
            result = ovrin.check(address, lat, lon)
            assert bool(result) == result.match == answer["match"] == expected
            assert result.reason == answer.get("reason")
            # The tool rounds the distance to the centimetre.
            assert (result.distance is None) == ("distance" not in answer)
            if result.distance is not None:
                assert round(result.distance, 2) == answer["distance"]
    assert [bool(ovrin.check(r, *DEMO)) for r in records] == [True, False, False, True, False]
    # The next cell north of the tower is within 200 m of it, for both.
    near = tool_lines("check", "--lat", "48.8584", "--lon", "2.2945", "--within", "200",
                      stdin=made_by_tool[1].to_json() + "\n")
    assert near[0]["match"] is True
    distance = ovrin.check(made_by_tool[1], 48.8584, 2.2945).distance
    assert 0 < distance < 200
    assert ovrin.check(made_by_tool[1], 48.8584, 2.2945, within=distance)
    assert not ovrin.check(made_by_tool[1], 48.8584, 2.2945, within=distance * 0.99)


def test_json_records_go_both_ways():
    lines = run_tool("generate", "--input", "-", "--bits", "64",
                     stdin="37.8199,-122.4783\n-33.8568 151.2153\n").stdout.splitlines()
    assert len(lines) == 2
    for line in lines:
        address = ovrin.Address.from_json(line)
        assert address.to_json() == line
        assert address.to_dict() == json.loads(line)
        assert ovrin.Address.from_json(line + "\n") == address

    made_here = ovrin.generate(-33.8568, 151.2153, bits=64)
    answers = tool_lines("check", "--lat", "-33.8568", "--lon", "151.2153",
                         stdin=made_here.to_json() + "\n")
    assert answers == [{"publicKey": made_here.public_key.hex(), "match": True}]


@pytest.mark.parametrize("lat,lon", [(91, 0), (-90.00001, 0), (0, 180.5), (0, -1e3)])
def test_a_coordinate_out_of_range_is_refused_with_the_tools_words(lat, lon):
    refused = run_tool("cell", "--lat", repr(lat), "--lon", repr(lon), check=False)
    assert refused.returncode == 2
    # "ovrin-tool: --lat: 91 is outside [-90, 90]" names the option where the module names the
    # half of the coordinate.
    option, reason = refused.stderr.removeprefix("ovrin-tool: ").rstrip("\n").split(": ", 1)
    half = {"--lat": "latitude", "--lon": "longitude"}[option]
    for call in (ovrin.cell, ovrin.cell_bytes, ovrin.cell_text, ovrin.generate):
        with pytest.raises(ovrin.Error) as error:
            call(lat, lon)
        assert str(error.value) == f"{half}: {reason}"
