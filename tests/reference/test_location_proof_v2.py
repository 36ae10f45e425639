"""The plain-Python implementation of box proofs version 2 against independent references (RFC
vectors, the values the format page prints) and the known-answer vectors, and the verifier's
reasons on tampered records and openings."""

import hashlib
import json
import pathlib

import pytest

import location_proof_v2 as v

DATA = pathlib.Path(__file__).resolve().parent.parent / "data"
KATS = [json.loads(line) for line in (DATA / "location-proof-v2-kat.jsonl").read_text().splitlines()]
KAT = {k["kat"]: k for k in KATS}


def text(obj) -> str:
    """A KAT's JSON object written back as its one-line text form."""
    return json.dumps(obj, separators=(",", ":"))


def scalar_of(hexstr: str) -> int:
    return int.from_bytes(bytes.fromhex(hexstr), "little")


# ---------------------------------------------------------------------------------------------
# Building blocks against independent references.


def test_generators_and_parameter_digest():
    prm = v.params()
    # The value base as the page prints it, and h the standard generator.
    assert v.ristretto_encode(prm.g).hex() == (
        "fe0310e05e41eb7d4589cf3ee523148ec2a247a7d2d5b94c4139a06990bd8124")
    assert v.ristretto_encode(prm.h).hex() == (
        "e2f2ae0a6abc4e71a884a961c500515f58e30b6aa582dd8db6a65945e08d2d76")
    encodings = {v.ristretto_encode(p) for p in [prm.g, prm.h] + prm.G + prm.H}
    assert len(encodings) == 130
    assert {k["paramDigest"] for k in KATS} == {prm.digest.hex()}


def _ristretto_sections():
    sections, name = {}, None
    for line in (DATA / "ristretto255-vectors.txt").read_text().splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("["):
            name = line[1:-1]
            sections[name] = []
        else:
            sections[name].append(line)
    return sections


def test_ristretto255_vectors():
    sec = _ristretto_sections()
    acc = v.IDENTITY
    for i, enc in enumerate(sec["multiples"]):
        assert v.ristretto_encode(acc).hex() == enc, i
        pt = v.ristretto_decode(bytes.fromhex(enc))
        assert pt is not None and v.ristretto_equal(pt, acc), i
        high = bytearray.fromhex(enc)
        high[31] |= 0x80
        assert v.ristretto_decode(bytes(high)) is None, i
        acc = v.padd(acc, v.B_RISTRETTO)
    for enc in sec["invalid"]:
        assert v.ristretto_decode(bytes.fromhex(enc)) is None, enc
    for line in sec["map"]:
        src, enc = line.split()
        assert v.ristretto_encode(v.from_hash(bytes.fromhex(src))).hex() == enc, src


def test_the_identity_is_ristretto255s():
    # Every point of the 4-torsion, in extended coordinates with Z = 2, stands for the identity
    # and encodes to 32 zero bytes; the Edwards test (X = 0, Y = Z) takes only the first.
    P, i = v.P, v.SQRT_M1
    coset = [(0, 2, 2, 0), (0, P - 2, 2, 0), (2 * i % P, 0, 2, 0), (P - 2 * i % P, 0, 2, 0)]
    for pt in coset:
        assert v.r_is_identity(pt)
        assert v.ristretto_encode(pt) == bytes(32)
    assert [v._is_identity(pt) for pt in coset] == [True, False, False, False]
    # Adding one of them to a point leaves its encoding alone.
    g = v.params().g
    assert v.ristretto_encode(v.padd(g, coset[2])) == v.ristretto_encode(g)


def test_chacha20_block():
    # RFC 8439 §2.3.2.
    out = v.chacha20_block(bytes(range(32)), 1, bytes.fromhex("000000090000004a00000000"))
    assert out.hex() == (
        "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
        "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e")


