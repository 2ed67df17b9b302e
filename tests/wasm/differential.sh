#!/usr/bin/env bash
# The WebAssembly build against the native one, byte for byte.
#
#   tests/wasm/differential.sh NATIVE_DIR WASM_DIR
#
# NATIVE_DIR holds the native programs (secdr, secdr-run, secdr-lisp,
# secdrc), WASM_DIR the modules of `make wasm` (secdr.js ...), which Node.js
# runs. Two parts:
# 1. Every golden case that the native build passes, run on the modules with
#    the same runners: the cases of secdr (tests/e2e, examples), secdr-run
#    (tests/run), the sessions of secdr-lisp (tests/session) and the Lisp
#    examples through secdrc. A case with a `run` file of its own sets up the
#    process around the program (signals, closed descriptors, resource
#    limits, time), and a case of --jobs starts processes, which a module
#    has not (its search runs in one process): those are the host's, not the
#    machine's, and are left to the native build.
# 2. The Lisp programs of the examples, the search tests and the compiler's
#    corpus, on both machines, with every answer (--all, at most 50) and the
#    instruction histogram (the cycle counts): the modules' standard output,
#    standard error and exit status must be the native programs' exactly.
# Exits 0 when everything agrees, 1 otherwise.
set -u
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
native=$(realpath "$1")
wasm=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A stand-in for each module, which the runners start as a program.
mkdir "$work/bin"
for p in secdr secdr-run secdr-lisp secdrc; do
  if [[ ! -f $wasm/$p.js ]]; then
    echo "differential: no $wasm/$p.js (make wasm builds it)" >&2
    exit 1
  fi
  printf '#!/bin/sh\nexec node "%s/%s.js" "$@"\n' "$wasm" "$p" >"$work/bin/$p"
  chmod +x "$work/bin/$p"
done
bin=$work/bin

passed=0
skipped=0
failures=()

# Part 1: the golden cases.
golden() {  # runner program case_dir
  local name=${3#"$top"/}
  if [[ -f $3/run ]] || grep -qs -e '^--jobs' -e '^--mpi' "$3/command"; then
    skipped=$((skipped + 1))
    return
  fi
  if bash "$1" "$2" "$3" >"$work/out" 2>&1; then
    passed=$((passed + 1))
  else
    failures+=("$name")
    sed 's/^/    /' "$work/out" | head -20 >&2
  fi
}
while IFS= read -r input; do
  golden "$top/tests/e2e/run_case.sh" "$bin/secdr" "$(dirname "$input")"
done < <(find "$top/tests/e2e/cases" "$top/examples" -name input | sort)
while IFS= read -r command; do
  golden "$top/tests/run/run_case.sh" "$bin/secdr-run" "$(dirname "$command")"
done < <(find "$top/tests/run/cases" -name command | sort)
while IFS= read -r input; do
  golden "$top/tests/e2e/run_case.sh" "$bin/secdr-lisp" "$(dirname "$input")"
done < <(find "$top/tests/session/cases" -name input | sort)
for program in "$top"/examples/lisp/*/program.scm; do
  dir=$(dirname "$program")
  if bash "$top/tests/lisp/run_example.sh" "$bin/secdrc" "$bin/secdr" "$dir" \
    >"$work/out" 2>&1; then
    passed=$((passed + 1))
  else
    failures+=("${dir#"$top"/}")
    sed 's/^/    /' "$work/out" | head -20 >&2
  fi
done

# Part 2: the Lisp programs on both machines, native against the modules.
compare() {  # name args...
  local name=$1
  shift
  (cd "$work" && "$native/secdr-run" "$@" >n.out 2>n.err)
  local ns=$?
  (cd "$work" && "$bin/secdr-run" "$@" >w.out 2>w.err)
  local ws=$?
  if [[ $ns == "$ws" ]] && cmp -s "$work/n.out" "$work/w.out" &&
    cmp -s "$work/n.err" "$work/w.err"; then
    passed=$((passed + 1))
  else
    failures+=("$name")
    echo "    status $ns (native) and $ws (WebAssembly)" >&2
    diff "$work/n.out" "$work/w.out" | head -10 | sed 's/^/    /' >&2
    diff "$work/n.err" "$work/w.err" | head -10 | sed 's/^/    /' >&2
  fi
}
programs=()
for p in "$top"/examples/lisp/*/program.scm; do
  programs+=("$p|$(cat "$(dirname "$p")/args")")
done
for p in "$top"/bench/lisp/corpus/*.scm "$top"/tests/search/programs/*.scm; do
  args=()
  a=${p%.scm}.args
  programs+=("$p|$([[ -f $a ]] && cat "$a" || echo '()')")
done
for entry in "${programs[@]}"; do
  program=${entry%%|*}
  args=${entry#*|}
  for machine in exact roomy; do
    compare "${program#"$top"/} on the $machine machine" --machine=$machine \
      --all --max-answers=50 --histogram --max-cycles=50000000 "$program" \
      -a "$args"
  done
done

echo "differential: $passed agree, ${#failures[@]} differ, $skipped cases" \
  "left to the native build (they set up processes of their own)"
if ((${#failures[@]} > 0)); then
  printf 'differs: %s\n' "${failures[@]}"
  exit 1
fi
exit 0
