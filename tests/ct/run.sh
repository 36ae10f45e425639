#!/usr/bin/env bash
# The constant-time checks of `make ct`, over the ct build in BUILD (build-ct):
#   tests/ct/run.sh BUILD
# 1. Each check program under memcheck with its secrets marked undefined: no branch and no memory
#    address may depend on them.
# 2. Each planted leak, one a run: memcheck must report it, first and at the planted branch, or
#    the check proves nothing.
# 3. The functions that handle secrets (secret_functions.txt) in the library's object code: no
#    division in them, which memcheck cannot see; and a planted division must be found.
# A further check is one more entry in CHECKS (and its plants in PLANTS).
set -euo pipefail

build=${1:?usage: tests/ct/run.sh BUILD}
here=$(dirname "$0")
programs=$build/tests/ct
logs=$build/ct-logs
mkdir -p "$logs"
# The Makefile's CT_VALGRIND, when it runs this.
read -r -a memcheck <<<"${CT_VALGRIND:-valgrind -q --error-exitcode=99 --suppressions=$here/ct.supp --suppressions=$here/boxproof_ct.supp}"

# The check programs, each run clean.
CHECKS=(
  ovrin_ct_check
  ovrin_boxproof_ct
  ovrin_text_ct
  ovrin_msm_ct
)
# The planted leaks: "PROGRAM ARGUMENT FUNCTION", the reported branch to lie in FUNCTION.
PLANTS=(
  "ovrin_ct_check canary CheckTheMarksHold"
  "ovrin_ct_check plant-export ovrin::(anonymous namespace)::ExportAddress"
  "ovrin_ct_check plant-exponent ovrin::PowModSec"
  "ovrin_boxproof_ct canary BranchOnBlinding"
  "ovrin_boxproof_ct canary-v2 BranchOnVersion2Blinding"
  "ovrin_text_ct plant-hex-write ovrin::boxproof::detail::HexEncode"
  "ovrin_text_ct plant-hex-read ovrin::boxproof::detail::HexDecode"
  "ovrin_text_ct plant-decimal-write ovrin::boxproof::detail::(anonymous namespace)::FormatDecimal"
  "ovrin_text_ct plant-decimal-read ovrin::boxproof::detail::(anonymous namespace)::ParseDecimal"
  "ovrin_text_ct plant-coordinate ovrin::boxproof::(anonymous namespace)::Read"
  "ovrin_msm_ct canary (anonymous namespace)::BranchySelect"
  "ovrin_msm_ct plant-digit ovrin::ristretto255::msm::SecretMultiScalarMul"
  "ovrin_msm_ct plant-mask ovrin::ristretto255::msm::SecretSubsetSum"
)

for check in "${CHECKS[@]}"; do
  # Without origins the run takes half the time; a failure runs again with them, to say where
  # the secret came from.
  if ! "${memcheck[@]}" "$programs/$check" >"$logs/$check.log" 2>&1; then
    cat "$logs/$check.log"
    echo "ct: $check failed; again with the origins of the secrets:"
    "${memcheck[@]}" --track-origins=yes "$programs/$check" || true
    exit 1
  fi
  tail -n 1 "$logs/$check.log"
done

for plant in "${PLANTS[@]}"; do
  read -r check argument function <<<"$plant"
  log=$logs/$check-$argument.log
  status=0
  "${memcheck[@]}" --exit-on-first-error=yes "$programs/$check" "$argument" >"$log" 2>&1 ||
    status=$?
  # The innermost two frames of the first report: the branch, inlined or not, and its function.
  frames=$(sed -n '/depends on uninitialised value/,/^==[0-9]*== *$/p' "$log" |
    grep -m 2 -E '(at|by) 0x' || true)
  if [ "$status" -ne 99 ] || ! grep -qF -- "$function(" <<<"$frames"; then
    echo "ct: the leak planted by '$check $argument' was not reported in $function"
    cat "$log"
    exit 1
  fi
done
echo "ct: each of the ${#PLANTS[@]} planted branches on a secret was reported where it was planted"

python3 "$here/divisions.py" "$here/secret_functions.txt" "$build/libovrin.a"
planted=$(python3 "$here/divisions.py" --present-only "$here/secret_functions.txt" \
  "$programs/libovrin_ct_planted_division.a" || true)
for division in 'div ' '__umodti3'; do
  if ! grep -q "^ct: division in ovrin::bigrand::SecretBelow(.*$division" <<<"$planted"; then
    echo "ct: the planted division ($division) in the draw below a bound was not found"
    echo "$planted"
    exit 1
  fi
done
echo "ct: the planted divisions by a secret, by instruction and by helper, were found"