def test_ed25519_points():
    # RFC 8032 §7.1 test 1: the public key of a seed, through the usual clamped scalar.
    seed = bytes.fromhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60")
    a = bytearray(hashlib.sha512(seed).digest()[:32])
    a[0] &= 248
    a[31] = (a[31] & 127) | 64
    pk = v.ed_encode(v.smul(int.from_bytes(a, "little"), v.B_ED))
    assert pk.hex() == "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"
    assert v.ed_is_valid_point(pk)
    # PK* is the same group element as sk·B on ristretto255.
    assert v.ed_to_ristretto(pk) == v.ristretto_encode(
        v.smul(int.from_bytes(a, "little"), v.B_RISTRETTO))

    order8 = bytes.fromhex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a")
    mixed = v.ed_encode(v.padd(v.ed_decode(pk), v.ed_decode(order8)))
    refused = {
        "identity": bytes.fromhex("01" + "00" * 31),
        "order 2": bytes.fromhex("ec" + "ff" * 30 + "7f"),
        "order 8": order8,
        "key plus torsion": mixed,
        "y not below p": bytes.fromhex("ee" + "ff" * 30 + "7f"),
        "not on the curve": bytes.fromhex("02" + "00" * 31),
    }
    assert not any(v.ed_is_valid_point(b) for b in refused.values())


# ---------------------------------------------------------------------------------------------
# Known-answer vectors.


def _box(rec):
    return rec["latMin"], rec["latMax"], rec["lonMin"], rec["lonMax"]


@pytest.fixture(scope="module")
def proved():
    """Every vector proved and opened from its inputs."""
    out = {}
    for k in KATS:
        src = v.Drbg(bytes.fromhex(k["drbgSeed"]))
        sk = scalar_of(k["secretKey"])
        rec = k["record"]
        p = v.prove(sk, k["lat"], k["lon"], _box(rec), bytes.fromhex(rec["context"]), src)
        op = v.open_record(sk, p, bytes.fromhex(k["nonce"]), src)
        out[k["kat"]] = (p, op)
    return out


@pytest.mark.parametrize("name", list(KAT))
def test_kat_reproduced_and_verified(proved, name):
    k = KAT[name]
    p, op = proved[name]
    assert p.record.to_text() == text(k["record"])
    assert p.record.to_bytes().hex() == k["recordBytes"]
    assert p.record.digest().hex() == k["recordDigest"]
    assert op.to_text() == text(k["opening"])
    # Both forms read back to the same record, and the opening's byte form to the same opening.
    assert v.record_from_bytes(bytes.fromhex(k["recordBytes"])).to_text() == text(k["record"])
    assert v.opening_from_bytes(op.to_bytes()).to_text() == text(k["opening"])
    nonce = bytes.fromhex(k["nonce"])
    assert v.check_opening(text(k["record"]), text(k["opening"]), nonce) is None
    assert v.verify_bytes(bytes.fromhex(k["recordBytes"]), bytes.fromhex(k["record"]["context"])) \
        is None


def test_prove_again_with_given_blindings():
    # The commitments stay those of the earlier record, the proof is a new one (its scalars hash
    # a different witness), and the earlier opening's blindings open the new record.
    k = KAT["lbp-v2-city"]
    op = k["opening"]
    blindings = (scalar_of(op["latBlinding"]), scalar_of(op["lonBlinding"]))
    sk, rec = scalar_of(k["secretKey"]), k["record"]
    src = v.Drbg(bytes.fromhex(k["drbgSeed"]))
    again = v.prove(sk, k["lat"], k["lon"], _box(rec), bytes.fromhex(rec["context"]), src,
                    blindings=blindings)
    assert (again.record.c_lat.hex(), again.record.c_lon.hex()) == (
        rec["latCommitment"], rec["lonCommitment"])
    assert again.record.proof.hex() != rec["proof"]
    nonce = b"fresh"
    opening = v.open_record(sk, again, nonce, src)
    assert opening.r_lat.hex() == op["latBlinding"] and opening.r_lon.hex() == op["lonBlinding"]
    assert v.check_opening(again.record.to_text(), opening.to_text(), nonce) is None
    # Blindings not below ℓ stand for their remainders: the same record, from the same draw.
    src = v.Drbg(bytes.fromhex(k["drbgSeed"]))
    wrapped = v.prove(sk, k["lat"], k["lon"], _box(rec), bytes.fromhex(rec["context"]), src,
                      blindings=(blindings[0] + v.L, blindings[1]))
    assert wrapped.record.to_text() == again.record.to_text()


@pytest.mark.parametrize("lat, lon, blindings", [
    (-90_000_000, 0, (0, 1)),
    (0, -180_000_000, (1, 0)),
    (-90_000_000, 5, (v.L, 7)),  # ℓ is 0
])
def test_given_blindings_of_an_identity_commitment_end_in_random(lat, lon, blindings):
    # The commitments are the same on every attempt, so all four draws fail.
    src = v.Drbg(bytes(32))
    with pytest.raises(v.ProveError) as err:
        v.prove(1, lat, lon, (-90_000_000, 90_000_000, -180_000_000, 180_000_000), b"", src,
                blindings=blindings)
    assert err.value.reason == "Random"
    assert src.next == 4


