#!/usr/bin/env bash
# The parallel search against one process, byte for byte: for each program
# of the table, --all and --count (and --max-answers) with --jobs, or over
# MPI, give the standard output and the exit status of the one-process run,
# and its standard error too, but for the note of a search that went on in
# one process, which comes only where the program shares writes, and the
# notice of the exact machine's pools, which comes before every run of it
# with a worker.
#
#   compare_test.sh jobs SECDR_RUN
#   compare_test.sh mpi SECDR_RUN SECDR_RUN_MPI
#
# The MPI form starts several ranks with mpirun on this machine, as root
# where it must; it exits 77 (skipped) where mpirun is missing.
set -u
mode=$1
run=$(realpath "$2")
mpi=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
if [[ $mode == mpi ]]; then
  if ! command -v mpirun >/dev/null 2>&1 || [[ ! -x $mpi ]]; then
    echo "skipped: no mpirun or no secdr-run-mpi"
    exit 77
  fi
  mpi=$(realpath "$mpi")
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# program | argument list | pool | does it share writes between
# sub-searches (yes: the note is expected; no: it is not; parallel: it is
# not, and the search stays in several processes: the all-of's values are
# joined in order, work is given away) | more options of both runs (a
# source runs on the roomy machine unless told)
programs=(
  "$top/examples/lisp/queens-all/program.scm|(7)|1000000|no|--machine=exact"
  "$top/examples/lisp/queens-all/program.scm|(8)|32767|no|--machine=roomy"
  "$here/programs/set-undone.scm|()|32767|no|--machine=roomy"
  "$here/programs/set-car.scm|()|32767|yes|--machine=roomy"
  "$top/examples/lisp/queens-all/program.scm|(4)|32767|no|--machine=exact"
  "$top/examples/lisp/dwelling/program.scm|$(cat "$top/examples/lisp/dwelling/args")|1000000|no|--machine=exact"
  "$top/examples/lisp/permutations/program.scm|$(cat "$top/examples/lisp/permutations/args")|1000000|parallel|--machine=exact"
  "$top/examples/lisp/permutations/program.scm|((a b c d e f))|1000000|parallel|--machine=roomy"
  "$top/examples/lisp/queens/program.scm|(6)|1000000|parallel|--machine=exact"
  "$top/examples/lisp/queens/program.scm|(8)|1000000|parallel|--machine=roomy"
  "$here/programs/flat-range.scm|(600)|1000000|parallel|--machine=exact"
  "$here/programs/flat-range.scm|(400)|1000000|parallel|--machine=roomy --notation=machine"
  "$here/programs/shallow-answer.scm|()|32767|no|--machine=exact"
  "$here/programs/lisp-notation.scm|()|32767|no|--machine=exact"
  "$here/programs/lisp-notation.scm|()|32767|no|--machine=exact --notation=machine"
  "$here/programs/set-undone.scm|()|32767|no|--machine=exact"
  "$here/programs/failure-later.scm|()|32767|no|--machine=exact"
  "$here/programs/set-car.scm|()|32767|yes|--machine=exact"
  "$here/programs/permanent-set.scm|()|32767|yes|--machine=exact"
  "$here/programs/all-of-split.scm|()|32767|parallel|--machine=exact"
  "$here/programs/recipe-forced-in-a-sibling.code|()|32767|yes"
)

mpirun_=(mpirun --oversubscribe --mca btl self,vader)
[[ $(id -u) == 0 ]] && mpirun_+=(--allow-run-as-root)

note="secdr-run: a sub-search changed cells that a later one reads (a write that backtracking does not undo); the search goes on in one process"
pools="secdr-run: on the exact machine each worker has a pool of its own: where one process would run out of cells, this search may go on and give more answers (--machine=roomy, or no --jobs, gives the output of one process)"
failed=0
check() {  # label, then the command of the parallel run
  local label=$1
  shift
  "$@" >"$work/par.out" 2>"$work/par.err"
  local status=$?
  if [[ $status != "$one_status" ]]; then
    echo "FAIL $label: status $status, one process $one_status"
    failed=1
  fi
  if ! cmp -s "$work/one.out" "$work/par.out"; then
    echo "FAIL $label: standard output differs"
    diff "$work/one.out" "$work/par.out" | head -5
    failed=1
  fi
  # The note alone may stand before what one process writes; mpirun adds
  # its own block, between lines of dashes, when a rank ends with a status
  # other than 0.
  grep -vxF -e "$note" -e "$pools" "$work/par.err" |
    awk '/^-----+$/ { inside = !inside; next } !inside' >"$work/par.err.rest"
  if ! cmp -s "$work/one.err" "$work/par.err.rest"; then
    echo "FAIL $label: standard error differs"
    diff "$work/one.err" "$work/par.err.rest" | head -5
    failed=1
  fi
  if [[ $shares != yes ]] && grep -qxF "$note" "$work/par.err"; then
    echo "FAIL $label: went on in one process, but shares no write"
    failed=1
  fi
  if grep -qxF "$pools" "$work/par.err"; then
    if [[ $noticed != yes ]]; then
      echo "FAIL $label: the notice of the exact machine's pools, unasked"
      failed=1
    fi
  elif [[ $noticed == yes ]]; then
    echo "FAIL $label: no notice of the exact machine's pools"
    failed=1
  fi
}

# The search stays in several processes: --stats tells the merged run's
# sub-searches, which the one-process run has none of.
stays_parallel() {  # label, then the command of the parallel run
  local label=$1
  shift
  if ! "$@" --stats 2>&1 >/dev/null | grep -q '^sub-searches  *= '; then
    echo "FAIL $label: the search went on in one process"
    failed=1
  fi
}

for entry in "${programs[@]}"; do
  IFS='|' read -r program args cells shares more <<<"$entry"
  name="$(basename "$(dirname "$program")")/$(basename "$program") $args $more"
  # A code file runs on the exact machine unless told, a source on the
  # roomy one.
  exact=no
  if [[ $more == *--machine=exact* ]] ||
    [[ $program == *.code && $more != *--machine=roomy* ]]; then
    exact=yes
  fi
  for search in "--all" "--count" "--all --max-answers=2"; do
    # shellcheck disable=SC2086
    "$run" $search $more --cells="$cells" "$program" -a "$args" \
      >"$work/one.out" 2>"$work/one.err"
    one_status=$?
    if [[ $mode == jobs ]]; then
      noticed=$exact
      for jobs in 1 3 8; do
        # shellcheck disable=SC2086
        check "$name $search --jobs=$jobs" \
          "$run" $search $more --jobs=$jobs --cells="$cells" "$program" \
          -a "$args"
      done
      # shellcheck disable=SC2086
      [[ $shares == parallel && $search == --all ]] &&
        stays_parallel "$name $search --jobs=3" \
          "$run" $search $more --jobs=3 --cells="$cells" "$program" -a "$args"
    else
      [[ $search == *max-answers* ]] && continue
      for ranks in 1 3; do
        # One rank is the one-process run: no worker.
        noticed=$exact
        [[ $ranks == 1 ]] && noticed=no
        # shellcheck disable=SC2086
        check "$name $search mpirun -np $ranks" \
          "${mpirun_[@]}" -np $ranks "$mpi" --mpi $search $more \
          --cells="$cells" "$program" -a "$args"
      done
    fi
  done
done
[[ $failed == 0 ]] && echo "every parallel run gave what one process gives"
exit $failed
