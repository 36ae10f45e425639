"""The module's batches over a Dask cluster: generate, locate, verify and prove records held in a
Dask DataFrame or Bag, lazily and partition by partition, each partition on the library's threads
in the worker that holds it.

    >>> import dask.dataframe as dd, pandas as pd
    >>> import ovrin.dask
    >>> places = dd.from_pandas(pd.DataFrame({"id": [1, 2], "lat": [48.8584, 40.6892],
    ...                                       "lon": [2.2945, -74.0445]}), npartitions=2)
    >>> addresses = ovrin.dask.generate(places)      # id, publicKey, locationCommitment, ...
    >>> ovrin.dask.locate(addresses).compute()       # id, cell, lat, lon, reason

Each function returns a new collection of the same kind, in the rows' order with their index,
and does no work until it is computed. What crosses to the scheduler and back is what the rows
hold: coordinates on their way in, public records on their way out. prove() writes every
partition's secrets on the worker, to a new file of mode 0600 of its own, before the partition's
records are returned; no secret key or opening is ever part of a task or its result.

A row that cannot be made, read or verified does not fail its partition: its `reason` column
says why (None for the rows that are fine). With errors="raise", the first such row raises
instead (ovrin.Error, or ovrin.BoxError with its reason), and the computation with it.

jobs is the library's threads for each partition; by default, in a worker, the cores this
process may use shared among the worker's threads (one worker of one thread a machine uses all
its cores), and outside a worker all of them. With several worker processes on one machine, give
jobs=1 (or the cores each should have).

Imported only by `import ovrin.dask`: the rest of the module never needs Dask."""
from __future__ import annotations

import dataclasses
import os
import secrets as _random
from collections.abc import Callable, Sequence
from typing import Any, TypeVar, cast

import numpy as np
import numpy.typing as npt

try:
    import dask
    import dask.bag as db
    import pandas as pd  # type: ignore[import]
    from dask.bag.core import Bag
    from dask.dataframe.core import DataFrame
except ImportError as _missing:
    raise ImportError(f"ovrin.dask needs Dask's DataFrame and Bag (Debian's python3-dask, "
                      f"python3-distributed and python3-pandas): {_missing}") from _missing

import ovrin

__all__ = ["generate", "locate", "verify", "prove"]

_ERRORS = ("reason", "raise")
_ADDRESS = ["publicKey", "locationCommitment", "zkpProof"]


_Collection = TypeVar("_Collection", DataFrame, Bag)


def _map(collection: _Collection, function: Callable[..., Any], *args: Any,
         **kwargs: Any) -> _Collection:
    """collection.map_partitions, typed: Dask's own is not."""
    mapped = collection.map_partitions(function, *args, **kwargs)  # type: ignore[no-untyped-call]
    return cast(_Collection, mapped)


def _checked_errors(errors: str) -> str:
    if errors not in _ERRORS:
        raise ValueError(f"errors must be 'reason' or 'raise', not {errors!r}")
    return errors


def _jobs(jobs: int | None) -> int | None:
    """The library's threads for a partition here (None: all the cores)."""
    if jobs is not None:
        return jobs
    try:
        from distributed import get_worker
        worker = get_worker()
        state = getattr(worker, "state", worker)  # where Dask keeps it since 2022.8
        threads = int(getattr(state, "nthreads", 1))
    except (ImportError, ValueError):
        return None
    return max(1, len(os.sched_getaffinity(0)) // max(1, threads))


def _frame(df: Any, function: str) -> DataFrame:
    if not isinstance(df, DataFrame):
        raise TypeError(f"{function}() takes a dask DataFrame, not {type(df).__name__}")
    return df


def _columns(df: DataFrame, names: Sequence[str], what: str) -> None:
    missing = [name for name in names if name not in df.columns]
    if missing:
        raise KeyError(f"{what}: no column {', '.join(map(repr, missing))} in the DataFrame")


def _kept(df: DataFrame, keep: Sequence[str] | None, read: Sequence[str]) -> list[str]:
    """The columns carried through: `keep`, or by default every column but those read."""
    if keep is None:
        return [name for name in df.columns if name not in read]
    if isinstance(keep, str):
        keep = [keep]
    _columns(df, keep, "keep")
    return list(keep)


def _meta(df: DataFrame, kept: list[str], added: dict[str, str]) -> pd.DataFrame:
    meta = df._meta[kept].copy()
    for name, dtype in added.items():
        meta[name] = pd.Series(dtype=dtype)
    return meta


def _first_bad(reasons: Sequence[str | None], index: pd.Index) -> tuple[Any, str] | None:
    for label, reason in zip(index, reasons):
        if reason is not None:
            return label, reason
    return None


# ------------------------------------------------------------------------------------------------
# generate


def _coordinates(frame: pd.DataFrame, lat: str, lon: str
                 ) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float64], list[str | None]]:
    """The coordinates as float64, and for each row the library's reason when it is none (the
    library's own check tells it, so that the message is the one generate() gives)."""
    lats = pd.to_numeric(frame[lat], errors="coerce").to_numpy(dtype=np.float64, na_value=np.nan)
    lons = pd.to_numeric(frame[lon], errors="coerce").to_numpy(dtype=np.float64, na_value=np.nan)
    good = (np.abs(lats) <= 90) & (np.abs(lons) <= 180)
    reasons: list[str | None] = [None] * len(frame)
    for i in np.flatnonzero(~good):
        reasons[i] = _coordinate_reason(frame[lat].iloc[i], frame[lon].iloc[i])
    return lats, lons, reasons


