"""The location box proofs of version 1 (format=1, --format 1): the known-answer vectors verify and open; records, openings and secret
files go both ways between the module and the built ovrin-tool; positions and edges are read as
the decimals Python prints (checked with the decimal module); a tampered record is refused with
the tool's reason; bad input raises; the secret stays out of Python; threads."""
import copy
import hashlib
import json
import os
import pickle
import re
import stat
import threading
from decimal import ROUND_HALF_UP, Decimal

import numpy as np
import pytest

import ovrin
from conftest import kat_vectors, run_tool, ticks_while, tool_lines

PARIS = (48.8584, 2.2945)
PARIS_BOX = (48.81, 48.91, 2.22, 2.47)
PARIS_RANGES = ("--lat-range", "48.81,48.91", "--lon-range", "2.22,2.47")
EARTH = (-90, 90, -180, 180)
KATS = kat_vectors()


def micro(value):
    """The micro-degrees of a number, from the digits Python prints for it, rounded half away
    from zero: the reading the module promises, computed with the decimal module."""
    return int((Decimal(repr(float(value))) * 10**6).to_integral_value(ROUND_HALF_UP))


def fixed(value):
    """The digits Python prints for a float, without an exponent: what the tool reads."""
    return format(Decimal(repr(float(value))), "f")


def tool_verdicts(*lines, args=()):
    return tool_lines("verify", *args, stdin="".join(line + "\n" for line in lines))


def prove_box(*args, **kwargs):
    """ovrin.prove_box of version 1."""
    return ovrin.prove_box(*args, format=1, **kwargs)


def prove_boxes(*args, **kwargs):
    return ovrin.prove_boxes(*args, format=1, **kwargs)


def tool_prove(tmp_path, lat, lon, *args, name="tool.secret"):
    """A record of version 1 made by ovrin-tool prove, and the path of its secret file."""
    secret = tmp_path / name
    made = run_tool("prove", "--lat", fixed(lat), "--lon", fixed(lon), *args, "--secret-out",
                    secret, "--format", "1")
    assert made.returncode == 0, made.stderr
    return made.stdout.rstrip("\n"), secret


@pytest.fixture(scope="module")
def paris():
    return prove_box(*PARIS, PARIS_BOX, context=b"nonce-7f3a")


@pytest.mark.parametrize("kat", KATS, ids=[k["kat"] for k in KATS])
def test_the_known_answer_vectors_verify_and_open(kat):
    line, context = kat["line"], bytes.fromhex(kat["context"])
    record = ovrin.verify_box(line, context)
    assert record.to_json() == line
    assert hashlib.sha512(line.encode()).hexdigest() == kat["recordSha512"]
    assert record.public_key.hex() == kat["record"]["publicKey"] and record.context == context
    edges = [kat["record"][k] for k in ("latMin", "latMax", "lonMin", "lonMax")]
    assert [micro(edge) for edge in record.box] == edges
    opened = ovrin.check_opening(record, kat["openingLine"], context)
    assert [micro(value) for value in opened] == [kat["lat"], kat["lon"]]
    assert opened == (kat["lat"] / 1e6, kat["lon"] / 1e6)
    with pytest.raises(ovrin.BoxError) as error:
        ovrin.verify_box(line, context + b"!")
    assert error.value.reason == "Context"


def test_a_kat_secret_written_by_hand_loads(tmp_path):
    """A secret line as the manual page describes it, from a vector's key and opening."""
    kat = KATS[0]
    path = tmp_path / "kat.secret"
    path.write_text('{"version":1,"kind":"box-secret","publicKey":"' + kat["record"]["publicKey"]
                    + '","secretKey":"' + kat["secretKey"] + '","opening":' + kat["openingLine"]
                    + "}\n")
    secret = ovrin.BoxSecret.load(path)
    assert secret.public_key.hex() == kat["record"]["publicKey"]
    assert secret.opening() == kat["openingLine"]
    record, again = prove_box(37.8, -122.4, EARTH, key=secret)
    assert record.public_key == again.public_key == secret.public_key
    assert ovrin.check_opening(kat["line"], secret.opening(), any_context=True) == (
        37.8199, -122.4783)


