import os
from collections.abc import Iterable, Iterator
from typing import Final, SupportsFloat, SupportsIndex, final, overload

__version__: Final[str]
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
    "generate_iter",
    "generate_many",
    "locate",
    "locate_many",
    "prove_box",
    "prove_boxes",
    "verify_box",
    "verify_boxes",
]

# A latitude or longitude in generate_many, a box edge: whatever float() takes but a text.
_Number = SupportsFloat | SupportsIndex
# A text given as str (its UTF-8 bytes) or as bytes.
_Text = str | bytes
_Path = str | bytes | os.PathLike[str] | os.PathLike[bytes]

class Error(ValueError): ...

class BoxError(Error):
    reason: str

@final
class Address:
    def __init__(self, public_key: bytes, location_commitment: bytes, zkp_proof: str) -> None: ...
    @property
    def public_key(self) -> bytes: ...
    @property
    def location_commitment(self) -> bytes: ...
    @property
    def zkp_proof(self) -> str: ...
    def to_dict(self) -> dict[str, str]: ...
    def to_json(self) -> str: ...
    @staticmethod
    def from_json(text: str | bytes) -> Address: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

def generate(lat: float, lon: float, *, bits: int = 256) -> Address: ...
def generate_many(
    coordinates: Iterable[Iterable[_Number]], *, jobs: int | None = None, bits: int = 256
) -> list[Address]: ...
def generate_iter(
    coordinates: Iterable[Iterable[_Number]], *, jobs: int | None = None, bits: int = 256,
    piece: int = 4096
) -> Iterator[Address]: ...
def cell(lat: float, lon: float, *, precision: float = 100.0) -> tuple[int, int]: ...
def cell_bytes(lat: float, lon: float, *, precision: float = 100.0) -> bytes: ...
def cell_text(lat: float, lon: float, *, precision: float = 100.0) -> str: ...
def check(address: Address, lat: float, lon: float) -> bool: ...

@final
class Location:
    @property
    def cell(self) -> tuple[int, int] | None: ...
    @property
    def lat(self) -> float | None: ...
    @property
    def lon(self) -> float | None: ...
    @property
    def reason(self) -> str | None: ...
    def to_dict(self) -> dict[str, object]: ...
    def __bool__(self) -> bool: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...
    def __copy__(self) -> Location: ...
    def __deepcopy__(self, memo: object) -> Location: ...

def locate(address: Address) -> Location: ...
def locate_many(addresses: Iterable[Address], *, jobs: int | None = None) -> list[Location]: ...

@final
class BoxRecord:
    def __init__(self, line: _Text) -> None: ...
    @staticmethod
    def from_json(text: _Text) -> BoxRecord: ...
    @property
    def public_key(self) -> bytes: ...
    @property
    def context(self) -> bytes: ...
    @property
    def version(self) -> int: ...
    @property
    def box(self) -> tuple[float, float, float, float]: ...
    def to_json(self) -> str: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

@final
class BoxSecret:
    @property
    def public_key(self) -> bytes: ...
    def opening(self, nonce: _Text | None = None) -> str: ...
    def save(self, path: _Path) -> None: ...
    @staticmethod
    def load(path: _Path) -> BoxSecret: ...
    @staticmethod
    def load_all(path: _Path) -> list[BoxSecret]: ...
    def __copy__(self) -> BoxSecret: ...
    def __deepcopy__(self, memo: object) -> BoxSecret: ...

@overload
def prove_box(
    lat: float,
    lon: float,
    box: Iterable[_Number],
    *,
    context: _Text = b"",
    key: BoxSecret | None = None,
    format: int = 2,
) -> tuple[BoxRecord, BoxSecret]: ...
@overload
def prove_box(
    lat: float,
    lon: float,
    *,
    bbox: Iterable[_Number],
    context: _Text = b"",
    key: BoxSecret | None = None,
    format: int = 2,
) -> tuple[BoxRecord, BoxSecret]: ...
def verify_box(
    record: BoxRecord | _Text, context: _Text | None = None, *, any_context: bool = False
) -> BoxRecord: ...
def check_opening(
    record: BoxRecord | _Text,
    opening: _Text,
    context: _Text | None = None,
    *,
    any_context: bool = False,
    nonce: _Text = b"",
) -> tuple[float, float]: ...
@overload
def prove_boxes(
    coordinates: Iterable[Iterable[_Number]],
    box: Iterable[_Number],
    *,
    context: _Text = b"",
    secrets: _Path,
    jobs: int | None = None,
    format: int = 2,
) -> list[BoxRecord | BoxError]: ...
@overload
def prove_boxes(
    coordinates: Iterable[Iterable[_Number]],
    *,
    bbox: Iterable[_Number],
    context: _Text = b"",
    secrets: _Path,
    jobs: int | None = None,
    format: int = 2,
) -> list[BoxRecord | BoxError]: ...
def verify_boxes(
    records: Iterable[BoxRecord | _Text],
    context: _Text | None = None,
    *,
    any_context: bool = False,
    jobs: int | None = None,
) -> list[dict[str, object]]: ...