def _coordinate_reason(lat: Any, lon: Any) -> str:
    values = []
    for half, value in (("latitude", lat), ("longitude", lon)):
        try:
            values.append(float(value))
        except (TypeError, ValueError):
            return f"{half}: {value!r} is not a number"
    try:
        ovrin.cell(*values)
    except ovrin.Error as error:
        return str(error)
    return "not a coordinate"


def _fresh() -> str:
    """An argument of one call's own for a function that draws at random: Dask names a task by
    its arguments, and two calls of generate() or prove() are two computations, not one."""
    return _random.token_hex(8)


def _generate_partition(frame: pd.DataFrame, lat: str, lon: str, kept: list[str], bits: int,
                        jobs: int | None, errors: str, _call: str) -> pd.DataFrame:
    lats, lons, reasons = _coordinates(frame, lat, lon)
    if errors == "raise" and (bad := _first_bad(reasons, frame.index)):
        raise ovrin.Error(f"row {bad[0]!r}: {bad[1]}")
    rows = [i for i, reason in enumerate(reasons) if reason is None]
    made = ovrin.generate_many(np.column_stack([lats[rows], lons[rows]]), jobs=_jobs(jobs),
                               bits=bits)
    out = frame[kept].copy()
    columns: dict[str, list[str | None]] = {name: [None] * len(frame) for name in _ADDRESS}
    for i, address in zip(rows, made):
        for name, value in address.to_dict().items():
            columns[name][i] = value
    for name in _ADDRESS:
        out[name] = pd.Series(columns[name], index=frame.index, dtype=object)
    out["reason"] = pd.Series(reasons, index=frame.index, dtype=object)
    return out


def generate(df: DataFrame, lat: str = "lat", lon: str = "lon", *, bits: int = 256,
             keep: Sequence[str] | None = None, jobs: int | None = None,
             errors: str = "reason") -> DataFrame:
    """An address for the coordinate of every row: the kept columns (by default all but `lat`
    and `lon`; an id column is carried through), then publicKey, locationCommitment and
    zkpProof as Address.to_dict() gives them, and reason, for a row whose coordinate is no
    coordinate (the message ovrin.generate() raises)."""
    df = _frame(df, "generate")
    _columns(df, [lat, lon], "generate")
    ovrin.generate_many([], jobs=jobs, bits=bits)  # the arguments' errors now, not on a worker
    kept = _kept(df, keep, [lat, lon])
    meta = _meta(df, kept, {name: "object" for name in [*_ADDRESS, "reason"]})
    return _map(df, _generate_partition, lat, lon, kept, bits, jobs, _checked_errors(errors),
                _fresh(), meta=meta, token="ovrin-generate")


# ------------------------------------------------------------------------------------------------
# locate


