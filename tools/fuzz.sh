#!/usr/bin/env bash
# Runs every fuzz target of a libFuzzer build for a bounded time, starting from its seeds.
# usage: tools/fuzz.sh BUILD_DIR SECONDS
set -euo pipefail
build=$1 seconds=$2
status=0
for seeds in fuzz/corpus/*/; do
  name=$(basename "$seeds")
  # New inputs are kept in the build tree, never written into the checked-in seeds.
  work="$build/corpus/$name"
  log="$build/fuzz-$name.log"
  mkdir -p "$work" "$build/artifacts"
  # libFuzzer caps inputs at the largest seed; BLAKE3 inputs need room for several chunks.
  limit=()
  [ "$name" = blake3 ] && limit=(-max_len=10000)
  if "$build/fuzz/ovrin_fuzz_$name" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    "${limit[@]}" -artifact_prefix="$build/artifacts/$name-" "$work" "$seeds" >"$log" 2>&1; then
    runs=$(awk '/^stat::number_of_executed_units/ {print $2}' "$log")
    echo "fuzz $name: ${runs:-?} inputs in ${seconds} s, every property held"
  else
    echo "fuzz $name: FAILED, see $log; the input is under $build/artifacts/"
    tail -n 40 "$log"
    status=1
  fi
done
exit $status
