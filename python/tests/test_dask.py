"""ovrin.dask on a cluster of worker processes on this machine: every result row for row and in
order against the module's own batches, the tool and libsodium; bad rows; the secret files of
prove; a worker killed while a computation runs."""
import glob
import json
import os
import signal
import stat
import time

import pytest

pytest.importorskip("distributed", reason="Dask's distributed scheduler (python3-distributed) "
                    "is not installed")
pd = pytest.importorskip("pandas", reason="Dask's DataFrame needs pandas (python3-pandas)")
import dask.bag as db  # noqa: E402
import dask.dataframe as dd  # noqa: E402
import numpy as np  # noqa: E402
from distributed import Client, LocalCluster  # noqa: E402

import ovrin  # noqa: E402
import ovrin.dask as odask  # noqa: E402
from conftest import cell_bytes_of, run_tool  # noqa: E402

PARIS = (48.81, 48.91, 2.22, 2.47)  # lat_min, lat_max, lon_min, lon_max


@pytest.fixture(scope="module")
def client():
    with LocalCluster(n_workers=3, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None, silence_logs=50,
                      # the scheduler's HTTP server (health, metrics) on a free port
                      scheduler_kwargs={"dashboard_address": "127.0.0.1:0"}) as cluster, \
            Client(cluster) as connected:
        yield connected


def places(count, partitions):
    """Positions in the Paris box along a diagonal, with an id out of order."""
    frame = pd.DataFrame({
        "id": [f"p{(i * 7) % count}" for i in range(count)],
        "lat": 48.8101 + np.arange(count) * (0.0998 / count),
        "lon": 2.2201 + np.arange(count) * (0.2498 / count),
        "name": [f"site {i}" for i in range(count)]})
    return frame, dd.from_pandas(frame, npartitions=partitions)


def records_and_lines(tmp_path, count):
    """`count` lines of records of the Paris box under context "n" (a hundred of them, over and
    over: the verifier's work is the same), some of them broken."""
    coordinates = [(48.85 + i * 0.0005, 2.3) for i in range(100)]
    made = ovrin.prove_boxes(coordinates, PARIS, context="n", secrets=tmp_path / "all.secret")
    lines = [made[i % 100].to_json() for i in range(count)]
    lines[3] = lines[3].replace('"proof":"', '"proof":"00', 1)  # not the proof's length
    lines[10] = lines[10][:-20] + "0" * 19 + "}"  # a proof that does not hold, or no record
    lines[17] = "not a record"
    other = ovrin.prove_boxes([(48.85, 2.3)], PARIS, context="m", secrets=tmp_path / "m.secret")
    lines[25] = other[0].to_json()  # another context
    return lines


def test_generate_gives_each_row_an_address_of_its_cell(client, sodium):
    frame, df = places(1200, 5)
    frame.loc[7, "lat"], frame.loc[300, "lon"], frame.loc[301, "lat"] = 91.0, "east", np.nan
    df = dd.from_pandas(frame, npartitions=5)
    made = odask.generate(df, bits=64, jobs=2).compute()
    assert list(made.columns) == ["id", "name", "publicKey", "locationCommitment", "zkpProof",
                                  "reason"]
    assert made.index.equals(frame.index) and made["id"].equals(frame["id"])
    bad = {7: "latitude: 91 is outside [-90, 90]", 300: "longitude: 'east' is not a number",
           301: "latitude: nan is outside [-90, 90]"}
    assert made["reason"].dropna().to_dict() == bad
    for i, row in made.drop(index=list(bad)).iterrows():
        address = ovrin.Address(bytes.fromhex(row.publicKey), bytes.fromhex(row.locationCommitment),
                                row.zkpProof)
        cell = ovrin.cell(frame.lat[i], frame.lon[i])
        assert sodium.commits_to(address.public_key, address.location_commitment,
                                 cell_bytes_of(*cell)), i
    assert made.drop(index=list(bad))["publicKey"].is_unique
    kept = odask.generate(df, bits=64, keep=["id", "lat"]).partitions[0].compute()
    assert list(kept.columns[:2]) == ["id", "lat"]


