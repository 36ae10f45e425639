#!/usr/bin/python3
"""ovrin.dask's verify over worker processes of this machine against one process that verifies
the same records with ovrin.verify_boxes on the same number of threads, in one run:

  - one process, 8 threads: the reference;
  - a cluster of 4 worker processes, each verifying its partitions on 2 threads;
  - a cluster of 8 worker processes, each on 1 thread; target: at most 1.15 times the
    reference, so that the engine costs little where it is not needed;
  - one process with all the cores this process may use, for the record.

The records go from this process to the workers as a Bag and the verdicts come back, as they
would for a user's data; the clusters are started before the clock runs. The configurations
take turns round by round, so that a change in the machine's load falls on all of them.

Usage: dask_bench.py [BUILD_DIR] [--count N] [--rounds N]"""
import argparse
import os
import statistics
import sys
import tempfile
import time

TARGET = 1.15
BOX = (48.81, 48.91, 2.22, 2.47)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--count", type=int, default=8000)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    try:
        import dask.bag as db
        from distributed import Client, LocalCluster
    except ImportError as error:
        print(f"dask_bench: skipped, Dask is not installed ({error})")
        return
    import ovrin
    import ovrin.dask

    with tempfile.TemporaryDirectory() as scratch:
        made = ovrin.prove_boxes([(48.85 + i * 0.0001, 2.3) for i in range(400)], BOX,
                                 context="n", secrets=os.path.join(scratch, "s"))
    lines = [made[i % len(made)].to_json() for i in range(args.count)]
    cores = len(os.sched_getaffinity(0))
    expected = ovrin.verify_boxes(lines[:50], "n")

    def one_process(jobs):
        return lambda: ovrin.verify_boxes(lines, "n", jobs=jobs)

    clusters, clients = [], []
    sides = {"1 process, 8 threads": one_process(8)}
    for workers, jobs in [(4, 2), (8, 1)]:
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                               host="127.0.0.1", dashboard_address=None, silence_logs=50,
                               scheduler_kwargs={"dashboard_address": "127.0.0.1:0"})
        client = Client(cluster, set_as_default=False)
        clusters.append(cluster)
        clients.append(client)

        def on_cluster(client=client, workers=workers, jobs=jobs):
            bag = db.from_sequence(lines, npartitions=2 * workers)
            return ovrin.dask.verify(bag, "n", jobs=jobs).compute(scheduler=client.get)

        sides[f"{workers} workers x {jobs} thread{'s' if jobs > 1 else ''}"] = on_cluster
    sides[f"1 process, {cores} threads"] = one_process(cores)
    try:
        for side in sides.values():  # warm: the workers import the module, the caches fill
            assert side()[:50] == expected
        times = {name: [] for name in sides}
        for round_ in range(args.rounds):
            order = list(sides.items())
            if round_ % 2:
                order.reverse()
            for name, side in order:
                start = time.perf_counter()
                side()
                times[name].append(time.perf_counter() - start)
    finally:
        for client in clients:
            client.close()
        for cluster in clusters:
            cluster.close()

    reference = statistics.median(times["1 process, 8 threads"])
    print(f"verify of {args.count} records ({args.rounds} rounds, the median; 1 process with "
          f"8 threads {reference:.2f} s, {args.count / reference:.0f} records/s):")
    for name, measured in times.items():
        seconds = statistics.median(measured)
        shown = f"  {name:<24} {seconds:6.2f} s  ratio {seconds / reference:.3f}"
        if name.startswith("8 workers"):
            ratio = seconds / reference
            shown += f"   <= {TARGET}  {'PASS' if ratio <= TARGET else 'MISS'}"
        print(shown)
    print(f"load average {os.getloadavg()[0]:.1f} at the end")


if __name__ == "__main__":
    main()
