#!/usr/bin/env bash
# Host instructions per machine cycle, measured with callgrind on the
# release program: for each benchmark program, the instructions of its whole
# run minus those of a run of ($stop) (start-up, reading, the dialogue and
# the report), divided by the difference in machine cycles.
#
#   bash bench/host_instructions.sh [-f] [PROGRAM] [NAMES...]
#
# PROGRAM defaults to build-bench/secdr (`make bench` builds it); it may be
# secdr-run too, run untraced. NAMES defaults to every folder of
# bench/programs but stop. With -f, each program's line is followed by the
# functions that execute the most instructions (their own, not those of what
# they call), in instructions per machine cycle, from callgrind_annotate.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
functions=0
if [[ ${1:-} == -f ]]; then
  functions=1
  shift
fi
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

# Prints "instructions cycles" for one program folder.
measure() {
  cp "$here/programs/$1/code" "$here/programs/$1/args" "$work/"
  # secdr-run takes the two files on its command line, and writes the
  # histogram (with the cycles) only when asked.
  local run=("$secdr")
  if [[ $(basename "$secdr") == secdr-run ]]; then
    run=("$secdr" --histogram code args)
  fi
  (cd "$work" &&
    printf 'code\nargs\n\n' |
    valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" \
      --log-file="$work/cg.log" "${run[@]}" >"$work/stdout" 2>"$work/console")
  local ir cycles
  ir=$(grep -m1 '^summary:' "$work/cg.out" | awk '{print $2}')
  cycles=$(sed -n 's/^total machine cycles = *//p' "$work/console")
  cp "$work/cg.out" "$work/cg.$1.out"
  echo "$ir $cycles"
}

# The functions with the most instructions of their own in one program's
# run, per machine cycle (start-up and reading included, not subtracted).
breakdown() {
  callgrind_annotate --inclusive=no "$work/cg.$1.out" 2>/dev/null |
    awk -v c="$2" '
      /^-+$/ { rule++; next }
      rule >= 3 && $1 ~ /^[0-9,]+$/ && !/PROGRAM TOTALS/ && n < 12 {
        ir = $1; gsub(",", "", ir)
        line = $0; sub(/^ *[0-9,]+ +(\([^)]*\) +)?/, "", line)
        sub(/ \[[^]]*\]$/, "", line)
        printf "    %8.2f  %s\n", ir / (c - 1), line; n++
      }'
}

read -r stop_ir stop_cycles < <(measure stop)
printf '%-14s %14s %10s %12s\n' program instructions cycles 'per cycle'
printf '%-14s %14s %10s %12s\n' stop "$stop_ir" "$stop_cycles" -
for n in "${names[@]}"; do
  read -r ir cycles < <(measure "$n")
  awk -v n="$n" -v ir="$ir" -v c="$cycles" -v sir="$stop_ir" -v sc="$stop_cycles" \
    'BEGIN { printf "%-14s %14d %10d %12.2f\n", n, ir, c, (ir - sir) / (c - sc) }'
  if ((functions)); then breakdown "$n" "$cycles"; fi
done