def test_locate_is_locate_many_and_the_tools_locate(client):
    addresses = ovrin.generate_many([(48.85 + i * 0.01, 2.3 - i * 0.02) for i in range(40)],
                                    bits=64)
    rows = pd.DataFrame([dict(a.to_dict(), id=i) for i, a in enumerate(addresses)])
    rows.loc[5, "publicKey"] = "01" * 32  # not a point of the group
    rows.loc[9, "locationCommitment"] = "zz"  # not hexadecimal
    rows.loc[12, "zkpProof"] = None  # never read
    found = odask.locate(dd.from_pandas(rows, npartitions=3), jobs=2).compute()
    expected = ovrin.locate_many([a for i, a in enumerate(addresses) if i not in (5, 9)])
    expected.insert(5, ovrin.locate(ovrin.Address(b"\1" * 32, addresses[5].location_commitment,
                                                  addresses[5].zkp_proof)))
    for i, location in enumerate(expected[:9] + [None] + expected[9:]):
        row = found.loc[i]
        if location is None:
            assert row.cell is None and row.reason.startswith("not an address"), row
        else:
            assert (row.cell, row.reason) == (location.cell, location.reason)
            assert (row.lat, row.lon) == (location.lat, location.lon) or not location
    assert list(found["id"]) == list(range(40))

    lines = [a.to_json() for a in addresses] + ["{}"]
    bag = odask.locate(db.from_sequence(lines, npartitions=4)).compute()
    tool = [json.loads(line) for line in
            run_tool("locate", stdin="\n".join(lines[:-1]) + "\n").stdout.split("\n")
            if line]
    assert bag[:-1] == tool
    assert bag[-1]["cell"] is None and bag[-1]["publicKey"] is None


def test_verify_is_the_tools_verdict_row_for_row(client, tmp_path):
    lines = records_and_lines(tmp_path, 2000)
    bag = db.from_sequence(lines, npartitions=6)
    tool = run_tool("verify", "--context", "n", stdin="\n".join(lines) + "\n").stdout
    assert odask.verify(bag, context="n", jobs=2).compute() == [
        json.loads(line) for line in tool.splitlines()]
    frame = pd.DataFrame({"record": lines, "n": range(len(lines))})
    frame.loc[30, "record"] = None  # a missing value
    verdicts = odask.verify(dd.from_pandas(frame, npartitions=5), any_context=True).compute()
    expected = ovrin.verify_boxes([line or "" for line in frame["record"]], any_context=True)
    assert list(verdicts.columns) == ["n", "publicKey", "context", "valid", "box", "reason"]
    assert list(verdicts["n"]) == list(range(len(lines)))
    assert verdicts.drop(columns="n").to_dict("records") == [
        {"publicKey": v["publicKey"], "context": v["context"], "valid": v["valid"],
         "box": v.get("box"),
         "reason": v.get("reason")} for v in expected]
    assert verdicts["reason"].dropna().to_dict() == {3: "Length", 10: expected[10]["reason"],
                                                     17: "Format", 30: "Format"}


def test_prove_keeps_each_partitions_secrets_in_a_file_of_its_own(client, tmp_path):
    frame, df = places(600, 4)
    frame.loc[2, "lat"] = 49.5  # outside the box
    frame.loc[3, "lon"] = float("nan")
    df = dd.from_pandas(frame, npartitions=4)
    proved = odask.prove(df, PARIS, "nonce-7f3a", secrets=str(tmp_path / "part-*.secret"),
                         keep=["id", "lat"], jobs=2)
    first = proved.compute()
    deadline = time.monotonic() + 30
    while client.who_has() and time.monotonic() < deadline:  # the cluster forgets the results
        time.sleep(0.01)
    second = proved.compute()  # computed again, each partition writes a new file
    files = sorted(glob.glob(str(tmp_path / "part-*.secret")))
    assert len(files) == 8 and set(first.secretFile.dropna()).isdisjoint(second.secretFile)
    assert list(first.columns) == ["id", "record", "secretFile", "secretLine", "reason"]
    assert first["id"].equals(frame["id"])
    assert first.reason[2] == "ProveOutside: the position lies outside the box"
    assert first.reason[3].startswith("ProveCoord: lon: ")
    assert first.reason.notna().sum() == 2
    for path in files:
        assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
        number = int(os.path.basename(path).split("-")[1])
        assert number in range(4)
    for proved_rows in (first, second):
        good = proved_rows.dropna(subset=["record"])
        assert all(v["valid"] for v in ovrin.verify_boxes(good.record, "nonce-7f3a"))
        secrets = {path: ovrin.BoxSecret.load_all(path) for path in set(good.secretFile)}
        for i, row in good.iterrows():
            secret = secrets[row.secretFile][row.secretLine - 1]
            opened = ovrin.check_opening(row.record, secret.opening(), "nonce-7f3a")
            assert opened == (round(frame.lat[i], 6), round(frame.lon[i], 6))
        # A file holds its partition's proved rows, and nothing else.
        assert sum(len(s) for s in secrets.values()) == len(good)
    text = first.to_json()
    assert "secretKey" not in text and "Blinding" not in text