def test_a_record_made_here_verifies_and_opens_in_the_tool(paris, tmp_path):
    record, secret = paris
    line = record.to_json()
    valid = {"publicKey": record.public_key.hex(), "context": b"nonce-7f3a".hex(), "valid": True,
             "box": [48810000, 48910000, 2220000, 2470000]}
    assert tool_verdicts(line, args=("--context", "nonce-7f3a")) == [valid]
    opening = tmp_path / "paris.opening"
    opening.write_text(secret.opening() + "\n")
    assert tool_verdicts(line, args=("--any-context", "--opening", opening)) == [
        dict(valid, lat=48858400, lon=2294500)]
    assert ovrin.verify_box(line, "nonce-7f3a") == record


def test_a_record_made_by_the_tool_verifies_and_opens_here(tmp_path):
    line, secret_file = tool_prove(tmp_path, *PARIS, *PARIS_RANGES, "--context-hex", "00ff")
    record = ovrin.verify_box(line, b"\x00\xff")
    assert record.box == PARIS_BOX and record.context == b"\x00\xff"
    opening = run_tool("open", "--secret", secret_file).stdout
    assert ovrin.check_opening(line, opening, b"\x00\xff") == PARIS
    secret = ovrin.BoxSecret.load(secret_file)
    assert secret.public_key == record.public_key and secret.opening() + "\n" == opening


def test_secret_files_go_both_ways(paris, tmp_path):
    record, secret = paris
    path = tmp_path / "module.secret"
    secret.save(path)
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
    text = path.read_text()
    assert re.fullmatch(r'\{"version":1,"kind":"box-secret","publicKey":"[0-9a-f]{64}",'
                        r'"secretKey":"[0-9a-f]{64}","opening":\{[^{}]*\}\}\n', text), text
    assert run_tool("open", "--secret", path).stdout == secret.opening() + "\n"
    # The tool proves under the module's key, and the module under the tool's.
    linked, _ = tool_prove(tmp_path, 48.85, 2.3, *PARIS_RANGES, "--key", path)
    assert ovrin.verify_box(linked).public_key == record.public_key
    _, tools = tool_prove(tmp_path, 10, 20, "--bbox", "-180,-90,180,90", name="tool2.secret")
    again, _ = prove_box(1, 2, EARTH, key=ovrin.BoxSecret.load(tools))
    assert again.public_key == ovrin.BoxSecret.load(tools).public_key


def test_a_secret_file_of_many_records(tmp_path):
    positions = [(48.85, 2.3), (48.9, 2.25), (48.81, 2.47)]
    (tmp_path / "positions").write_text("".join(f"{lat},{lon}\n" for lat, lon in positions))
    made = run_tool("prove", "--input", tmp_path / "positions", *PARIS_RANGES, "--jobs", "2", "--format", "1",
                    "--secret-out", tmp_path / "many.secret")
    records = made.stdout.splitlines()
    with pytest.raises(ovrin.Error) as error:
        ovrin.BoxSecret.load(tmp_path / "many.secret")
    assert str(error.value) == (f"{tmp_path / 'many.secret'} holds 3 secret lines; "
                                "BoxSecret.load_all() reads them all")
    secrets = ovrin.BoxSecret.load_all(tmp_path / "many.secret")
    assert [ovrin.check_opening(r, s.opening()) for r, s in zip(records, secrets)] == positions
    with pytest.raises(ovrin.BoxError, match="OpenNonce"):
        secrets[0].opening(b"a nonce")  # version 1 openings answer none
    assert len({s.public_key for s in secrets}) == 3  # a fresh key each


# Positions near the edges of micro-degrees: ties, digits past the sixth, and values whose binary
# fraction lies on the other side of a tie than their digits.
POSITIONS = [PARIS, (5e-7, -5e-7), (4.9999999e-7, -1.5e-6), (1.0000005, -1.0000015),
             (0.1 + 0.2, 179.9999995), (89.9999995, -179.9999995), (-0.0, 0.0),
             (12.3456785, -98.7654325), (90, -180), (-90.0, 180.0)]


