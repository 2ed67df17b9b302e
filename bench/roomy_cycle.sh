#!/usr/bin/env bash
# The roomy machine's cycle on four Lisp programs run by secdr-run (whose
# default machine for Lisp is the roomy one): fib 30, a tail loop of 10^7
# iterations, tak 18 12 6 and the 1000th prime, in the default pool.
#
#   bash bench/roomy_cycle.sh [-r ROUNDS] [-i] SECDR-RUN...
#
# For each program and each secdr-run given (several are measured in turn,
# round by round, so that a before and an after share the host's load), it
# prints the median over ROUNDS (default 5) of the run time that `--stats`
# reports (the run alone, without start-up and compilation), that time per
# machine cycle, and the cycles. With -i it also prints host instructions per
# machine cycle under callgrind: the whole run's instructions minus those of
# the same program on arguments that make it end at once (start-up, the
# compilation, reading and the report), over the difference in cycles, and
# the share of those that the roomy cycle's own function executes (without
# the collections and what else it calls), over the cycles of the long run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cases=$here/../tests/run/cases/roomy
rounds=5
instructions=0
while getopts "r:i" opt; do
  case $opt in
    r) rounds=$OPTARG ;;
    i) instructions=1 ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if (($# == 0)); then
  echo "usage: bash bench/roomy_cycle.sh [-r ROUNDS] [-i] SECDR-RUN..." >&2
  exit 2
fi
programs=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# name, source, arguments, arguments of the short run
names=(fib30 tail-loop tak 1000th-prime)
sources=("$cases/fibonacci-30/fibonacci.scm"
  "$cases/tail-loop-ten-million/tail-loop.scm"
  "$here/roomy/tak.scm"
  "$cases/primes-thousandth/primes.scm")
long_args=("(30)" "(1000 10000)" "(18 12 6)" "(1000)")
short_args=("(1)" "(1 1)" "(1 2 3)" "(1)")

# Prints "seconds cycles" of one run.
timed() {
  "$1" --machine=roomy --stats -a "$3" "$2" >"$work/out" 2>&1
  awk '/^cycles +=/ { c = $3 } /^run time +=/ { t = $4 }
       END { print t, c }' "$work/out"
}

# Prints the instructions and the cycles of one run under callgrind.
counted() {
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" \
    --log-file="$work/cg.log" "$1" --machine=roomy --stats -a "$3" "$2" \
    >"$work/out" 2>&1
  local ir own
  ir=$(grep -m1 '^summary:' "$work/cg.out" | awk '{print $2}')
  own=$(callgrind_annotate --inclusive=no "$work/cg.out" 2>/dev/null |
    awk '/MachineKind\)1>::cycle/ { gsub(",", "", $1); print $1; exit }')
  echo "$ir $(awk '/^cycles +=/ { print $3 }' "$work/out") ${own:-0}"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-13s %-40s %12s %10s %10s' program secdr-run cycles 'run s' 'ns/cycle'
((instructions)) && printf ' %10s %10s' 'host/cycle' 'own/cycle'
printf '\n'
for k in "${!names[@]}"; do
  for p in "${!programs[@]}"; do : >"$work/times.$p"; done
  for ((r = 0; r < rounds; r++)); do
    for p in "${!programs[@]}"; do
      timed "${programs[$p]}" "${sources[$k]}" "${long_args[$k]}" \
        >>"$work/times.$p"
    done
  done
  for p in "${!programs[@]}"; do
    t=$(awk '{ print $1 }' "$work/times.$p" | median)
    c=$(awk 'NR == 1 { print $2 }' "$work/times.$p")
    printf '%-13s %-40s %12d %10.4f %10.2f' "${names[$k]}" "${programs[$p]}" \
      "$c" "$t" "$(awk -v t="$t" -v c="$c" 'BEGIN { print t * 1e9 / c }')"
    if ((instructions)); then
      read -r li lc lo < <(counted "${programs[$p]}" "${sources[$k]}" \
        "${long_args[$k]}")
      read -r si sc _ < <(counted "${programs[$p]}" "${sources[$k]}" \
        "${short_args[$k]}")
      printf ' %10.2f %10.2f' "$(awk -v a="$li" -v b="$si" -v c="$lc" \
        -v d="$sc" 'BEGIN { print (a - b) / (c - d) }')" \
        "$(awk -v o="$lo" -v c="$lc" 'BEGIN { print o / c }')"
    fi
    printf '\n'
  done
done
