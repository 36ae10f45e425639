#!/usr/bin/python3
"""The verifier compiled to WebAssembly, against the library's own, measured in one run:

1. The page's size: at most 200 KB, and 100 KB gzipped.
2. Verifying a record in Node.js (the compiled VerifyBox of the record's line, through the
   binding the Node.js program uses) against the native VerifyBox of the same line, called
   through ctypes in the library's own loop (build/bench/libovrin_library_reference.so): at most
   3 times its time, for the city box and the whole Earth of the known-answer records of both
   versions (version 2 against the native VerifyAnyBox). The two
   sides take turns round by round, and the fastest round of each is compared, so that a change
   in the machine's load falls on both; processor time beside elapsed.

Usage: web_bench.py [BUILD_DIR] [--rounds N] [--seconds S]"""
import argparse
import ctypes
import gzip
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
PAGE_LIMIT, PAGE_GZIP_LIMIT = 200_000, 100_000
RATIO_TARGET = 3.0


def verdict(value, target):
    return f"<= {target}  {'PASS' if value <= target else 'MISS'}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--seconds", type=float, default=0.25, help="of each round, about")
    args = parser.parse_args()
    web = os.path.join(args.build, "web")
    page = os.path.join(web, "ovrin-verify.html")
    if not os.path.exists(page):
        print("web: not built (make web), nothing measured")
        return 0
    missed = False
    data = open(page, "rb").read()
    packed = len(gzip.compress(data, 9))
    print(f"page {page}: {len(data)} bytes   {verdict(len(data), PAGE_LIMIT)}; gzipped {packed} "
          f"bytes   {verdict(packed, PAGE_GZIP_LIMIT)}")
    missed |= len(data) > PAGE_LIMIT or packed > PAGE_GZIP_LIMIT

    reference = os.path.join(args.build, "bench", "libovrin_library_reference.so")
    if not os.path.exists(reference):
        print("web: the native reference (built with the Python module) is missing; speed not "
              "measured")
        return 0
    library = ctypes.CDLL(reference)
    library.ovrin_reference_verify.restype = ctypes.c_double
    library.ovrin_reference_verify.argtypes = [ctypes.c_char_p, ctypes.c_long]
    library.ovrin_reference_verify_any.restype = ctypes.c_double
    library.ovrin_reference_verify_any.argtypes = [ctypes.c_char_p, ctypes.c_long]
    kat = {}
    for data_file in ("location-proof-kat.jsonl", "location-proof-v2-kat.jsonl"):
        for line in open(os.path.join(TOP, "tests", "data", data_file)):
            vector = json.loads(line)
            kat[vector["kat"]] = json.dumps(vector["record"], separators=(",", ":"))
    for name, key, reference_verify in [
            ("version 1, city box", "lbp-v1-city", library.ovrin_reference_verify),
            ("version 1, whole Earth", "lbp-v1-earth", library.ovrin_reference_verify),
            ("version 2, city box", "lbp-v2-city", library.ovrin_reference_verify_any),
            ("version 2, whole Earth", "lbp-v2-earth", library.ovrin_reference_verify_any)]:
        record = kat[key].encode()
        with tempfile.NamedTemporaryFile(suffix=".jsonl") as f:
            f.write(record + b"\n")
            f.flush()
            node = subprocess.Popen(
                ["node", os.path.join(HERE, "web_bench.js"), os.path.join(web, "ovrin-wasm.js"),
                 os.path.join(TOP, "web", "verifier.js"), f.name],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

            def wasm(count):
                node.stdin.write(f"{count}\n")
                node.stdin.flush()
                elapsed, cpu = node.stdout.readline().split()
                return float(elapsed), float(cpu)

            def native(count):
                cpu = time_cpu()
                elapsed = reference_verify(record, count)
                assert elapsed >= 0, "the record did not verify"
                return elapsed, time_cpu() - cpu

            one = native(5)[0] / 5
            count = max(5, int(args.seconds / one))
            wasm(count)  # compiled and warmed before it is timed
            rounds = {"native": [], "wasm": []}
            for _ in range(args.rounds):
                rounds["native"].append(native(count))
                rounds["wasm"].append(wasm(count))
            node.stdin.close()
            node.wait()
        best = {side: [min(r[i] for r in rounds[side]) / count for i in (0, 1)]
                for side in rounds}
        ratio = best["wasm"][0] / best["native"][0]
        cpu_ratio = best["wasm"][1] / best["native"][1]
        print(f"verify, {name}: native VerifyBox {best['native'][0] * 1e6:.0f} us, Node.js "
              f"{best['wasm'][0] * 1e6:.0f} us a record ({count} a round, best of "
              f"{args.rounds})\n  elapsed   ratio {ratio:.2f}   {verdict(ratio, RATIO_TARGET)}\n"
              f"  processor ratio {cpu_ratio:.2f}")
        missed |= ratio > RATIO_TARGET
    print(f"load average {os.getloadavg()[0]:.1f} at the end")
    if missed:
        print("web: a target was missed")
    return 0


def time_cpu():
    return os.times().user + os.times().system


if __name__ == "__main__":
    sys.exit(main())
