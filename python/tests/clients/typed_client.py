"""A typed client of every part of the module: `mypy --strict` accepts it against the package's
stubs, and it runs."""
import os
import pathlib
import tempfile
from collections.abc import Iterator

import numpy as np

import ovrin


def places() -> list[tuple[float, float]]:
    return [(48.8584, 2.2945), (40.6892, -74.0445)]


def main() -> None:
    address: ovrin.Address = ovrin.generate(48.8584, 2.2945, bits=64)
    key: bytes = address.public_key
    commitment: bytes = address.location_commitment
    proof: str = address.zkp_proof
    record: dict[str, str] = address.to_dict()
    line: str = address.to_json()
    again: ovrin.Address = ovrin.Address.from_json(line)
    assert again == address and record["publicKey"] == key.hex()
    assert {address: 1}[ovrin.Address(key, commitment, proof)] == 1

    made: list[ovrin.Address] = ovrin.generate_many(places(), jobs=None, bits=64)
    from_array: list[ovrin.Address] = ovrin.generate_many(np.array(places()), jobs=2)
    from_rows = ovrin.generate_many(([lat, lon] for lat, lon in places()))
    assert len(made) == len(from_array) == len(from_rows) == 2

    cell: tuple[int, int] = ovrin.cell(48.8584, 2.2945, precision=100.0)
    cell_bytes: bytes = ovrin.cell_bytes(48.8584, 2.2945)
    cell_text: str = ovrin.cell_text(48, 2)
    matches: bool = ovrin.check(address, 48.8584, 2.2945)
    assert matches and cell == (54389, 1680) and cell_bytes == b"[54389,1680]" and cell_text

    location: ovrin.Location = ovrin.locate(address)
    located: tuple[int, int] | None = location.cell
    middle: tuple[float | None, float | None] = (location.lat, location.lon)
    why: str | None = location.reason
    shown: dict[str, object] = location.to_dict()
    many: list[ovrin.Location] = ovrin.locate_many(made, jobs=2)
    assert located == cell and bool(location) and why is None and middle[0] and shown
    assert many[0] == ovrin.locate(made[0])

    box_record, secret = ovrin.prove_box(48.8584, 2.2945, (48.81, 48.91, 2.22, 2.47),
                                         context="nonce", key=None)
    linked: tuple[ovrin.BoxRecord, ovrin.BoxSecret] = ovrin.prove_box(
        48.8584, 2.2945, bbox=np.array([2.22, 48.81, 2.47, 48.91]), context=b"n", key=secret)
    verified: ovrin.BoxRecord = ovrin.verify_box(box_record.to_json(), b"nonce")
    box: tuple[float, float, float, float] = verified.box
    bound: bytes = box_record.context
    opened: tuple[float, float] = ovrin.check_opening(box_record, secret.opening(b"n1"), "nonce",
                                                      nonce=b"n1")
    assert box_record.version == 2
    assert ovrin.verify_boxes([box_record], any_context=True)[0]["valid"]
    assert box == (48.81, 48.91, 2.22, 2.47) and bound == b"nonce" and opened == (48.8584, 2.2945)
    read_back = ovrin.BoxRecord(box_record.to_json())
    assert linked[0].public_key == secret.public_key == read_back.public_key
    assert ovrin.BoxRecord.from_json(box_record.to_json().encode()) == box_record
    with tempfile.TemporaryDirectory() as directory:
        path = pathlib.Path(directory) / "secret"
        secret.save(path)
        loaded: ovrin.BoxSecret = ovrin.BoxSecret.load(os.fspath(path))
        every: list[ovrin.BoxSecret] = ovrin.BoxSecret.load_all(bytes(path))
        # A version 2 opening is signed afresh each time; each one opens the record.
        for held in (loaded, every[0]):
            assert ovrin.check_opening(box_record, held.opening(), "nonce") == opened
        batch: list[ovrin.BoxRecord | ovrin.BoxError] = ovrin.prove_boxes(
            [(48.8584, 2.2945), (0.0, 0.0)], (48.81, 48.91, 2.22, 2.47), context="nonce",
            secrets=pathlib.Path(directory) / "batch", jobs=2)
        assert isinstance(batch[0], ovrin.BoxRecord) and isinstance(batch[1], ovrin.BoxError)
        verdicts: list[dict[str, object]] = ovrin.verify_boxes([batch[0], box_record], "nonce")
        assert [v["valid"] for v in verdicts] == [True, True]
    streamed: Iterator[ovrin.Address] = ovrin.generate_iter(iter([(1.0, 2.0)] * 3), bits=64)
    assert len(list(streamed)) == 3
    try:
        ovrin.verify_box(box_record, "another")
    except ovrin.BoxError as refused_box:
        reason: str = refused_box.reason
        library_error: ovrin.Error = refused_box
        assert reason == "Context" and library_error

    try:
        ovrin.generate(91, 0)
    except ovrin.Error as error:
        refused: ValueError = error
        assert str(refused) == "latitude: 91 is outside [-90, 90]"
    version: str = ovrin.__version__
    assert version


if __name__ == "__main__":
    main()
