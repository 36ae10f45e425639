"""Anonymous, location-bound network addresses.

An address is made for a coordinate: a fresh Ed25519 key pair, a commitment
to the coordinate's grid cell of about 100 m, and a proof over a fresh
prime. Its exported record, Address, holds the public key, the location
commitment and the proof text; to_json() gives the JSON line that ovrin-tool
writes.

    >>> import ovrin
    >>> address = ovrin.generate(48.8584, 2.2945)
    >>> bool(ovrin.check(address, 48.8584, 2.2945))
    True
    >>> ovrin.cell(48.8584, 2.2945)
    (54389, 1680)

Many at once, in their order, on the library's threads (a list of pairs, or
a NumPy array of shape (n, 2)): ovrin.generate_many(coordinates, jobs=4);
for an input too long to hold, or endless, generate_iter() yields them as
they are made.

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
prove_boxes() and verify_boxes() do many on the library's threads, the
secrets of a batch going straight to a new file of mode 0600.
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

import itertools as _itertools
from collections.abc import Iterable as _Iterable, Iterator as _Iterator
from concurrent.futures import ThreadPoolExecutor as _ThreadPoolExecutor

from ovrin import _ovrin
from ovrin._ovrin import (
    Address,
    BoxError,
    BoxRecord,
    BoxSecret,
    CheckResult,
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
    prove_boxes,
    verify_box,
    verify_boxes,
)

__all__ = [
    "Address",
    "BoxError",
    "BoxRecord",
    "BoxSecret",
    "CheckResult",
    "Error",
    "Location",
    "cell",
    "cell_bytes",
    "cell_text",
    "check",
    "check_opening",
    "generate",
    "generate_iter",
    "generate_many",
    "locate",
    "locate_many",
    "prove_box",
    "prove_boxes",
    "verify_box",
    "verify_boxes",
]

# Coordinates taken from generate_iter's input at a time: enough to keep the threads busy
# through the piece, few enough to hold (about 100 bytes each).
_PIECE = 4096


def generate_iter(coordinates, *, jobs=None, bits=256, piece=_PIECE):
    """generate_iter(coordinates, *, jobs=None, bits=256, piece=4096) -> Iterator[Address]

    generate_many() for an iterable of any length, endless included: the
    addresses are yielded in the order of the coordinates as they are made,
    `piece` coordinates at a time, so that at most two pieces are held. The
    next piece is read, and made on the library's threads, while the caller
    takes the addresses of the last one. An error names the coordinate by its
    place in the whole input ("coordinates[70000]: ..."); the addresses before
    its piece have been yielded. jobs and bits are checked at the call."""
    _ovrin._generate_piece([], jobs, bits, 0)
    if not isinstance(piece, int) or isinstance(piece, bool) or piece < 1:
        raise Error(f"piece: expected a whole number of at least 1, got {piece!r}")
    if isinstance(coordinates, (str, bytes)):
        raise TypeError("coordinates must be an iterable of (lat, lon) pairs or an array of "
                        f"shape (n, 2), not {type(coordinates).__name__}")
    return _generate_pieces(iter(coordinates), jobs, bits, piece)


def _generate_pieces(items: _Iterator, jobs, bits: int, piece: int) -> _Iterator[Address]:
    with _ThreadPoolExecutor(max_workers=1, thread_name_prefix="ovrin-generate") as pool:
        first = 0
        taken = list(_itertools.islice(items, piece))
        making = pool.submit(_ovrin._generate_piece, taken, jobs, bits, first) if taken else None
        try:
            while making is not None:
                first += len(taken)
                taken = list(_itertools.islice(items, piece))
                made = making.result()
                making = (pool.submit(_ovrin._generate_piece, taken, jobs, bits, first)
                          if taken else None)
                yield from made
        finally:
            if making is not None:
                making.cancel()

