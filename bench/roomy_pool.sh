#!/usr/bin/env bash
# The roomy machine's pool on programs whose live set is large: for each
# program of bench/pool (and the roomy cases of tests/run), the cycles, the
# collections, the pool at the end and the best run time of ROUNDS runs of
# `secdr-run --stats`, or the note of a run that ran out of cells.
#
#   bash bench/roomy_pool.sh [-r ROUNDS] [SECDR_RUN]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
rounds=3
if [[ ${1:-} == -r ]]; then
  rounds=$2
  shift 2
fi
run=$(realpath "${1:-build-bench/secdr-run}")
cases="$here/../tests/run/cases/roomy"
programs=(
  "insertion sort of 2,000|$here/pool/sort.scm|(2000)"
  "non-tail sum of 10^5|$here/pool/sum.scm|(100000)"
  "tail loop of 10^7|$cases/tail-loop-ten-million/tail-loop.scm|(1000 10000)"
  "fibonacci of 30|$cases/fibonacci-30/fibonacci.scm|(30)"
  "nested count 100^3|$cases/nested-count-million/nested-count.scm|(100)"
  "1000th prime|$cases/primes-thousandth/primes.scm|(1000)"
  "8 queens, all-of|$cases/queens-8-all-of/queens.scm|(8)"
)
for entry in "${programs[@]}"; do
  IFS='|' read -r name file args <<<"$entry"
  best=""
  report=""
  for ((k = 0; k < rounds; ++k)); do
    stats=$("$run" --machine=roomy --stats -a "$args" "$file" 2>&1 >/dev/null ||
      true)
    time=$(sed -n 's/^run time *= \(.*\) s$/\1/p' <<<"$stats")
    if [[ -z $best ]] || awk "BEGIN { exit !($time < $best) }"; then
      best=$time
      report=$stats
    fi
  done
  field() { sed -n "s/^$1 *= //p" <<<"$report"; }
  note=$(grep -o 'the last collection kept.*' <<<"$report" || true)
  printf '%s: cycles %s, collections %s, pool %s, run time %s s%s\n' \
    "$name" "$(field cycles)" "$(field collections)" "$(field pool)" "$best" \
    "${note:+ ($note)}"
done
