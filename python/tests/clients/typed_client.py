"""A typed client of every part of the module: `mypy --strict` accepts it against the package's
stubs, and it runs."""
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

    try:
        ovrin.generate(91, 0)
    except ovrin.Error as error:
        refused: ValueError = error
        assert str(refused) == "latitude: 91 is outside [-90, 90]"
    version: str = ovrin.__version__
    assert version


if __name__ == "__main__":
    main()
