"""Calls the stubs refuse, each on a line marked "# refused": mypy must report exactly those
lines, which shows that it reads the stubs rather than taking the module as untyped."""
import ovrin

address = ovrin.generate(1.0, 2.0)
ovrin.generate("48.8584", 2.2945)  # refused
ovrin.generate(1.0, 2.0, 256)  # refused: bits is keyword-only
key: str = address.public_key  # refused
ovrin.cell(1.0, 2.0)[2]  # refused: a pair
ovrin.check(address.to_json(), 1.0, 2.0)  # refused
ovrin.generate_many(["12", "34"])  # refused
ovrin.generate_many([(1.0, 2.0)], jobs="4")  # refused
ovrin.Address.from_json(5)  # refused
address.public_key = b""  # refused: read-only
ovrin.Address(b"", b"", b"")  # refused: the proof is a text
ovrin.unknown  # refused
ovrin.locate(address.to_json())  # refused
ovrin.locate_many([address], 2)  # refused: jobs is keyword-only
cell: tuple[int, int] = ovrin.locate(address).cell  # refused: None when there is no cell
record, secret = ovrin.prove_box(1.0, 2.0, (0, 2, 1, 3))
ovrin.prove_box(1.0, 2.0, (0, 2, 1, 3), b"context")  # refused: context is keyword-only
ovrin.prove_box(1.0, 2.0)  # refused: no box
ovrin.prove_box(1.0, 2.0, (0, 2, 1, 3), key=record)  # refused
ovrin.verify_box(record, context=5)  # refused
opened: tuple[int, int] = ovrin.check_opening(record, secret.opening())  # refused: floats
ovrin.check_opening(record, secret)  # refused: the opening line
record.box = (0, 1, 0, 1)  # refused: read-only
secret.save(5)  # refused
hidden: bytes = secret.secret_key  # refused: there is none