@pytest.mark.parametrize("lat,lon", POSITIONS)
def test_positions_round_as_the_tool_rounds_their_digits(lat, lon, tmp_path):
    record, secret = prove_box(lat, lon, EARTH)
    opening = json.loads(secret.opening())
    assert (opening["lat"], opening["lon"]) == (micro(lat), micro(lon))
    line, secret_file = tool_prove(tmp_path, lat, lon, "--bbox", "-180,-90,180,90")
    tools = json.loads(run_tool("open", "--secret", secret_file).stdout)
    assert (tools["lat"], tools["lon"]) == (micro(lat), micro(lon))
    assert ovrin.check_opening(record, secret.opening()) == (micro(lat) / 1e6, micro(lon) / 1e6)


# Edges with at most six decimals as Python prints them, as floats, ints and NumPy scalars.
BOXES = [PARIS_BOX, EARTH, (-0.000001, 0.0, 179.999999, 180.0), (37.7, 37.9, -122.6, -122.3),
         (np.float64(1.5), np.int32(2), 3, 4.000001)]


@pytest.mark.parametrize("box", BOXES)
def test_edges_are_taken_exactly(box, tmp_path):
    lat_min, lat_max, lon_min, lon_max = box
    record, _ = prove_box(lat_min, lon_max, box)
    fields = json.loads(record.to_json())
    assert [fields[k] for k in ("latMin", "latMax", "lonMin", "lonMax")] == [micro(e) for e in box]
    assert record.box == tuple(float(e) for e in box)
    geojson, _ = prove_box(lat_max, lon_min, bbox=np.array([lon_min, lat_min, lon_max,
                                                                  lat_max]))
    assert geojson.box == record.box
    line, _ = tool_prove(tmp_path, lat_min, lon_max,
                         "--lat-range", f"{fixed(lat_min)},{fixed(lat_max)}",
                         "--lon-range", f"{fixed(lon_min)},{fixed(lon_max)}")
    tools = json.loads(line)
    assert [tools[k] for k in ("latMin", "latMax", "lonMin", "lonMax")] == [micro(e) for e in box]


def tampered(line, pattern, replacement):
    changed = re.sub(pattern, replacement, line, count=1)
    assert changed != line
    return changed


# What is changed in a record, and the reason both verifiers give.
TAMPERED = [
    (r'"latMin":48810000', '"latMin":48810001', "Sum"),
    (r'"latCommitment":"[0-9a-f]+"', lambda m: m.group(0).replace('"latC', '"lonC'), "Format"),
    (r'"version":1', '"version":3', "Version"),
    (r'"version":1', '"version":2', "Length"),  # read by version 2's rules
    (r'"kind":"box"', '"kind":"boxes"', "Version"),
    (r'\}$', "} ", "Format"),
    (r'"publicKey":"[0-9a-f]+"', lambda m: m.group(0).upper(), "Format"),
    (r'"latMin":48810000,"latMax":48910000', '"latMin":48910000,"latMax":48810000', "Region"),
    (r'"latMax":48910000', '"latMax":90000001', "Region"),
    (r'"proof":"([0-9a-f]*)[0-9a-f]{256}"', r'"proof":"\1"', "Length"),
    (r'"proof":"[0-9a-f]{64}', '"proof":"' + "f" * 64, "Scalar"),
    (r'"publicKey":"[0-9a-f]+"', '"publicKey":"' + "00" * 32 + '"', "Point"),
    (r'"proof":"..', '"proof":"ff', "Challenge"),
    (r'"context":"[0-9a-f]*"', '"context":"00"', "Challenge"),
]