def test_meridian_rule_in_the_prover():
    # +180° is −180°: the edge vector's opening says so, and a box that leaves out −180° does
    # not hold a position given as +180°.
    assert KAT["lbp-v2-edge"]["lon"] == 180_000_000
    assert KAT["lbp-v2-edge"]["opening"]["lon"] == -180_000_000
    with pytest.raises(v.ProveError) as err:
        v.prove(1, 0, 180_000_000, (0, 10, 0, 180_000_000), b"", v.Drbg(bytes(32)))
    assert err.value.reason == "ProveOutside"


@pytest.mark.parametrize("reason, sk, lat, lon, box, context, expected_pk", [
    ("ProveCoord", 1, 90_000_001, 0, (0, 1, 0, 1), b"", None),
    ("ProveCoord", 1, 0, 180_000_001, (0, 1, 0, 1), b"", None),
    ("ProveCoord", 1, 0, -180_000_001, (5, 1, 0, 1), b"x" * 2000, None),  # before the rest
    ("ProveRegion", 1, 0, 0, (0, 0, 0, 1), b"", None),
    ("ProveRegion", 1, 0, 0, (0, 1, 0, 180_000_001), b"", None),
    ("ProveRegion", 1, 0, 0, (-90_000_001, 1, 0, 1), b"x" * 2000, None),
    ("ProveContext", 1, 0, 0, (0, 1, 0, 1), b"x" * 1025, None),
    ("ProveKey", 0, 0, 0, (0, 1, 0, 1), b"", None),
    ("ProveKey", v.L, 0, 0, (0, 1, 0, 1), b"", None),
    ("ProveKey", 2, 0, 0, (0, 1, 0, 1), b"", v.ed_encode(v.B_ED)),
    ("ProveOutside", 1, 2, 0, (0, 1, 0, 1), b"", None),
    ("ProveOutside", 1, 0, -180_000_000, (0, 1, -179_999_999, 180_000_000), b"", None),
])
def test_prover_refusals(reason, sk, lat, lon, box, context, expected_pk):
    with pytest.raises(v.ProveError) as err:
        v.prove(sk, lat, lon, box, context, v.Drbg(bytes(32)), expected_public_key=expected_pk)
    assert err.value.reason == reason


# ---------------------------------------------------------------------------------------------
# Tampered records. The city vector's byte form is changed at an offset, then judged in its
# text form: the two forms carry the same fields.

CITY = KAT["lbp-v2-city"]
CITY_BYTES = bytes.fromhex(CITY["recordBytes"])
CITY_CTX = bytes.fromhex(CITY["record"]["context"])
OFF_PK, OFF_BOX, OFF_CLAT, OFF_CLON = 2, 34, 50, 82
OFF_PROOF = 116 + len(CITY_CTX)
PROOF_POINTS = ["A"] + [f"{s}{k}" for k in range(1, 7) for s in "LR"] + ["A'", "B'"]
RISTRETTO_FIELDS = {"C_lat": OFF_CLAT, "C_lon": OFF_CLON,
                    **{n: OFF_PROOF + 32 * i for i, n in enumerate(PROOF_POINTS)}}
SCALAR_FIELDS = {"r'": OFF_PROOF + 480, "s'": OFF_PROOF + 512, "δ'": OFF_PROOF + 544}
B_ENC = bytes.fromhex("e2f2ae0a6abc4e71a884a961c500515f58e30b6aa582dd8db6a65945e08d2d76")


