#!/usr/bin/env bash
# Machine cycles of the hand-written examples next to the same algorithms
# compiled from Lisp (bench/lisp/*.scm; queens is examples/lisp/queens), on
# the examples' argument lists.
# Usage: bash bench/lisp_cycles.sh [BUILD_DIR]   (default: build)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cycles() { grep -o 'total machine cycles = [0-9]*' "$1" | grep -o '[0-9]*$'; }
printf '| algorithm | hand-written | compiled | difference |\n|---|---:|---:|---:|\n'
for name in factorial fibonacci reverse append map even-odd queens; do
  hand=$(cycles "$root/examples/$name/expect.console")
  source="$root/bench/lisp/$name.scm"
  [[ $name == queens ]] && source="$root/examples/lisp/queens/program.scm"
  "$build/secdrc" -o "$work/code" "$source"
  cp "$root/examples/$name/args" "$work/args"
  (cd "$work" && printf 'code\nargs\n\n' | "$build/secdr" >stdout 2>console)
  compiled=$(cycles "$work/console")
  awk -v n="$name" -v h="$hand" -v c="$compiled" \
    'BEGIN { printf "| %s | %d | %d | %+.1f%% |\n", n, h, c, (c - h) * 100 / h }'
done