def test_a_tampered_record_is_refused_with_the_tools_reason(paris):
    line = paris[0].to_json()
    # The two commitments swapped: both still points, their sum no longer the box's.
    fields = json.loads(line)
    fields["latCommitment"], fields["lonCommitment"] = fields["lonCommitment"], fields[
        "latCommitment"]
    cases = [(tampered(line, p, r), reason) for p, r, reason in TAMPERED]
    cases.append((json.dumps(fields, separators=(",", ":")), "Sum"))
    verdicts = tool_verdicts(*(changed for changed, _ in cases), args=("--any-context",))
    for (changed, reason), verdict in zip(cases, verdicts):
        assert verdict["reason"] == reason, changed
        with pytest.raises(ovrin.BoxError) as error:
            ovrin.verify_box(changed, any_context=True)
        assert (error.value.reason, verdict["valid"]) == (reason, False)
        assert str(error.value).startswith(reason + ": ")
        assert isinstance(error.value, ovrin.Error) and isinstance(error.value, ValueError)


def test_an_opening_that_does_not_open_is_refused_with_the_tools_reason(paris, tmp_path):
    record, secret = paris
    other = prove_box(*PARIS, PARIS_BOX)[1].opening()
    mine = json.loads(secret.opening())
    cases = [
        (other, "OpenMismatch"),
        (json.dumps(dict(mine, lat=mine["lat"] + 1), separators=(",", ":")), "OpenMismatch"),
        (json.dumps(dict(mine, lat=90000001), separators=(",", ":")), "OpenRange"),
        (json.dumps(dict(mine, latBlinding="ff" * 32), separators=(",", ":")), "Scalar"),
    ]
    for opening, reason in cases:
        (tmp_path / "opening").write_text(opening + "\n")
        [verdict] = tool_verdicts(record.to_json(), args=("--context", "nonce-7f3a", "--opening",
                                                          tmp_path / "opening"))
        assert verdict["reason"] == reason
        with pytest.raises(ovrin.BoxError) as error:
            ovrin.check_opening(record, opening, "nonce-7f3a")
        assert error.value.reason == reason
    for opening in ["", "{}", secret.opening() + " ", secret.opening().replace(":1,", ":01,")]:
        with pytest.raises(ovrin.BoxError) as error:
            ovrin.check_opening(record, opening, any_context=True)
        assert error.value.reason == "Format"
        assert str(error.value).startswith("opening: Format: ")
    with pytest.raises(ovrin.BoxError) as error:
        ovrin.check_opening(tampered(record.to_json(), r'"latMin":48810000', '"latMin":48810001'),
                            secret.opening(), any_context=True)
    assert error.value.reason == "Sum"  # the record is verified first


def test_the_error_keeps_its_reason_through_pickling(paris):
    with pytest.raises(ovrin.BoxError) as error:
        ovrin.verify_box(paris[0], b"another")
    again = pickle.loads(pickle.dumps(error.value))
    assert type(again) is ovrin.BoxError and again.reason == "Context"
    assert str(again) == str(error.value) == "Context: the record is bound to another context"


