"""Anonymous, location-bound network addresses.

An address is made for a coordinate: a fresh Ed25519 key pair, a commitment
to the coordinate's grid cell of about 100 m, and a proof over a fresh
prime. Its exported record, Address, holds the public key, the location
commitment and the proof text; to_json() gives the JSON line that ovrin-tool
writes.

    >>> import ovrin
    >>> address = ovrin.generate(48.8584, 2.2945)
    >>> ovrin.check(address, 48.8584, 2.2945)
    True
    >>> ovrin.cell(48.8584, 2.2945)
    (54389, 1680)

Many at once, in their order, on the library's threads (a list of pairs, or
a NumPy array of shape (n, 2)): ovrin.generate_many(coordinates, jobs=4).

The grid cell of a coordinate: cell(), with its two byte forms cell_bytes()
and cell_text(). Whether a record commits to the cell of a coordinate:
check().

Errors: a bad input (a coordinate out of range or NaN, a key of the wrong
length, a broken JSON record) raises ovrin.Error, a subclass of ValueError,
with the library's message; an argument of the wrong type raises TypeError.

The address's secrets never reach Python: the private key and the proof's
exponent are made, used and wiped inside the library. All randomness comes
from the operating system. If that source fails, the process ends at once
with exit status 2 and "panic: ..." on standard error, as the library's
programs do: there is no sound address to return, and no exception to catch.
"""

from ovrin._ovrin import (
    Address,
    BoxError,
    BoxRecord,
    BoxSecret,
    Error,
    Location,
    __version__,
    cell,
    cell_bytes,
    cell_text,
    check,
    check_opening,
    generate,
    generate_many,
    locate,
    locate_many,
    prove_box,
    verify_box,
)

__all__ = [
    "Address",
    "BoxError",
    "BoxRecord",
    "BoxSecret",
    "Error",
    "Location",
    "cell",
    "cell_bytes",
    "cell_text",
    "check",
    "check_opening",
    "generate",
    "generate_many",
    "locate",
    "locate_many",
    "prove_box",
    "verify_box",
]