def _address_of(item: Any) -> ovrin.Address:
    """An Address, its dict (to_dict(), or a row's) or its JSON line; the proof is not read by
    locate, so a row without one is given a placeholder."""
    if isinstance(item, ovrin.Address):
        return item
    if isinstance(item, (str, bytes)):
        return ovrin.Address.from_json(item)
    if isinstance(item, dict):
        try:
            public_key, commitment = item["publicKey"], item["locationCommitment"]
            proof = item.get("zkpProof")
            if not isinstance(proof, str) or not proof:
                proof = "0|0"
            return ovrin.Address(bytes.fromhex(public_key), bytes.fromhex(commitment), proof)
        except (KeyError, TypeError, ValueError) as error:
            raise ovrin.Error(f"not an address: {error}") from None
    raise TypeError(f"expected an ovrin.Address, its dict or its JSON line, not "
                    f"{type(item).__name__}")


def _locations(items: Sequence[Any], jobs: int | None, errors: str
               ) -> list[tuple[str | None, ovrin.Location | None, str | None]]:
    """For each item: its public key in hex, its Location, and the reason when it has no cell."""
    read: list[ovrin.Address | None] = []
    reasons: list[str | None] = []
    for item in items:
        try:
            read.append(_address_of(item))
            reasons.append(None)
        except (ovrin.Error, TypeError) as error:
            if errors == "raise":
                raise
            read.append(None)
            reasons.append(str(error))
    found = iter(ovrin.locate_many([a for a in read if a is not None], jobs=_jobs(jobs)))
    results: list[tuple[str | None, ovrin.Location | None, str | None]] = []
    for address, reason in zip(read, reasons):
        if address is None:
            results.append((None, None, reason))
            continue
        location = next(found)
        if not location and errors == "raise":
            raise ovrin.Error(location.reason)
        results.append((address.public_key.hex(), location, location.reason))
    return results


def _located_line(public_key: str | None, location: ovrin.Location | None,
                  reason: str | None) -> dict[str, Any]:
    """What ovrin-tool locate writes for the record."""
    line: dict[str, Any] = {"publicKey": public_key}
    if location and location.cell:
        line.update(cell=list(location.cell), lat=location.lat, lon=location.lon)
    else:
        line.update(cell=None, reason=reason)
    return line


def _locate_partition(frame: pd.DataFrame, kept: list[str], jobs: int | None,
                      errors: str) -> pd.DataFrame:
    present = [name for name in _ADDRESS if name in frame.columns]
    rows = frame[present].to_dict("records")
    results = _locations(rows, jobs, errors)
    out = frame[kept].copy()
    out["cell"] = pd.Series([loc.cell if loc else None for _, loc, _ in results],
                            index=frame.index, dtype=object)
    for name in ("lat", "lon"):
        out[name] = pd.Series([getattr(loc, name) if loc else np.nan for _, loc, _ in results],
                              index=frame.index, dtype=np.float64)
    out["reason"] = pd.Series([reason for *_, reason in results], index=frame.index, dtype=object)
    return out


def locate(data: DataFrame | Bag, *, keep: Sequence[str] | None = None,
           jobs: int | None = None, errors: str = "reason") -> DataFrame | Bag:
    """The cell of every record, from its public key and location commitment alone, as
    ovrin.locate() finds it. A DataFrame of addresses (the columns publicKey and
    locationCommitment in hex, as generate() makes them) gives the kept columns (by default
    all) with cell, lat, lon (its middle) and reason; a Bag of Address objects, their dicts or
    their JSON lines gives what ovrin-tool locate writes for each, as a dict."""
    errors = _checked_errors(errors)
    ovrin.locate_many([], jobs=jobs)
    if isinstance(data, Bag):
        def located(items: Sequence[Any]) -> list[dict[str, Any]]:
            return [_located_line(*result) for result in _locations(list(items), jobs, errors)]
        return _map(data, located)
    df = _frame(data, "locate")
    _columns(df, _ADDRESS[:2], "locate")
    kept = _kept(df, keep if keep is not None else list(df.columns), [])
    meta = _meta(df, kept, {"cell": "object", "lat": "float64", "lon": "float64",
                            "reason": "object"})
    return _map(df, _locate_partition, kept, jobs, errors, meta=meta, token="ovrin-locate")


# ------------------------------------------------------------------------------------------------
# verify