PROVE_REFUSED = [
    ({"lat": float("nan")}, ovrin.Error, "lat: the value is not finite"),
    ({"lat": 91}, ovrin.Error, "lat: the value is outside [-90, 90]"),
    ({"lat": 90.0000004}, ovrin.Error, "lat: the value is outside [-90, 90]"),
    ({"lon": -float("inf")}, ovrin.Error, "lon: the value is not finite"),
    ({"lon": 180.5}, ovrin.Error, "lon: the value is outside [-180, 180]"),
    ({"lat": "48.8584"}, TypeError, "lat must be a real number, not str"),
    ({"lon": None}, TypeError, "lon must be a real number, not NoneType"),
    ({"box": (1, 2, 3)}, ovrin.Error,
     "box: expected 4 values (lat_min, lat_max, lon_min, lon_max), got 3"),
    ({"box": "1234"}, TypeError, "box must be (lat_min, lat_max, lon_min, lon_max), not str"),
    ({"box": 5}, TypeError, "box must be (lat_min, lat_max, lon_min, lon_max), not int"),
    ({"box": (48, 49, "2", 3)}, TypeError, "box: lon_min must be a real number, not str"),
    ({"box": (48.8100001, 48.91, 2.22, 2.47)}, ovrin.Error,
     "box: lat_min: 48.8100001 has more than six decimals"),
    ({"box": (48.81, 48.91, 0.1 + 0.2, 2.47)}, ovrin.Error,
     "box: lon_min: 0.30000000000000004 has more than six decimals"),
    ({"box": (np.float32(48.81), 48.91, 2.22, 2.47)}, ovrin.Error,
     "box: lat_min: 48.810001373291016 has more than six decimals"),
    ({"box": (48.81, float("nan"), 2.22, 2.47)}, ovrin.Error, "box: lat_max: nan is not finite"),
    ({"box": (-91, 48.91, 2.22, 2.47)}, ovrin.Error, "box: lat_min: -91.0 is outside [-90, 90]"),
    ({"box": (48.81, 48.91, 2.22, 10**400)}, ovrin.Error,
     "box: lon_max: int too large to convert to float"),
    ({"box": None, "bbox": (2.22, 48.81, 2.47)}, ovrin.Error,
     "bbox: expected 4 values (west, south, east, north), got 3"),
    ({"box": None, "bbox": (2.22, 48.81, 180.5, 48.91)}, ovrin.Error,
     "bbox: east: 180.5 is outside [-180, 180]"),
    ({"bbox": EARTH}, TypeError, "prove_box() takes box or bbox, not both"),
    ({"box": None}, TypeError, "prove_box() needs the box: box=(lat_min, lat_max, lon_min, "
                               "lon_max) or bbox=(west, south, east, north)"),
    ({"box": (48.91, 48.81, 2.22, 2.47)}, ovrin.BoxError, "ProveRegion: the box is not valid"),
    ({"box": (48.81, 48.81, 2.22, 2.47)}, ovrin.BoxError, "ProveRegion: the box is not valid"),
    ({"box": None, "bbox": (2.47, 48.81, 2.22, 48.91)}, ovrin.BoxError,
     "ProveRegion: the box is not valid"),
    ({"lat": 48.8}, ovrin.BoxError, "ProveOutside: the position lies outside the box"),
    ({"lon": 2.4700005}, ovrin.BoxError, "ProveOutside: the position lies outside the box"),
    ({"context": b"x" * 1025}, ovrin.BoxError,
     "ProveContext: the context is longer than 1024 bytes"),
    ({"context": 5}, TypeError, "context must be str or bytes, not int"),
    ({"context": "\udc80"}, UnicodeEncodeError, "surrogates not allowed"),
    ({"key": b"\x01" * 32}, TypeError, "key must be an ovrin.BoxSecret or None, not bytes"),
    ({"key": ovrin.BoxSecret.__new__(ovrin.BoxSecret)}, TypeError,
     "this ovrin.BoxSecret was never initialised"),
]


@pytest.mark.parametrize("changes,error,message", PROVE_REFUSED)
def test_bad_input_to_prove_raises(changes, error, message):
    arguments = {"lat": PARIS[0], "lon": PARIS[1], "box": PARIS_BOX, **changes}
    with pytest.raises(error) as raised:
        prove_box(**arguments)
    assert message in str(raised.value)
    if error is ovrin.BoxError:
        assert raised.value.reason == message.split(":")[0]
    for position in ("48.8584", "48858400", "2.2945", "2294500"):  # never repeated
        assert position not in str(raised.value)


def test_contexts_up_to_1024_bytes_and_as_text():
    record, _ = prove_box(*PARIS, PARIS_BOX, context=bytearray(b"\x00" * 1024))
    assert ovrin.verify_box(record, memoryview(b"\x00" * 1024)) is record
    text, _ = prove_box(*PARIS, PARIS_BOX, context="café")
    assert text.context == "café".encode() and ovrin.verify_box(text, "café") is text
    [verdict] = tool_verdicts(text.to_json(), args=("--context", "café"))
    assert verdict["valid"]


