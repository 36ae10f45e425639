"""The location box proofs of version 2, the default: records and bound openings go both ways
between the module and the built ovrin-tool, every verifier states the context it accepts, and
an opening checks against its own record and the verifier's nonce only."""
import json

import pytest

import ovrin
from conftest import run_tool, tool_lines

PARIS = (48.8584, 2.2945)
PARIS_BOX = (48.81, 48.91, 2.22, 2.47)


@pytest.fixture(scope="module")
def paris():
    return ovrin.prove_box(*PARIS, PARIS_BOX, context=b"venue")


def test_a_record_is_576_bytes_of_proof_and_verifies_in_the_tool(paris, tmp_path):
    record, secret = paris
    fields = json.loads(record.to_json())
    assert record.version == fields["version"] == 2
    assert len(bytes.fromhex(fields["proof"])) == 576
    opening = secret.opening(nonce=b"\x01\x02")
    assert json.loads(opening)["nonce"] == "0102"
    (tmp_path / "o").write_text(opening + "\n")
    [verdict] = tool_lines("verify", "--context", "venue", "--opening", tmp_path / "o",
                           "--nonce", "0102", stdin=record.to_json() + "\n")
    assert verdict == {"publicKey": record.public_key.hex(), "context": b"venue".hex(),
                       "valid": True, "box": [48810000, 48910000, 2220000, 2470000],
                       "lat": 48858400, "lon": 2294500}
    assert ovrin.check_opening(record, opening, "venue", nonce=b"\x01\x02") == PARIS


@pytest.mark.parametrize("policy, valid", [
    ({}, False), ({"context": "venue"}, True), ({"context": b"venue"}, True),
    ({"context": ""}, False), ({"context": "other"}, False), ({"any_context": True}, True),
])
def test_every_verifier_states_the_context(paris, policy, valid):
    record, _ = paris
    [verdict] = ovrin.verify_boxes([record], **policy)
    assert verdict["valid"] is valid and verdict["context"] == b"venue".hex()
    if valid:
        assert ovrin.verify_box(record.to_json(), **policy) == record
    else:
        assert verdict["reason"] == "Context"
        with pytest.raises(ovrin.BoxError, match="^Context: "):
            ovrin.verify_box(record, **policy)


def test_an_opening_opens_its_own_record_for_its_own_nonce(paris, tmp_path):
    record, secret = paris
    other, other_secret = ovrin.prove_box(*PARIS, PARIS_BOX, context=b"venue", key=secret)
    old, old_secret = ovrin.prove_box(*PARIS, PARIS_BOX, context=b"venue", format=1)
    opening = secret.opening(b"n1")
    cases = [
        (record, opening, b"n2", "OpenNonce"),
        (record, opening, b"", "OpenNonce"),
        # The same key and place, and another record: its opening does not open this one.
        (record, other_secret.opening(b"n1"), b"n1", "OpenRecord"),
        (record, json.dumps(dict(json.loads(opening), lat=48858401), separators=(",", ":")),
         b"n1", "OpenSignature"),
        (record, old_secret.opening(), b"n1", "Version"),
        (old, opening, b"n1", "Version"),
    ]
    for checked, given, nonce, reason in cases:
        with pytest.raises(ovrin.BoxError) as error:
            ovrin.check_opening(checked, given, "venue", nonce=nonce)
        assert error.value.reason == reason
    with pytest.raises(ovrin.BoxError, match="OpenNonce"):
        secret.opening(b"x" * 65)
    # The tool's secret file opens here, and the module's in the tool.
    path = tmp_path / "module.secret"
    secret.save(path)
    line = run_tool("open", "--secret", path, "--nonce", "6e31").stdout
    assert ovrin.check_opening(record, line, "venue", nonce="n1") == PARIS
    made = run_tool("prove", "--lat", "48.8584", "--lon", "2.2945", "--bbox",
                    "2.22,48.81,2.47,48.91", "--secret-out", tmp_path / "tool.secret")
    loaded = ovrin.BoxSecret.load(tmp_path / "tool.secret")
    assert ovrin.check_opening(made.stdout, loaded.opening(b"z"), nonce=b"z") == PARIS


def test_the_batches_of_both_versions(paris, tmp_path):
    record, _ = paris
    made = ovrin.prove_boxes([PARIS, (48.9, 2.4)], PARIS_BOX, context="venue",
                             secrets=tmp_path / "s", jobs=2)
    assert [r.version for r in made] == [2, 2]
    old = ovrin.prove_boxes([PARIS], PARIS_BOX, context="venue", secrets=tmp_path / "t",
                            format=1)
    lines = [r.to_json() for r in made + old] + [record.to_json(), "{}"]
    tool = tool_lines("verify", "--context", "venue", stdin="".join(x + "\n" for x in lines))
    assert ovrin.verify_boxes(lines, "venue", jobs=2) == tool
    assert [v["valid"] for v in tool] == [True, True, True, True, False]
    for secret, r in zip(ovrin.BoxSecret.load_all(tmp_path / "s"), made):
        assert ovrin.check_opening(r, secret.opening(b"q"), "venue", nonce=b"q")
    with pytest.raises(ovrin.Error, match="format: 3 is neither 1 nor 2"):
        ovrin.prove_boxes([PARIS], PARIS_BOX, secrets=tmp_path / "u", format=3)
