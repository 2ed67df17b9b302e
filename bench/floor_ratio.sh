#!/usr/bin/env bash
# Time per machine instruction of the release program against the floor
# program (the least work one instruction needs), measured in one run that
# interleaves the two on the same number of cycles: floor N, floor 1, PROGRAM
# on a benchmark, PROGRAM on ($stop), and again. Each side's time per
# instruction is (time of the long run - time of the short run) / (cycles - 1),
# so start-up and the dialogue are subtracted as host_instructions.sh does
# for instructions. Prints the medians over the rounds and their ratio, then
# the start-up (the whole ($stop) run: its wall time, and its CPU time when
# perf is there) and the peak resident memory of each run.
#
#   bash bench/floor_ratio.sh [-r ROUNDS] [-f FLOOR_SOURCE] [PROGRAM] [NAMES...]
#
# PROGRAM defaults to build-bench/secdr; NAMES to every folder of
# bench/programs but stop; FLOOR_SOURCE to ../shared/bench/floor.cpp beside
# the repository (built with g++ -O2 as its README says); ROUNDS to 15.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
rounds=15
floor_src=$(realpath -m "$here/../../../shared/bench/floor.cpp")
[[ -f $floor_src ]] || floor_src=/work/shared/bench/floor.cpp
while getopts r:f: opt; do
  case $opt in
    r) rounds=$OPTARG ;;
    f) floor_src=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
secdr=$(realpath "${1:-build-bench/secdr}")
shift || true
names=("$@")
if ((${#names[@]} == 0)); then
  for d in "$here"/programs/*/; do
    n=$(basename "$d")
    [[ $n == stop ]] || names+=("$n")
  done
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -O2 -std=c++17 -o "$work/floor" "$floor_src"
floor=$work/floor
# The dialogue names the files by their full paths, so no run changes folder.
for n in stop "${names[@]}"; do
  mkdir -p "$work/$n"
  cp "$here/programs/$n/code" "$here/programs/$n/args" "$work/$n/"
  printf '%s\n%s\n\n' "$work/$n/code" "$work/$n/args" >"$work/$n/dialogue"
done

# Microseconds of wall time of one command, from bash's own clock.
elapsed() {
  local t0 t1
  t0=$EPOCHREALTIME
  "$@" >/dev/null 2>&1
  t1=$EPOCHREALTIME
  echo $((${t1/./} - ${t0/./}))
}
run_secdr() { "$secdr" <"$work/$1/dialogue"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-14s %10s %12s %12s %8s\n' program cycles 'floor ns' 'secdr ns' ratio
stop_times=()
for n in "${names[@]}"; do
  cycles=$(sed -n 2p "$here/programs/$n/expected")
  fl=() sd=() rt=()
  for ((k = 0; k < rounds; ++k)); do
    a=$(elapsed "$floor" "$cycles")
    a1=$(elapsed "$floor" 1)
    b=$(elapsed run_secdr "$n")
    b1=$(elapsed run_secdr stop)
    stop_times+=("$b1")
    f=$(awk -v t="$a" -v t1="$a1" -v c="$cycles" 'BEGIN { print 1000 * (t - t1) / (c - 1) }')
    s=$(awk -v t="$b" -v t1="$b1" -v c="$cycles" 'BEGIN { print 1000 * (t - t1) / (c - 1) }')
    fl+=("$f") sd+=("$s")
    rt+=("$(awk -v f="$f" -v s="$s" 'BEGIN { print s / f }')")
  done
  mf=$(printf '%s\n' "${fl[@]}" | median)
  ms=$(printf '%s\n' "${sd[@]}" | median)
  mr=$(printf '%s\n' "${rt[@]}" | median)
  printf '%-14s %10d %12.2f %12.2f %8.3f\n' "$n" "$cycles" "$mf" "$ms" "$mr"
done
echo "(medians over $rounds rounds; ratio is the median of the rounds' ratios)"

startup=$(printf '%s\n' "${stop_times[@]}" | median)
printf 'start-up, wall time of a ($stop) run: %.3f ms' "$(awk -v u="$startup" 'BEGIN { print u / 1000 }')"
printf ' (floor 1: %.3f ms)\n' "$(awk -v u="$(for k in 1 2 3 4 5; do elapsed "$floor" 1; done | median)" 'BEGIN { print u / 1000 }')"
if command -v perf >/dev/null &&
  perf stat -x, -e task-clock true >/dev/null 2>&1; then
  # One perf run per start, since each start reads its dialogue anew.
  cpu=$(for k in $(seq 21); do
    perf stat -x, -e task-clock "$secdr" <"$work/stop/dialogue" 2>&1 >/dev/null |
      awk -F, '/task-clock/ { print $1 }'
  done | median)
  printf 'start-up, CPU time of a ($stop) run (perf task-clock, median of 21): %.3f ms\n' "$cpu"
fi

echo 'peak resident memory (/usr/bin/time -v, largest of 5 runs):'
for n in stop "${names[@]}"; do
  peak=0
  for k in 1 2 3 4 5; do
    kb=$(/usr/bin/time -v "$secdr" <"$work/$n/dialogue" 2>&1 >/dev/null |
      awk -F': ' '/Maximum resident/ { print $2 }')
    ((kb > peak)) && peak=$kb
  done
  printf '  %-14s %6d KiB\n' "$n" "$peak"
done