@pytest.mark.parametrize("given,error,message", [
    (5, TypeError, "record must be an ovrin.BoxRecord, str or bytes, not int"),
    (None, TypeError, "record must be an ovrin.BoxRecord, str or bytes, not NoneType"),
    ("", ovrin.BoxError, "Format: "),
    (b"{}", ovrin.BoxError, "Format: "),
    ('{"version":3,"kind":"box"}', ovrin.BoxError, "Version: "),
    ("\udc80", UnicodeEncodeError, "surrogates not allowed"),
])
def test_what_is_no_record_is_refused(given, error, message, paris):
    for call in (ovrin.verify_box, lambda r: ovrin.check_opening(r, paris[1].opening())):
        with pytest.raises(error) as raised:
            call(given)
        assert message in str(raised.value)
    for read in (ovrin.BoxRecord, ovrin.BoxRecord.from_json):  # which take lines only
        with pytest.raises(error) as raised:
            read(given)
        assert message.replace("an ovrin.BoxRecord, ", "") in str(raised.value)
    with pytest.raises(TypeError, match="context must be str or bytes, not int"):
        ovrin.verify_box(paris[0], 5)


def test_the_record_as_a_value(paris):
    record, _ = paris
    line = record.to_json()
    for given in [line, line + "\n", line + "\r\n", line.encode(), bytearray(line.encode())]:
        assert ovrin.BoxRecord(given) == ovrin.BoxRecord.from_json(given) == record
    assert hash(ovrin.BoxRecord(line)) == hash(record)
    assert record != prove_box(*PARIS, PARIS_BOX, context=b"nonce-7f3a")[0]
    assert record != line
    assert repr(record) == (f"<ovrin.BoxRecord version=1 public_key={record.public_key.hex()} "
                            "box=(48.81, 48.91, 2.22, 2.47) context=b'nonce-7f3a'>")
    long, _ = prove_box(*PARIS, PARIS_BOX, context=b"x" * 33)
    assert repr(long).endswith(" context=<33 bytes>>")
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        again = pickle.loads(pickle.dumps(record, protocol=protocol))
        assert again == record and type(again) is ovrin.BoxRecord
    assert copy.deepcopy(record) == record
    for field in ["public_key", "context", "box"]:
        with pytest.raises(AttributeError):
            setattr(record, field, getattr(record, field))
    with pytest.raises(TypeError):
        class Derived(ovrin.BoxRecord):  # noqa: F841 (final)
            pass
    blank = ovrin.BoxRecord.__new__(ovrin.BoxRecord)
    for use in [lambda: blank.to_json(), lambda: blank.box, lambda: repr(blank),
                lambda: ovrin.verify_box(blank), lambda: blank == record,
                lambda: pickle.dumps(blank)]:
        with pytest.raises(TypeError, match="never initialised"):
            use()


def test_the_secret_stays_out_of_python(paris, tmp_path):
    record, secret = paris
    path = tmp_path / "paris.secret"
    secret.save(path)
    secret_key = json.loads(path.read_text())["secretKey"]
    blindings = json.loads(secret.opening())
    assert repr(secret) == str(secret) == f"<ovrin.BoxSecret public_key={record.public_key.hex()}>"
    seen = [repr(secret), secret.public_key.hex(), repr(dir(secret))]
    seen += [repr(getattr(secret, name, None)) for name in dir(secret)]
    assert not any(secret_key in text for text in seen)
    assert blindings["latBlinding"] in secret.opening()  # what the holder chooses to send
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        with pytest.raises(TypeError, match="is not pickled: its private key stays"):
            pickle.dumps(secret, protocol=protocol)
    assert copy.copy(secret) is secret and copy.deepcopy(secret) is secret
    with pytest.raises(TypeError):
        ovrin.BoxSecret()
    with pytest.raises(AttributeError):
        secret.public_key = b""  # type: ignore[misc]