def flip(data: bytes, bit: int) -> bytes:
    out = bytearray(data)
    out[bit // 8] ^= 1 << (bit % 8)
    return bytes(out)


def put(data: bytes, off: int, new: bytes) -> bytes:
    return data[:off] + new + data[off + len(new):]


def plus_l(data: bytes, off: int) -> bytes:
    s = int.from_bytes(data[off:off + 32], "little") + v.L
    return put(data, off, s.to_bytes(32, "little"))


def as_text(data: bytes) -> str:
    return v.record_from_bytes(data).to_text()


# Cheap cases: refused before the multi-scalar product.
CHEAP = [
    *[(f"{n} bit 0", flip(CITY_BYTES, 8 * o), "Point") for n, o in RISTRETTO_FIELDS.items()],
    *[(f"{n} bit 255", flip(CITY_BYTES, 8 * o + 255), "Point") for n, o in RISTRETTO_FIELDS.items()],
    *[(f"{n} identity", put(CITY_BYTES, o, bytes(32)), "Point") for n, o in RISTRETTO_FIELDS.items()],
    ("C_lat p + 1 (non-canonical 1)", put(CITY_BYTES, OFF_CLAT, (v.P + 1).to_bytes(32, "little")),
     "Point"),
    *[(f"{n} + l", plus_l(CITY_BYTES, o), "Scalar") for n, o in SCALAR_FIELDS.items()],
    *[(f"{n} bit 255", flip(CITY_BYTES, 8 * o + 255), "Scalar") for n, o in SCALAR_FIELDS.items()],
    ("publicKey identity", put(CITY_BYTES, OFF_PK, bytes.fromhex("01" + "00" * 31)), "Point"),
    ("publicKey of order 8", put(CITY_BYTES, OFF_PK, bytes.fromhex(
        "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a")), "Point"),
    ("publicKey y = p + 1", put(CITY_BYTES, OFF_PK, (v.P + 1).to_bytes(32, "little")), "Point"),
    ("latMin bit 31", flip(CITY_BYTES, 8 * OFF_BOX + 31), "Region"),
    ("latMax = latMin", put(CITY_BYTES, OFF_BOX + 4, CITY_BYTES[OFF_BOX:OFF_BOX + 4]), "Region"),
    ("lonMax 180000001", put(CITY_BYTES, OFF_BOX + 12, v.le32(180_000_001)), "Region"),
    ("latMin -90000001", put(CITY_BYTES, OFF_BOX, v.le32(-90_000_001)), "Region"),
    ("a bad box before a bad point", put(put(CITY_BYTES, OFF_BOX, v.le32(-90_000_001)), OFF_CLAT,
                                         bytes(32)), "Region"),
    ("a bad scalar before a bad point", plus_l(put(CITY_BYTES, OFF_CLAT, bytes(32)),
                                               OFF_PROOF + 480), "Scalar"),
]


@pytest.mark.parametrize("name, data, reason", CHEAP, ids=[c[0] for c in CHEAP])
def test_tampered_record_cheap(name, data, reason):
    assert v.verify(as_text(data)) == reason
    assert v.verify_bytes(data) == reason  # the byte form judges the same


# Cases that reach the product: kept to one per kind of field.
COSTLY = [
    ("publicKey bit 255 (its negative)", flip(CITY_BYTES, 8 * OFF_PK + 255)),
    ("latMin bit 0", flip(CITY_BYTES, 8 * OFF_BOX)),
    ("lonMax bit 0", flip(CITY_BYTES, 8 * OFF_BOX + 96 + 1)),
    ("C_lat swapped for C_lon", put(CITY_BYTES, OFF_CLAT, CITY_BYTES[OFF_CLON:OFF_CLON + 32])),
    ("context bit 0", flip(CITY_BYTES, 8 * 116)),
    ("A is B", put(CITY_BYTES, OFF_PROOF, B_ENC)),
    ("L3 is B", put(CITY_BYTES, RISTRETTO_FIELDS["L3"], B_ENC)),
    ("B' is B", put(CITY_BYTES, RISTRETTO_FIELDS["B'"], B_ENC)),
    *[(f"{n} bit 0", flip(CITY_BYTES, 8 * o)) for n, o in SCALAR_FIELDS.items()],
]


@pytest.mark.parametrize("name, data", COSTLY, ids=[c[0] for c in COSTLY])
def test_tampered_record_fails_the_equation(name, data):
    assert v.verify(as_text(data)) == "Challenge"


def _with_proof_len(n):
    rec = v.record_from_bytes(CITY_BYTES)
    rec.proof = (rec.proof * 2)[:n]
    return rec.to_text()


def _with_context(ctx):
    rec = v.record_from_bytes(CITY_BYTES)
    rec.context = ctx
    return rec.to_text()


@pytest.mark.parametrize("line, policy, reason", [
    (text(CITY["record"]), b"", "Context"),
    (text(CITY["record"]), CITY_CTX + b"\x00", "Context"),
    (text(CITY["record"]), CITY_CTX[:-1], "Context"),
    (as_text(flip(CITY_BYTES, 8 * 116)), CITY_CTX, "Context"),
    (_with_context(b"x" * 1025), v.ANY, "Context"),
    (_with_proof_len(575), v.ANY, "Length"),
    (_with_proof_len(577), v.ANY, "Length"),
    (_with_proof_len(0), v.ANY, "Length"),
    (text(CITY["record"]).replace('"latMin":37700000', '"latMin":100000000000000000'), v.ANY,
     "Region"),
    (text(CITY["record"]).replace('"lonMax":-122300000', '"lonMax":-122700000'), v.ANY,
     "Region"),
], ids=["empty expected", "longer expected", "shorter expected", "a bit of the context",
        "over 1024 bytes", "proof 575", "proof 577", "proof 0", "edge beyond LE32",
        "lonMax below lonMin"])
def test_context_length_and_region(line, policy, reason):
    assert v.verify(line, policy) == reason


def test_context_order_before_region_and_length():
    bad = _with_context(b"x" * 1025).replace('"latMin":37700000', '"latMin":-90000001')
    assert v.verify(bad) == "Context"
    assert v.verify(_with_proof_len(10).replace('"latMin":37700000', '"latMin":-90000001')) == \
        "Region"


LINE = text(CITY["record"])
GRAMMAR = [
    ("byte order mark", "\ufeff" + LINE),
    ("CR at the end", LINE + "\r"),
    ("CR inside the context", LINE.replace('"context":"', '"context":"\r')),
    ("its LF kept", LINE + "\n"),
    ("a blank after a colon", LINE.replace('"latMin":', '"latMin": ')),
    ("a blank after }", LINE + " "),
    ("anything after }", LINE + "{}"),
    ("key order", LINE.replace('"latMin":37700000,"latMax":37900000',
                               '"latMax":37900000,"latMin":37700000')),
    ("missing key", LINE.replace('"latMin":37700000,', "")),
    ("extra key", LINE.replace('"proof":', '"x":0,"proof":')),
    ("repeated key", LINE.replace('"latMin":37700000,', '"latMin":37700000,"latMin":37700000,')),
    ("-0", LINE.replace('"latMin":37700000', '"latMin":-0')),
    ("leading zero", LINE.replace('"latMin":37700000', '"latMin":037700000')),
    ("+", LINE.replace('"latMin":37700000', '"latMin":+37700000')),
    ("fraction", LINE.replace('"latMin":37700000', '"latMin":37700000.0')),
    ("exponent", LINE.replace('"latMin":37700000', '"latMin":3.77e7')),
    ("19 digits", LINE.replace('"latMin":37700000', '"latMin":1000000000000000000')),
    ("number as a string", LINE.replace('"latMin":37700000', '"latMin":"37700000"')),
    ("upper-case hex", LINE.replace(CITY["record"]["publicKey"],
                                    CITY["record"]["publicKey"].upper())),
    ("upper-case hex in the proof", LINE[:-80] + LINE[-80:].replace("a", "A").replace(
        "b", "B").replace("c", "C").replace("d", "D").replace("e", "E").replace("f", "F")),
    ("odd-length context", LINE.replace('"context":"', '"context":"0')),
    ("odd-length proof", LINE.replace('"proof":"', '"proof":"0')),
    ("short publicKey", LINE.replace(CITY["record"]["publicKey"], CITY["record"]["publicKey"][2:])),
    ("version 02", LINE.replace('{"version":2', '{"version":02')),
    # The head {"version":N,"kind":"K" is read whole before it is judged.
    ("version 3, nothing else", '{"version":3}'),
    ("version of 19 digits", LINE.replace('{"version":2', '{"version":1000000000000000000')),
    ("no kind second", LINE.replace('"kind":"box"', '"kinds":"box"')),
    ("a CR in the kind", LINE.replace('"kind":"box"', '"kind":"b\rox"')),
    ("version 3, a CR in the kind", LINE.replace('{"version":2,"kind":"box"',
                                                 '{"version":3,"kind":"b\rox"')),
    ("a non-ASCII kind", LINE.replace('"kind":"box"', '"kind":"bóx"')),
    ("version first key missing", LINE.replace('{"version":2,', "{")),
    ("kind before version", LINE.replace('{"version":2,"kind":"box"', '{"kind":"box","version":2')),
    ("not one line of JSON", ""),
]


@pytest.mark.parametrize("name, line", GRAMMAR, ids=[g[0] for g in GRAMMAR])
def test_text_grammar_faults(name, line):
    assert line != LINE
    assert v.verify(line) == "Format"


@pytest.mark.parametrize("line", [
    LINE.replace('{"version":2', '{"version":3'),
    LINE.replace('{"version":2', '{"version":-2'),
    LINE.replace('{"version":2', '{"version":3') + "\r",
    LINE.replace('{"version":2', '{"version":99') + "{}",
    LINE.replace('"kind":"box"', '"kind":"box-opening"'),
    LINE.replace('"kind":"box"', '"kind":"Box"'),
    LINE.replace('"kind":"box"', '"kind":"boxes"'),
    text(CITY["opening"]),
], ids=["version 3", "version -2", "version 3, then a CR", "version 99, then more",
        "kind box-opening", "kind Box", "kind boxes", "an opening"])
def test_version_dispatch(line):
    assert v.verify(line) == "Version"


@pytest.mark.parametrize("data, reason", [
    (b"\x03" + CITY_BYTES[1:], "Version"),
    (b"\x02\x02" + CITY_BYTES[2:], "Version"),
    (b"\x01\x01" + CITY_BYTES[2:], "Version"),
    (CITY_BYTES + b"\x00", "Format"),
    (CITY_BYTES[:-1], "Format"),
    (put(CITY_BYTES, 114, v.le16(len(CITY_CTX) + 1)), "Format"),
    (b"\x02", "Format"),
], ids=["first byte", "second byte", "version 1 bytes", "a byte more", "a byte less",
        "context length", "one byte"])
def test_byte_form_reader(data, reason):
    assert v.record_from_bytes(data) == reason


# ---------------------------------------------------------------------------------------------
# Openings.

EDGE = KAT["lbp-v2-edge"]
EDGE_NONCE = bytes.fromhex(EDGE["nonce"])
EDGE_SK = scalar_of(EDGE["secretKey"])


def resigned(**fields) -> str:
    """The edge opening with fields changed and signed again under the record's key."""
    op = v.opening_from_text(text(EDGE["opening"]))
    for name, value in fields.items():
        setattr(op, name, value)
    body = op.body()
    k = 12345
    R = v.ed_encode(v.smul(k, v.B_ED))
    c = v.reduce64(v.sha512(b"location-box-proof/v2/opening-signature", v.lp(R),
                            v.lp(bytes.fromhex(EDGE["record"]["publicKey"])), v.lp(body)))
    op.signature = R + v.sc(k + c * EDGE_SK)
    return op.to_text()


def _edit_opening(**fields) -> str:
    op = v.opening_from_text(text(EDGE["opening"]))
    for name, value in fields.items():
        setattr(op, name, value)
    return op.to_text()


_SIG = bytes.fromhex(EDGE["opening"]["signature"])
_R_LAT = bytes.fromhex(EDGE["opening"]["latBlinding"])
V1_LINE = (DATA / "location-proof-kat.jsonl").read_text().splitlines()[0]


def _v1_record():
    return text(json.loads(V1_LINE)["record"])


OPENINGS = [
    ("resigned as given is good", text(EDGE["record"]), resigned(), EDGE_NONCE, None),
    ("another record", text(CITY["record"]), text(EDGE["opening"]), EDGE_NONCE, "OpenRecord"),
    ("another nonce", text(EDGE["record"]), text(EDGE["opening"]), EDGE_NONCE[:-1], "OpenNonce"),
    ("no nonce expected", text(EDGE["record"]), text(EDGE["opening"]), b"", "OpenNonce"),
    ("R bit 0", text(EDGE["record"]), _edit_opening(signature=flip(_SIG, 0)), EDGE_NONCE,
     "OpenSignature"),
    ("sigma bit 0", text(EDGE["record"]), _edit_opening(signature=flip(_SIG, 256)), EDGE_NONCE,
     "OpenSignature"),
    ("sigma + l", text(EDGE["record"]), _edit_opening(signature=plus_l(_SIG, 32)), EDGE_NONCE,
     "OpenSignature"),
    ("R the identity", text(EDGE["record"]),
     _edit_opening(signature=bytes.fromhex("01" + "00" * 31) + _SIG[32:]), EDGE_NONCE,
     "OpenSignature"),
    ("lat changed, not signed", text(EDGE["record"]), _edit_opening(lat=89_999_999), EDGE_NONCE,
     "OpenSignature"),
    # Coordinates that parse but have no LE32 have no body that could have been signed.
    ("lat beyond LE32", text(EDGE["record"]), _edit_opening(lat=10**17), EDGE_NONCE,
     "OpenSignature"),
    # Its LE32 is the signed one: the body would be the same bytes.
    ("lat + 2^32", text(EDGE["record"]), _edit_opening(lat=EDGE["opening"]["lat"] + 2**32),
     EDGE_NONCE, "OpenSignature"),
    ("lon − 2^32", text(EDGE["record"]), _edit_opening(lon=EDGE["opening"]["lon"] - 2**32),
     EDGE_NONCE, "OpenSignature"),
    ("lon +180 signed", text(EDGE["record"]), resigned(lon=180_000_000), EDGE_NONCE, "OpenRange"),
    ("lat 90000001 signed", text(EDGE["record"]), resigned(lat=90_000_001), EDGE_NONCE,
     "OpenRange"),
    ("blinding + l signed", text(EDGE["record"]), resigned(r_lat=plus_l(_R_LAT, 0)), EDGE_NONCE,
     "Scalar"),
    ("blinding bit 0 signed", text(EDGE["record"]), resigned(r_lat=flip(_R_LAT, 0)), EDGE_NONCE,
     "OpenMismatch"),
    ("lat 89999999 signed", text(EDGE["record"]), resigned(lat=89_999_999), EDGE_NONCE,
     "OpenMismatch"),
    ("the record's own reason first", as_text(flip(bytes.fromhex(EDGE["recordBytes"]),
                                                   8 * OFF_CLAT)), text(EDGE["opening"]),
     EDGE_NONCE, "Point"),
    # Judged by version 1's rules first; only then is the opening read (and it is Version).
    ("a version 1 record", _v1_record(), text(EDGE["opening"]), EDGE_NONCE, "Version1"),
    ("a version 1 record, the opening unreadable", _v1_record(), "", EDGE_NONCE, "Version1"),
    ("nonce over 64 bytes", text(EDGE["record"]),
     text(EDGE["opening"]).replace('"nonce":"', '"nonce":"00'), EDGE_NONCE + b"\x00", "Format"),
    ("BOM on the opening", text(EDGE["record"]), "\ufeff" + text(EDGE["opening"]), EDGE_NONCE,
     "Format"),
    ("CR on the opening", text(EDGE["record"]), text(EDGE["opening"]) + "\r", EDGE_NONCE, "Format"),
    ("upper-case hex in the opening", text(EDGE["record"]),
     text(EDGE["opening"]).replace('"record":"a4', '"record":"A4'), EDGE_NONCE, "Format"),
    ("a record as the opening", text(EDGE["record"]), text(EDGE["record"]), EDGE_NONCE, "Version"),
    ("a record with a CR as the opening", text(EDGE["record"]), text(EDGE["record"]) + "\r",
     EDGE_NONCE, "Version"),
    ("a version 1 opening", text(EDGE["record"]),
     text(EDGE["opening"]).replace('{"version":2', '{"version":1'), EDGE_NONCE, "Version"),
]


@pytest.mark.parametrize("name, record, opening, nonce, reason", OPENINGS,
                         ids=[o[0] for o in OPENINGS])
def test_opening_checks(name, record, opening, nonce, reason):
    assert v.check_opening(record, opening, nonce) == reason


def test_opening_under_a_context_policy():
    assert v.check_opening(text(EDGE["record"]), text(EDGE["opening"]), EDGE_NONCE,
                           b"") == "Context"


@pytest.mark.parametrize("data, reason", [
    (b"\x02\x01" + bytes(202), "Version"),
    (b"\x01\x02" + bytes(202), "Version"),
    (b"\x02\x02" + bytes(203), "Format"),
    (b"\x02\x02" + bytes(64) + v.le16(65) + bytes(65 + 136), "Format"),
    (b"\x02\x02" + bytes(64) + v.le16(1) + bytes(136), "Format"),
], ids=["record's bytes", "first byte", "a byte more", "nonce of 65", "nonce length"])
def test_opening_byte_form_reader(data, reason):
    assert v.opening_from_bytes(data) == reason
