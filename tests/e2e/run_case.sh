#!/usr/bin/env bash
# Runs one end-to-end case folder against the built program.
#
# A case folder holds the files that the program reads (any names), `input`
# (the exact standard input: the lines typed at the prompts) and the goldens:
#   expect.status      the exit code
#   expect.stdout      standard output
#   expect.console     standard error (the console)
#   expect.transcript  optional: both streams through one pipe, in order
#   expect.<name>      optional: the file <name> that the run writes
# An optional `run` file is a bash snippet that starts "$SECDR" itself (for
# special redirections or limits); it runs in the work folder with the same
# captures. With UPDATE_GOLDEN=1 the goldens are rewritten from this run.
set -u
secdr=$(realpath "$1")
case_dir=$(realpath "$2")
support=$(cd "$(dirname "${BASH_SOURCE[0]}")/../support" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for f in "$case_dir"/*; do
  name=$(basename "$f")
  case "$name" in expect.*|run|README*) continue ;; esac
  cp -R "$f" "$work/"
done
cd "$work" || exit 1

run_program() {
  # $1: stdout file, $2: stderr file ("" to send stderr to stdout)
  if [[ -f "$case_dir/run" ]]; then
    if [[ -n "$2" ]]; then
      SECDR="$secdr" bash "$case_dir/run" <input >"$1" 2>"$2"
    else
      SECDR="$secdr" bash "$case_dir/run" <input >"$1" 2>&1
    fi
  else
    if [[ -n "$2" ]]; then
      "$secdr" <input >"$1" 2>"$2"
    else
      "$secdr" <input >"$1" 2>&1
    fi
  fi
}

run_program "$work/.stdout" "$work/.console"
status=$?
echo "$status" >"$work/.status"
produced=()
for golden in "$case_dir"/expect.*; do
  name=${golden##*/expect.}
  case "$name" in status|stdout|console|transcript) ;; *) produced+=("$name") ;; esac
done
if [[ -f "$case_dir/expect.transcript" || -n "${UPDATE_GOLDEN:-}" ]]; then
  mkdir -p "$work/.t"
  for f in "$case_dir"/*; do
    n=$(basename "$f")
    case "$n" in expect.*|run|README*) continue ;; esac
    cp -R "$f" "$work/.t/"
  done
  (cd "$work/.t" && run_program "$work/.transcript" "")
fi

if [[ -n "${UPDATE_GOLDEN:-}" ]]; then
  cp "$work/.status" "$case_dir/expect.status"
  cp "$work/.stdout" "$case_dir/expect.stdout"
  cp "$work/.console" "$case_dir/expect.console"
  cp "$work/.transcript" "$case_dir/expect.transcript"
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
check "$case_dir/expect.console" "$work/.console" "console"
[[ -f "$case_dir/expect.transcript" ]] &&
  check "$case_dir/expect.transcript" "$work/.transcript" "transcript"
for name in "${produced[@]}"; do
  check "$case_dir/expect.$name" "$work/$name" "file $name"
done
exit $failed
