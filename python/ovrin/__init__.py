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
check(). The cell of any record, from the record alone: locate(), or
locate_many() on the library's threads:

    >>> ovrin.locate(address).cell
    (54389, 1680)

Private location proofs: prove_box() makes a BoxRecord that shows anyone
that a position lies inside a public box, bound to a context, and shows
nothing about where inside it, with the BoxSecret that opens it to a
verifier of the holder's choice; verify_box() and check_opening() check them.
A refusal raises BoxError, whose reason is the format's name for it:

    >>> record, secret = ovrin.prove_box(48.8584, 2.2945, (48.81, 48.91, 2.22, 2.47))
    >>> ovrin.verify_box(record.to_json()).box
    (48.81, 48.91, 2.22, 2.47)
    >>> ovrin.check_opening(record, secret.opening())
    (48.8584, 2.2945)

Errors: a bad input (a coordinate out of range or NaN, a key of the wrong
length, a broken JSON record) raises ovrin.Error, a subclass of ValueError,
with the library's message; an argument of the wrong type raises TypeError.
A box proof that is refused raises ovrin.BoxError, a subclass of Error.

The secrets never reach Python: the address's private key and the proof's
exponent are made, used and wiped inside the library, and a BoxSecret keeps
its private key and opening in the library's memory, wiped when it is
dropped. All randomness comes from the operating system. If that source
fails while an address is made, the process ends at once with exit status 2
and "panic: ..." on standard error, as the library's programs do: there is
no sound address to return, and no exception to catch; prove_box() raises
BoxError with reason "Random" instead.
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