@dataclasses.dataclass(frozen=True)
class _ContextPolicy:
    """Which contexts a record may be bound to: exactly `expected`, or any when `any` is set. The
    one place that tells the library, so that a policy of its own takes this one's place."""

    expected: bytes | str | None
    any: bool

    @staticmethod
    def of(context: bytes | str | None, any_context: bool) -> _ContextPolicy:
        if any_context and context is not None:
            raise TypeError("verify() takes context= or any_context=True, not both")
        if not any_context and context is None:
            raise TypeError("verify() needs the context every record must be bound to "
                            "(context=...), or any_context=True to accept any")
        return _ContextPolicy(None if any_context else context, any_context)

    def verdicts(self, records: list[Any], jobs: int | None) -> list[dict[str, Any]]:
        return ovrin.verify_boxes(records, self.expected, any_context=self.any, jobs=jobs)


# A value that is no record line (a missing value, a number) is refused as a line that is not
# the record's grammar is.
_NOT_A_RECORD = {"publicKey": None, "context": None, "valid": False, "reason": "Format",
                 "detail": "not a record line"}


def _verdicts(items: Sequence[Any], policy: _ContextPolicy, jobs: int | None,
              errors: str, first_line: int = 1) -> list[dict[str, Any]]:
    lines = [isinstance(item, (str, bytes, ovrin.BoxRecord)) for item in items]
    found = iter(policy.verdicts([i for i, ok in zip(items, lines) if ok], _jobs(jobs)))
    verdicts = [next(found) if ok else dict(_NOT_A_RECORD) for ok in lines]
    # A line that is no record is numbered by its place among all the items, as the tool
    # numbers the lines of its input.
    for number, verdict in enumerate(verdicts, first_line):
        if "detail" in verdict:
            verdict["line"] = number
    if errors == "raise":
        for verdict in verdicts:
            if not verdict["valid"]:
                error = ovrin.BoxError(f"{verdict['reason']}: the record is refused")
                error.reason = verdict["reason"]
                raise error
    return verdicts


def _verify_partition(frame: pd.DataFrame, column: str, kept: list[str], policy: _ContextPolicy,
                      jobs: int | None, errors: str) -> pd.DataFrame:
    verdicts = _verdicts(frame[column].tolist(), policy, jobs, errors)
    out = frame[kept].copy()
    out["publicKey"] = pd.Series([v["publicKey"] for v in verdicts], index=frame.index,
                                 dtype=object)
    out["context"] = pd.Series([v["context"] for v in verdicts], index=frame.index,
                               dtype=object)
    out["valid"] = pd.Series([v["valid"] for v in verdicts], index=frame.index, dtype=bool)
    out["box"] = pd.Series([v.get("box") for v in verdicts], index=frame.index, dtype=object)
    out["reason"] = pd.Series([v.get("reason") for v in verdicts], index=frame.index,
                              dtype=object)
    return out


def verify(data: DataFrame | Bag, context: bytes | str | None = None, *,
           any_context: bool = False, column: str = "record",
           keep: Sequence[str] | None = None, jobs: int | None = None,
           errors: str = "reason") -> DataFrame | Bag:
    """The verdict of every location box proof, as ovrin-tool verify gives it: each record
    must be bound to exactly `context` (a verifier's nonce), or any_context=True accepts any.
    A Bag of record lines (str, bytes) or BoxRecords gives a Bag of the verdicts as
    ovrin.verify_boxes() returns them; a DataFrame with the records' lines in `column` gives
    the kept columns (by default all but `column`) with publicKey, valid, box (micro-degrees,
    [lat_min, lat_max, lon_min, lon_max]) and reason. A value that is no line is refused as
    "Format". With errors="raise", a refused record raises ovrin.BoxError."""
    policy = _ContextPolicy.of(context, any_context)
    policy.verdicts([], jobs)
    errors = _checked_errors(errors)
    if isinstance(data, Bag):
        # Each partition learns where it starts from the lengths of those before it.
        parts = data.map_partitions(list).to_delayed()  # type: ignore[no-untyped-call]
        counts = [dask.delayed(len)(part) for part in parts]
        starts = [dask.delayed(sum)(counts[:i], 1) for i in range(len(parts))]
        judged = [dask.delayed(_verdicts)(part, policy, jobs, errors, start)
                  for part, start in zip(parts, starts)]
        return cast(Bag, db.from_delayed(judged))  # type: ignore[no-untyped-call]
    df = _frame(data, "verify")
    _columns(df, [column], "verify")
    kept = _kept(df, keep, [column])
    meta = _meta(df, kept, {"publicKey": "object", "context": "object", "valid": "bool",
                            "box": "object", "reason": "object"})
    return _map(df, _verify_partition, column, kept, policy, jobs, errors, meta=meta,
                token="ovrin-verify")


