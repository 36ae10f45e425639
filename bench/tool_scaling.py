#!/usr/bin/env python3
"""Addresses per second of `ovrin-tool generate --count 2000` at several --jobs, each against
the same number of independent `--jobs 1` processes run at once (each making 2000 as well).

The ratio is the one-process rate over the combined rate of the independent processes; the
target is at least 0.95 at every count. Each figure is the median of a few rounds, the two
sides taken in turn, so that a change in the machine's load falls on both."""
import os
import statistics
import subprocess
import sys
import time

COUNT = 2000
ROUNDS = 5
TARGET = 0.95


def run_all(commands):
    """Starts every command at once and returns the seconds until the last has ended."""
    start = time.monotonic()
    processes = [subprocess.Popen(c, stdout=subprocess.DEVNULL) for c in commands]
    for p in processes:
        if p.wait() != 0:
            sys.exit(f"failed: {' '.join(p.args)}")
    return time.monotonic() - start


def main():
    tool = sys.argv[1] if len(sys.argv) > 1 else "build/tool/ovrin-tool"

    def generate(count, jobs):
        return [tool, "generate", "--lat", "37.8199", "--lon", "-122.4783", "--count", str(count),
                "--jobs", str(jobs), "--quiet"]

    cores = len(os.sched_getaffinity(0))
    counts = sorted({1, 2, 4, 8, cores})
    print(f"ovrin-tool generate --count {COUNT}: {cores} cores, load average "
          f"{os.getloadavg()[0]:.1f} at the start (figures taken on a busy machine are noisy)")
    run_all([generate(200, 1)])  # a warm-up, not measured
    print(f"{'jobs':>5} {'one process /s':>15} {'independent /s':>15} {'ratio':>7}   target")
    for jobs in counts:
        ours, theirs = [], []
        for _ in range(ROUNDS):
            ours.append(COUNT / run_all([generate(COUNT, jobs)]))
            theirs.append(jobs * COUNT / run_all([generate(COUNT, 1)] * jobs))
        one, independent = statistics.median(ours), statistics.median(theirs)
        ratio = one / independent
        verdict = "PASS" if ratio >= TARGET else "MISS"
        print(f"{jobs:>5} {one:>15.0f} {independent:>15.0f} {ratio:>7.3f}   >= {TARGET}  {verdict}")
    print(f"load average {os.getloadavg()[0]:.1f} at the end")


if __name__ == "__main__":
    main()