def test_secret_files_that_cannot_be_read_or_written(paris, tmp_path, monkeypatch):
    _, secret = paris
    monkeypatch.chdir(tmp_path)
    good = secret.opening()
    (tmp_path / "x").write_text("")
    secret.save("kept")
    kept = (tmp_path / "kept").read_text()
    with pytest.raises(ovrin.Error) as error:
        secret.save("kept")
    assert str(error.value) == "kept already exists; a secret file is never replaced"
    assert (tmp_path / "kept").read_text() == kept
    with pytest.raises(ovrin.Error, match="cannot create no/such: No such file or directory"):
        secret.save("no/such")
    assert not (tmp_path / "no").exists()
    for dash in ("-", b"-"):  # never standard output, nor a file of that name by surprise
        with pytest.raises(ovrin.Error, match='"-": give the name of a new file; a secret never'):
            secret.save(dash)
    assert not (tmp_path / "-").exists()
    secret.save("./-")
    assert (tmp_path / "-").read_text() == kept and ovrin.BoxSecret.load(b"-").opening() == good

    (tmp_path / "bad").write_text(kept + "{}\n")
    (tmp_path / "wrong").write_text(re.sub(r'"secretKey":"(..)', lambda m: '"secretKey":"' + (
        "03" if m.group(1) != "03" else "05"), kept))
    for path, message in [
            ("bad", "bad, line 2: not a secret line of version 1"),
            ("wrong", "wrong, line 1: the secret key is not"),
            ("x", "x holds no secret line"),
            ("none", "cannot open none: No such file or directory")]:
        for load in (ovrin.BoxSecret.load, ovrin.BoxSecret.load_all):
            with pytest.raises(ovrin.Error) as error:
                load(path)
            assert str(error.value).startswith(message)
    for path, error in [("a\0b", ValueError), (5, TypeError), (None, TypeError)]:
        with pytest.raises(error):
            secret.save(path)
        with pytest.raises(error):
            ovrin.BoxSecret.load(path)


def test_each_record_has_a_fresh_key_unless_one_is_given(paris):
    records = [prove_box(*PARIS, PARIS_BOX)[0] for _ in range(4)]
    assert len({r.public_key for r in records}) == 4
    _, secret = paris
    linked = [prove_box(lat, lon, EARTH, key=secret) for lat, lon in [(0, 0), (-45, 90)]]
    assert {r.public_key for r, _ in linked} == {secret.public_key}
    assert {s.public_key for _, s in linked} == {secret.public_key}
    assert linked[0][1].opening() != linked[1][1].opening()  # fresh blindings
    assert [v["valid"] for v in tool_verdicts(*(r.to_json() for r, _ in linked))] == [True] * 2


def test_verify_boxes_gives_the_tools_verdicts_in_order(paris):
    line = paris[0].to_json()
    lines = [tampered(line, p, r) for p, r, _ in TAMPERED] + [line, "{}", line.encode()]
    given = [line if isinstance(line, str) else line.decode() for line in lines]
    # The tool's policies: the empty context by default, the one given, or any.
    for policy, args in [({}, ()), ({"context": "nonce-7f3a"}, ("--context", "nonce-7f3a")),
                         ({"context": b"other"}, ("--context", "other")),
                         ({"any_context": True}, ("--any-context",))]:
        expected = tool_verdicts(*given, args=args)
        assert ovrin.verify_boxes(lines, **policy, jobs=3) == expected
        assert ovrin.verify_boxes([paris[0]] * 3, **policy) == [expected[len(TAMPERED)]] * 3
    with pytest.raises(TypeError, match="not both"):
        ovrin.verify_boxes(lines, "nonce-7f3a", any_context=True)
    assert ovrin.verify_boxes([]) == []
    with pytest.raises(TypeError, match=r"records\[1\] must be an ovrin.BoxRecord, str or "):
        ovrin.verify_boxes([line, 5])


