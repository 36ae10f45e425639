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