def test_a_worker_killed_mid_run_leaves_the_others_to_finish(client, tmp_path):
    frame, df = places(1200, 12)
    proved = odask.prove(df, PARIS, "n", secrets=str(tmp_path / "part-*.secret"), jobs=1)
    future = client.compute(proved)
    pids = client.run(os.getpid)
    deadline = time.monotonic() + 60
    while not glob.glob(str(tmp_path / "part-*.secret")) and time.monotonic() < deadline:
        time.sleep(0.02)
    assert not future.done()
    os.kill(next(iter(pids.values())), signal.SIGKILL)
    result = future.result(timeout=120)
    assert result.reason.isna().all() and result["id"].equals(frame["id"])
    files = glob.glob(str(tmp_path / "part-*.secret"))
    assert len(files) >= 12 and set(result.secretFile) <= set(files)
    for path, rows in result.groupby("secretFile"):
        secrets = ovrin.BoxSecret.load_all(path)
        assert len(secrets) == len(rows)
        for i, row in rows.iterrows():
            assert secrets[row.secretLine - 1].public_key.hex() == json.loads(
                row.record)["publicKey"]


@pytest.mark.parametrize("call, error, message", [
    (lambda df: odask.verify(df), TypeError, "any_context=True"),
    (lambda df: odask.verify(df, "n", any_context=True), TypeError, "not both"),
    (lambda df: odask.verify(df, "n", column="nope"), KeyError, "no column 'nope'"),
    (lambda df: odask.generate(df, bits=3), ovrin.Error, "bits: 3 is outside"),
    (lambda df: odask.generate(df, errors="ignore"), ValueError, "'reason' or 'raise'"),
    (lambda df: odask.generate(df.compute()), TypeError, "takes a dask DataFrame"),
    (lambda df: odask.prove(df, PARIS, secrets="s.secret"), ValueError, "one '*'"),
    (lambda df: odask.prove(df, (48.9, 48.8, 2, 3), secrets="*"), ovrin.BoxError, "ProveRegion"),
    (lambda df: odask.prove(df, PARIS, "x" * 1025, secrets="*"), ovrin.BoxError, "ProveContext"),
    (lambda df: odask.locate(df), KeyError, "'publicKey'"),
    (lambda df: odask.locate(df.to_bag(), jobs=0), ovrin.Error, "jobs"),
])
def test_bad_arguments_are_refused_at_the_call(call, error, message):
    _, df = places(10, 2)
    with pytest.raises(error, match=message):
        call(df)


def test_errors_raise_ends_the_computation_at_a_bad_row(client, tmp_path):
    frame, _ = places(40, 2)
    frame.loc[30, "lat"] = 49.5
    df = dd.from_pandas(frame, npartitions=2)
    with pytest.raises(ovrin.BoxError, match="row 30: ProveOutside: the position lies outside"):
        odask.prove(df, PARIS, secrets=str(tmp_path / "*"), errors="raise").compute()
    frame.loc[30, "lat"] = 91
    with pytest.raises(ovrin.Error, match="row 30: latitude: 91 is outside"):
        odask.generate(dd.from_pandas(frame, npartitions=2), bits=64, errors="raise").compute()
    bag = db.from_sequence(["{}"], npartitions=1)
    with pytest.raises(ovrin.BoxError) as raised:
        odask.verify(bag, any_context=True, errors="raise").compute()
    assert raised.value.reason == "Format"
    with pytest.raises(ovrin.Error):
        odask.locate(bag, errors="raise").compute()