# ------------------------------------------------------------------------------------------------
# prove


# Given box and bbox as the caller gave them, of which it refuses a wrong pair.
_prove_boxes: Any = ovrin.prove_boxes


def _secret_path(pattern: str, partition: int) -> str:
    """The pattern's `*` as the partition's number and a suffix drawn for this computation, so
    that a partition computed again (a lost worker, a second compute()) never meets an older
    file."""
    return pattern.replace("*", f"{partition}-{_random.token_hex(8)}")


def _prove_partition(frame: pd.DataFrame, lat: str, lon: str, kept: list[str], box: Any,
                     bbox: Any, context: bytes | str, pattern: str, jobs: int | None,
                     errors: str, _call: str, partition_info: dict[str, Any] | None = None
                     ) -> pd.DataFrame:
    number = partition_info["number"] if partition_info else 0
    path = _secret_path(pattern, number)
    coordinates = zip(frame[lat].tolist(), frame[lon].tolist())
    proved = _prove_boxes(coordinates, box, bbox=bbox, context=context, secrets=path,
                          jobs=_jobs(jobs))
    if errors == "raise":
        for label, result in zip(frame.index, proved):
            if isinstance(result, ovrin.BoxError):
                error = ovrin.BoxError(f"row {label!r}: {result}")
                error.reason = result.reason
                raise error
    out = frame[kept].copy()
    records: list[str | None] = []
    files: list[str | None] = []
    lines: list[int | None] = []
    written = 0
    for result in proved:
        refused = isinstance(result, ovrin.BoxError)
        written += not refused
        records.append(None if refused else result.to_json())
        files.append(None if refused else path)
        lines.append(None if refused else written)
    out["record"] = pd.Series(records, index=frame.index, dtype=object)
    out["secretFile"] = pd.Series(files, index=frame.index, dtype=object)
    out["secretLine"] = pd.Series(lines, index=frame.index, dtype="Int64")
    out["reason"] = pd.Series([str(r) if isinstance(r, ovrin.BoxError) else None
                               for r in proved], index=frame.index, dtype=object)
    return out


def prove(df: DataFrame, box: Any = None, context: bytes | str = b"", *, secrets: str,
          bbox: Any = None, lat: str = "lat", lon: str = "lon",
          keep: Sequence[str] | None = None, jobs: int | None = None,
          errors: str = "reason") -> DataFrame:
    """A location box proof for the position of every row, each under a fresh key, that it lies
    in the box (box=(lat_min, lat_max, lon_min, lon_max) or bbox=(west, south, east, north), as
    ovrin.prove_box() takes them), bound to `context`.

    `secrets` is a path pattern with one `*`, such as "/data/secrets/part-*.secret": each
    partition's secrets go, on the worker that proves it, to a new file of mode 0600 whose `*`
    is the partition's number and a unique suffix, on the disk before the partition's records
    are returned; a partition computed again writes a file of its own, never over an older one.
    A relative pattern is taken from the current directory here. The files are in the format
    of ovrin-tool prove's secret files: BoxSecret.load_all() and ovrin-tool open read them.

    The rows: the kept columns (by default all but `lat` and `lon`, which are dropped whatever
    `keep` says, since the position is what the proof keeps private), record (the JSON line),
    secretFile and secretLine (the secret's line in it, from 1), and reason for a row that
    cannot be proved ("ProveOutside: ...")."""
    df = _frame(df, "prove")
    _columns(df, [lat, lon], "prove")
    if not isinstance(secrets, str) or secrets.count("*") != 1:
        raise ValueError(f"secrets must be a path with one '*', not {secrets!r}")
    pattern = os.path.abspath(secrets)
    # The box, the context and jobs are refused here, before any partition: no row, no file.
    _prove_boxes([], box, bbox=bbox, context=context, secrets=pattern, jobs=jobs)
    kept = [name for name in _kept(df, keep, [lat, lon]) if name not in (lat, lon)]
    meta = _meta(df, kept, {"record": "object", "secretFile": "object", "secretLine": "Int64",
                            "reason": "object"})
    return _map(df, _prove_partition, lat, lon, kept, box, bbox, context, pattern, jobs,
                _checked_errors(errors), _fresh(), meta=meta, token="ovrin-prove")