def test_prove_boxes_writes_every_secret_before_it_returns(tmp_path):
    rows = [PARIS, (48.9, 2.4), (49.5, 2.3), (float("nan"), 2.3), ("x", 2.3), (48.85,), PARIS]
    made = prove_boxes(rows, PARIS_BOX, context="n", secrets=tmp_path / "s", jobs=2)
    refused = {i: (r.reason, str(r)) for i, r in enumerate(made) if isinstance(r, ovrin.BoxError)}
    assert refused == {2: ("ProveOutside", "ProveOutside: the position lies outside the box"),
                       3: ("ProveCoord", "ProveCoord: lat: the value is not finite"),
                       4: ("ProveCoord", "ProveCoord: lat: not a number"),
                       5: ("ProveCoord", "ProveCoord: not a (lat, lon) pair")}
    records = [r for r in made if isinstance(r, ovrin.BoxRecord)]
    assert stat.S_IMODE(os.stat(tmp_path / "s").st_mode) == 0o600
    secrets = ovrin.BoxSecret.load_all(tmp_path / "s")
    assert [s.public_key for s in secrets] == [r.public_key for r in records]
    assert len({r.public_key for r in records}) == 3
    for record, secret, (lat, lon) in zip(records, secrets, [PARIS, (48.9, 2.4), PARIS]):
        assert ovrin.check_opening(record, secret.opening(), "n") == (lat, lon)
    # The tool opens the file the same way.
    opened = run_tool("open", "--secret", tmp_path / "s", "--record", "2").stdout
    assert json.loads(opened)["lat"] == 48_900_000
    with pytest.raises(ovrin.Error, match="already exists"):
        prove_boxes([PARIS], PARIS_BOX, secrets=tmp_path / "s")
    assert prove_boxes([(0, 0)], PARIS_BOX, secrets=tmp_path / "none") != []
    assert not (tmp_path / "none").exists()  # nothing proved, no file


@pytest.mark.parametrize("kwargs, error, message", [
    ({"box": (48.91, 48.81, 2.22, 2.47)}, ovrin.BoxError, "ProveRegion"),
    ({"box": PARIS_BOX, "context": "x" * 1025}, ovrin.BoxError, "ProveContext"),
    ({"box": PARIS_BOX, "secrets": "-"}, ovrin.Error, "never goes to a stream"),
    ({}, TypeError, "prove_boxes\\(\\) needs the box"),
    ({"box": PARIS_BOX, "jobs": 0}, ovrin.Error, "jobs"),
])
def test_prove_boxes_refuses_a_bad_batch_before_any_row(kwargs, error, message, tmp_path):
    kwargs.setdefault("secrets", tmp_path / "s")
    with pytest.raises(error, match=message):
        prove_boxes([PARIS], **kwargs)
    assert not (tmp_path / "s").exists()


def test_the_interpreter_runs_other_threads_meanwhile(paris):
    record, secret = paris
    opening = secret.opening()
    assert ticks_while(lambda: [prove_box(0, 0, EARTH) for _ in range(20)]) > 5
    context = record.context
    assert ticks_while(lambda: [ovrin.verify_box(record, context) for _ in range(40)]) > 5
    assert ticks_while(
        lambda: [ovrin.check_opening(record, opening, context) for _ in range(40)]) > 5
    assert ticks_while(lambda: ovrin.verify_boxes([record] * 80, context, jobs=1)) > 5


def test_several_python_threads_prove_and_verify_at_once():
    made = [[] for _ in range(6)]
    failures = []

    def work(t):
        try:
            for i in range(4):
                lat, lon = -80.0 + 30 * t + i, -170.0 + 60 * t + i
                record, secret = prove_box(lat, lon, EARTH, context=f"thread {t}")
                made[t].append((record, secret, (lat, lon)))
            for other in made[(t + 1) % len(made)] or made[t]:
                ovrin.verify_box(other[0], any_context=True)
        except Exception as error:  # noqa: BLE001 (reported below)
            failures.append(error)

    threads = [threading.Thread(target=work, args=(t,)) for t in range(len(made))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
    for t, records in enumerate(made):
        for record, secret, position in records:
            assert ovrin.verify_box(record, f"thread {t}") is record
            assert ovrin.check_opening(record, secret.opening(), f"thread {t}") == position
    lines = [record.to_json() for records in made for record, _, _ in records]
    assert all(v["valid"] for v in tool_verdicts(*lines, args=("--any-context",)))
