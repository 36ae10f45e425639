"""ovrin.Address as a Python value: its fields, equality and hashing, pickling, repr, and the
JSON record."""
import copy
import doctest
import json
import pickle
import subprocess

import pytest

import ovrin
from conftest import DEMO

KEY = bytes(range(32))
COMMITMENT = bytes(range(255, 223, -1))
PROOF = "1f|0"
JSON_LINE = ('{"publicKey":"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",'
             '"locationCommitment":"fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0efeeedecebeae9e8e7e6e5e4e3e2e1e0",'
             '"zkpProof":"1f|0"}')


@pytest.fixture(scope="module")
def made():
    return ovrin.generate(*DEMO, bits=64)


def test_fields_of_a_generated_address(made, sodium):
    assert len(made.public_key) == 32 and len(made.location_commitment) == 32
    r, p = made.zkp_proof.split("|")
    assert int(r, 16) > 1 and int(p, 16) > 1
    assert r == format(int(r, 16), "x") and p == format(int(p, 16), "x")  # no leading zeros
    assert int(r, 16).bit_length() <= 64 and int(p, 16).bit_length() <= 64
    assert sodium.commits_to(made.public_key, made.location_commitment, b"[42101,-107703]")
    assert ovrin.generate(*DEMO, bits=64) != made  # fresh keys every time


def test_construction_from_any_bytes_like_and_the_json_line():
    for key, commitment in [(KEY, COMMITMENT), (bytearray(KEY), memoryview(COMMITMENT))]:
        address = ovrin.Address(key, commitment, PROOF)
        assert address.public_key == KEY and type(address.public_key) is bytes
        assert address.location_commitment == COMMITMENT
        assert address.zkp_proof == PROOF
        assert address.to_json() == JSON_LINE
    keywords = ovrin.Address(zkp_proof=PROOF, location_commitment=COMMITMENT, public_key=KEY)
    assert keywords == ovrin.Address.from_json(JSON_LINE) == ovrin.Address.from_json(
        JSON_LINE.encode())
    assert keywords.to_dict() == json.loads(JSON_LINE)
    assert list(keywords.to_dict()) == ["publicKey", "locationCommitment", "zkpProof"]


def test_the_proof_text_is_kept_as_written():
    line = JSON_LINE.replace('"1f|0"', '"00AB|c"').replace("0a0b0c0d0e0f", "0A0B0C0D0E0F")
    address = ovrin.Address.from_json(line)
    assert address.zkp_proof == "00AB|c"
    assert address.to_json() == JSON_LINE.replace('"1f|0"', '"00AB|c"')


def test_equality_and_hash_follow_all_three_fields():
    address = ovrin.Address(KEY, COMMITMENT, PROOF)
    same = ovrin.Address(bytes(KEY), bytes(COMMITMENT), "1f|0")
    assert address == same and hash(address) == hash(same)
    assert len({address, same}) == 1
    for other in [ovrin.Address(COMMITMENT, KEY, PROOF), ovrin.Address(KEY, KEY, PROOF),
                  ovrin.Address(KEY, COMMITMENT, "1f|00")]:
        assert address != other
    assert address != JSON_LINE and address != (KEY, COMMITMENT, PROOF) and address is not None


def test_immutable():
    address = ovrin.Address(KEY, COMMITMENT, PROOF)
    for field in ["public_key", "location_commitment", "zkp_proof"]:
        with pytest.raises(AttributeError):
            setattr(address, field, getattr(address, field))
    with pytest.raises(TypeError):
        class Derived(ovrin.Address):  # noqa: F841 (final)
            pass


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_pickle_and_copy(made, protocol):
    again = pickle.loads(pickle.dumps(made, protocol=protocol))
    assert again == made and type(again) is ovrin.Address
    assert b"_ovrin" not in pickle.dumps(made, protocol=protocol)  # found as ovrin.Address
    assert copy.copy(made) == made and copy.deepcopy([made]) == [made]


class Forged:
    """Pickles as an Address of the given fields, as a crafted pickle would."""

    def __init__(self, *fields):
        self.fields = fields

    def __reduce__(self):
        return ovrin.Address, self.fields


def test_unpickling_checks_the_fields():
    for fields, error, message in [
            ((KEY[:31], COMMITMENT, PROOF), ovrin.Error, "public key: expected 32 bytes, got 31"),
            ((KEY, COMMITMENT, "1f"), ovrin.Error, "zkp proof: expected <r>|<P>"),
            ((KEY.hex(), COMMITMENT, PROOF), TypeError, "public_key must be bytes, not str"),
            ((KEY, COMMITMENT), TypeError, "incompatible constructor arguments")]:
        with pytest.raises(error, match=message):
            pickle.loads(pickle.dumps(Forged(*fields)))


def test_a_blank_instance_is_refused_not_crashed_on(made):
    blank = ovrin.Address.__new__(ovrin.Address)
    for use in [lambda: blank.to_json(), lambda: blank.public_key, lambda: repr(blank),
                lambda: ovrin.check(blank, *DEMO), lambda: blank == made,
                lambda: pickle.dumps(blank)]:
        with pytest.raises(TypeError):
            use()


def test_repr_shows_the_keys_and_the_start_of_the_proof(made):
    assert repr(ovrin.Address(KEY, COMMITMENT, PROOF)) == (
        "<ovrin.Address public_key=" + KEY.hex() + " location_commitment=" + COMMITMENT.hex()
        + " zkp_proof=1f|0>")
    r, p = made.zkp_proof.split("|")
    assert repr(made) == (f"<ovrin.Address public_key={made.public_key.hex()} "
                          f"location_commitment={made.location_commitment.hex()} "
                          f"zkp_proof={r[:8]}...|{p[:8]}...>")
    assert str(made) == repr(made)


def test_the_package_docstring_examples_run():
    failed, attempted = doctest.testmod(ovrin, raise_on_error=False, report=True)
    assert attempted > 0 and failed == 0


def test_everything_public_has_a_docstring():
    for name in ovrin.__all__:
        assert getattr(ovrin, name).__doc__, name
    for cls, members in [
            (ovrin.Address, ["public_key", "location_commitment", "zkp_proof", "to_dict",
                             "to_json", "from_json", "__init__"]),
            (ovrin.Location, ["cell", "lat", "lon", "reason", "to_dict"]),
            (ovrin.BoxRecord, ["public_key", "context", "box", "to_json", "from_json",
                               "__init__"]),
            (ovrin.BoxSecret, ["public_key", "opening", "save", "load", "load_all"])]:
        for member in members:
            assert getattr(cls, member).__doc__, f"{cls.__name__}.{member}"
    assert ovrin.__doc__ and ovrin.__version__


def test_the_extension_exports_its_entry_point_only():
    """The library inside the extension stays its own: were its symbols exported, the loader
    would merge the static objects of its inline functions with those of any other object in the
    process that carries the library, and destroy them twice at exit."""
    extension = ovrin._ovrin.__file__
    listed = subprocess.run(["nm", "-D", "--defined-only", extension], capture_output=True,
                            text=True, check=True).stdout.split()
    assert listed[2::3] == ["PyInit__ovrin"], listed
