#!/usr/bin/env bash
# Runs one case folder of secdr-run against the built program.
#
# A case folder holds the files that the run reads (any names), `command`
# (the arguments of secdr-run, one per line, each taken exactly as written),
# an optional `stdin`, and the goldens:
#   expect.status   the exit status
#   expect.stdout   standard output
#   expect.stderr   standard error
#   expect.<name>   optional: the file <name> that the run writes
#   expect.files    optional: every name in the work folder after the run
#                   (one a line, sorted), so a stray or missing file shows
# An optional `run` file is a bash snippet that starts the program itself,
# as "$SECDR_RUN" "${ARGS[@]}" (for signals, limits or special files); it
# runs in the work folder with the same captures. With UPDATE_GOLDEN=1 the
# goldens are rewritten from this run.
set -u
program=$(realpath "$1")
case_dir=$(realpath "$2")
support=$(cd "$(dirname "${BASH_SOURCE[0]}")/../support" && pwd)
work=$(mktemp -d)
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT

for f in "$case_dir"/*; do
  name=$(basename "$f")
  case "$name" in expect.*|run|command|stdin|README*) continue ;; esac
  cp -R "$f" "$work/"
done
cd "$work" || exit 1

ARGS=()
if [[ -f "$case_dir/command" ]]; then
  mapfile -t ARGS <"$case_dir/command"
fi
stdin=/dev/null
[[ -f "$case_dir/stdin" ]] && stdin="$case_dir/stdin"

if [[ -f "$case_dir/run" ]]; then
  SECDR_RUN="$program" ARGS_FILE="$case_dir/command" \
    bash -c 'mapfile -t ARGS <"$ARGS_FILE"; source "$0"' "$case_dir/run" \
    <"$stdin" >"$work/.stdout" 2>"$work/.stderr"
else
  "$program" "${ARGS[@]}" <"$stdin" >"$work/.stdout" 2>"$work/.stderr"
fi
echo "$?" >"$work/.status"
(cd "$work" && ls -A | grep -v '^\.\(stdout\|stderr\|status\|files\)$' |
  LC_ALL=C sort) >"$work/.files"

produced=()
for golden in "$case_dir"/expect.*; do
  name=${golden##*/expect.}
  case "$name" in status|stdout|stderr|files) ;; *) produced+=("$name") ;; esac
done

if [[ -n "${UPDATE_GOLDEN:-}" ]]; then
  cp "$work/.status" "$case_dir/expect.status"
  cp "$work/.stdout" "$case_dir/expect.stdout"
  cp "$work/.stderr" "$case_dir/expect.stderr"
  [[ -f "$case_dir/expect.files" ]] && cp "$work/.files" "$case_dir/expect.files"
  for name in "${produced[@]}"; do
    [[ -f "$work/$name" ]] && cp "$work/$name" "$case_dir/expect.$name"
  done
  echo "updated $case_dir"
  exit 0
fi

# shellcheck source=../support/golden.sh
source "$support/golden.sh"
check "$case_dir/expect.status" "$work/.status" "exit status"
check "$case_dir/expect.stdout" "$work/.stdout" "standard output"
check "$case_dir/expect.stderr" "$work/.stderr" "standard error"
[[ -f "$case_dir/expect.files" ]] &&
  check "$case_dir/expect.files" "$work/.files" "files in the work folder"
for name in "${produced[@]}"; do
  check "$case_dir/expect.$name" "$work/$name" "file $name"
done
exit $failed
