#!/usr/bin/env bash
# The parallel search's speed-up, as ratios within one sitting: for each
# program, the wall time of the one-process run and of --jobs=N for each N,
# with the speed-up and the efficiency (the speed-up over N), with --all
# (answers to /dev/null) and --count, and --mpi against --jobs at the same
# number of workers (mpirun starts one rank more: rank 0 only coordinates).
# Prints one line per measure: the median of the runs given.
#
#   bash bench/parallel_search.sh [-r RUNS] [-m] SECDR_RUN [SECDR_RUN_MPI]
#
# -m adds the MPI figures (SECDR_RUN_MPI, by default build-mpi/secdr-run-mpi).
# PROGRAMS names the searches (by default every one below), JOBS the numbers
# of workers, MODES the ways of taking the answers. The programs:
#   queens-all-N  examples/lisp/queens-all, one placement an answer
#   queens-N      examples/lisp/queens, every placement gathered by all-of
#   permutations  examples/lisp/permutations on nine letters, by all-of
#   floors        bench/lisp/search/floors.scm, the floors puzzle for ten
#   flat-range    bench/lisp/search/flat-range.scm, one choice over a range
#                 at the root, the work below each value uneven
# The load of the machine is printed before and after: other work on the
# machine slows the many-process runs most.
set -euo pipefail
runs=3
with_mpi=0
while getopts "r:m" flag; do
  case $flag in
    r) runs=$OPTARG ;;
    m) with_mpi=1 ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
run=$(realpath "${1:-build-release/secdr-run}")
mpi=$(realpath "${2:-build-mpi/secdr-run-mpi}")
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
: "${PROGRAMS:=queens-all-12 queens-all-13 queens-12 queens-13 permutations floors flat-range}"
: "${JOBS:=2 4 8}"
: "${MODES:=--all --count}"
read -r -a jobs_list <<<"$JOBS"
cells=8000000
# The figures in bench/README.md are the exact machine's, which secdr-run
# runs a source on only when told.
machine=--machine=exact

# The median wall time in seconds of `runs` runs of the command.
timed() {
  local times=()
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc)")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
for name in $PROGRAMS; do
  case $name in
    queens-all-*) program=$top/examples/lisp/queens-all/program.scm
                  args="(${name#queens-all-})" ;;
    queens-*) program=$top/examples/lisp/queens/program.scm
              args="(${name#queens-})" ;;
    permutations) program=$top/examples/lisp/permutations/program.scm
                  args="((a b c d e f g h i))" ;;
    floors) program=$here/lisp/search/floors.scm
            args="(10)" ;;
    flat-range) program=$here/lisp/search/flat-range.scm
                args="(465)" ;;
    *) program=$top/examples/lisp/$name/program.scm
       args=$(cat "$top/examples/lisp/$name/args") ;;
  esac
  for mode in $MODES; do
    one=$(timed "$run" $machine $mode --cells=$cells "$program" -a "$args")
    line="$name $mode: one process ${one}s"
    for j in "${jobs_list[@]}"; do
      t=$(timed "$run" $machine $mode --jobs="$j" --cells=$cells "$program" -a "$args")
      speedup=$(echo "scale=2; $one / $t" | bc)
      line+="; --jobs=$j ${t}s (${speedup}x, $(echo "scale=0; 100 * $one / $t / $j" | bc)%)"
    done
    echo "$line"
    if ((with_mpi)); then
      line="$name $mode over MPI:"
      for j in 2 4 8; do
        tj=$(timed "$run" $machine $mode --jobs="$j" --cells=$cells "$program" -a "$args")
        tm=$(timed mpirun --allow-run-as-root --oversubscribe --mca btl self,vader \
          -np $((j + 1)) "$mpi" --mpi $machine $mode --cells=$cells "$program" -a "$args")
        line+=" $j workers: --jobs ${tj}s, --mpi ${tm}s ($(echo "scale=2; $tm / $tj" | bc)x);"
      done
      echo "$line"
    fi
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
