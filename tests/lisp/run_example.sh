#!/usr/bin/env bash
# Runs one Lisp example folder: compiles program.scm with secdrc, compares
# the code with expect.code, runs secdr on it with the argument list in
# `args` and compares the result line with expect.result. With
# UPDATE_GOLDEN=1 both goldens are rewritten from this run.
set -u
secdrc=$(realpath "$1")
secdr=$(realpath "$2")
dir=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
cp "$dir/args" args

if ! "$secdrc" -o code "$dir/program.scm"; then
  echo "secdrc failed"
  exit 1
fi
printf 'code\nargs\n\n' | "$secdr" >stdout 2>console
status=$?
# The first line of standard output is the processor check's.
tail -n +2 stdout >result
grep 'total machine cycles' console

if [[ "${UPDATE_GOLDEN:-}" == 1 ]]; then
  cp code "$dir/expect.code"
  cp result "$dir/expect.result"
  exit 0
fi
failed=0
if [[ $status != 0 ]]; then
  echo "secdr exited with $status"
  failed=1
fi
if ! diff -u "$dir/expect.code" code; then
  echo "the generated code differs from expect.code"
  failed=1
fi
if ! diff -u "$dir/expect.result" result; then
  echo "the result differs from expect.result"
  tail -n 20 console
  failed=1
fi
exit $failed
