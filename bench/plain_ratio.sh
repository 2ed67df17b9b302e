#!/usr/bin/env bash
# Machine cycles of secdrc's code against the plain compiler's, over the
# Lisp programs of the examples (examples/lisp/*/program.scm), of the
# benchmarks (bench/lisp/*.scm) and of the corpus (bench/lisp/corpus/*.scm),
# each run with secdr-run --machine=exact --stats on its argument list
# (NAME.args beside a corpus program, args in an example's folder,
# examples/NAME/args for a benchmark, else `()`) in the default pool.
# Prints, per program and in sum, the cycles of both and their ratio, and
# whether each run fits the pool; a program that fits with the plain code
# and not with secdrc's is marked and makes the exit status 1.
#
# Usage: bash bench/plain_ratio.sh [BUILD_DIR]   (default: build)
# The plain compiler is PLAIN_LISPC, by default
# ../shared/bench/plain-compiler/plain_lispc.py beside the repository (or
# ../../shared/..., for a worktree one folder further down); it is not part
# of this repository.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
plain=${PLAIN_LISPC:-}
if [[ -z $plain ]]; then
  plain=$root/../shared/bench/plain-compiler/plain_lispc.py
  beyond=$root/../../shared/bench/plain-compiler/plain_lispc.py
  [[ ! -f $plain && -f $beyond ]] && plain=$beyond
fi
if [[ ! -f $plain ]]; then
  echo "plain_ratio.sh: the plain compiler $plain is missing;" \
    "set PLAIN_LISPC to its path" >&2
  exit 2
fi
for program in secdrc secdr-run; do
  if [[ ! -x $build/$program ]]; then
    echo "plain_ratio.sh: $build/$program is missing; build first" >&2
    exit 2
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# NAME SOURCE ARGS-FILE-OR-EMPTY, one line each.
programs() {
  local f name
  for f in "$root"/examples/lisp/*/program.scm; do
    name=$(basename "$(dirname "$f")")
    echo "$name $f $(dirname "$f")/args"
  done
  for f in "$root"/bench/lisp/*.scm; do
    name=$(basename "$f" .scm)
    local args="$root/examples/$name/args"
    [[ -f $args ]] || args=""
    echo "bench-$name $f $args"
  done
  for f in "$root"/bench/lisp/corpus/*.scm; do
    name=$(basename "$f" .scm)
    local args="${f%.scm}.args"
    [[ -f $args ]] || args=""
    echo "$name $f $args"
  done
}

# Runs CODE on ARGS: prints "CYCLES STATUS" (cycles 0 when none were shown).
run() {
  local code=$1 args=$2 status cycles
  if [[ -n $args ]]; then
    "$build/secdr-run" --machine=exact --stats "$code" "$args" >"$work/out" 2>"$work/err"
  else
    "$build/secdr-run" --machine=exact --stats -a '()' "$code" >"$work/out" 2>"$work/err"
  fi
  status=$?
  cycles=$(grep -o '^cycles *= *[0-9]*' "$work/err" | grep -o '[0-9]*$')
  echo "${cycles:-0} $status"
}

# A run fits the pool unless the pool ran out (secdr-run's status 3).
fits() { [[ $1 != 3 ]] && echo yes || echo no; }

printf '%-22s %10s %10s %7s  %s\n' program secdrc plain ratio "fits (secdrc/plain)"
sum_ours=0
sum_plain=0
count=0
lost=0
while read -r name source args; do
  if ! "$build/secdrc" -o "$work/ours" "$source" 2>"$work/cerr"; then
    echo "$name: secdrc failed: $(head -1 "$work/cerr")"
    lost=1
    continue
  fi
  if ! python3 "$plain" "$source" >"$work/plain" 2>"$work/cerr"; then
    echo "$name: the plain compiler refused it: $(head -1 "$work/cerr")"
    continue
  fi
  read -r ours ours_status < <(run "$work/ours" "$args")
  cp "$work/out" "$work/ours.out"
  read -r base base_status < <(run "$work/plain" "$args")
  same=""
  if [[ $ours_status == 0 && $base_status == 0 ]] &&
    ! cmp -s "$work/ours.out" "$work/out"; then
    same="  (results differ)"
  fi
  [[ $ours_status != 0 && $ours_status != 3 ]] &&
    same="$same  (secdrc's code ends with status $ours_status)"
  [[ $base_status != 0 && $base_status != 3 ]] &&
    same="$same  (the plain code ends with status $base_status)"
  mark=""
  if [[ $base_status != 3 && $ours_status == 3 ]]; then
    mark="  <- fits only with the plain code"
    lost=1
  fi
  awk -v n="$name" -v o="$ours" -v b="$base" -v fo="$(fits "$ours_status")" \
    -v fb="$(fits "$base_status")" -v m="$mark$same" \
    'BEGIN { printf "%-22s %10d %10d %7.3f  %s/%s%s\n", n, o, b, (b ? o / b : 0), fo, fb, m }'
  sum_ours=$((sum_ours + ours))
  sum_plain=$((sum_plain + base))
  count=$((count + 1))
done < <(programs)
awk -v o="$sum_ours" -v b="$sum_plain" -v c="$count" \
  'BEGIN { printf "%-22s %10d %10d %7.3f  (%d programs)\n", "sum", o, b, o / b, c }'
exit $lost
