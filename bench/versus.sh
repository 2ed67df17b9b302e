#!/usr/bin/env bash
# Ours against Guile 3.0 and Chez Scheme, side by side in one sitting, on
# the programs of bench/versus/: NAME.scm in our Lisp, run by secdr-run on
# the source (the roomy machine, the default pool unless SECDR_RUN_FLAGS
# says otherwise), and NAME.ss in Scheme, run by `guile -s` and by
# `chezscheme --script`.
#
# Each program runs its computation k times in one process ((main k) for
# ours, the command line's k for the others), k the same on the three
# systems and chosen per program so that the fastest system's run is well
# above the clock's grain. Its time per computation is the run's CPU time
# (user + system, from the kernel's accounting of the process, wait4) less
# the CPU time of the same system running empty.ss / empty.scm (start-up,
# loading, one value shown) in the same round, divided by k; the table
# shows the median over the rounds. Each round runs every system's empty
# program, then each program on each system in turn. A first round that is
# not counted warms the file cache and lets Guile compile each program into
# its cache (a folder of this run's own), so Guile's times are of its
# compiled code; Chez compiles each program as it loads it, and ours as it
# starts, and that once-only cost is divided by k with the rest. Start-up
# is the empty program's wall time and CPU time; peak memory is the largest
# resident set of each run (/usr/bin/time's %M), k computations and all.
# Every run's output must be the same on the three systems; a run that
# fails or differs is shown as such in place of its time.
#
# Usage: bash bench/versus.sh [-r ROUNDS] [BUILD_DIR]
#   (default: 7 rounds, build-bench, else build)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=7
if [[ ${1:-} == -r ]]; then
  rounds=$2
  shift 2
fi
build=${1:-}
if [[ -z $build ]]; then
  build=$root/build-bench
  [[ -x $build/secdr-run ]] || build=$root/build
fi
build=$(realpath "$build")
if [[ ! -x $build/secdr-run ]]; then
  echo "versus.sh: $build/secdr-run is missing; build first" >&2
  exit 2
fi
for tool in guile chezscheme python3 /usr/bin/time; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "versus.sh: $tool is missing (scripts/install-deps bench installs it)" >&2
    exit 2
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME=$work/cache GUILE_AUTO_COMPILE=1
exec python3 - "$root/bench/versus" "$build/secdr-run" "$rounds" \
  "${SECDR_RUN_FLAGS:-}" "$work" <<'PY'
import os
import statistics
import subprocess
import sys
import time

folder, secdr_run, rounds, flags = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
peak_file = os.path.join(sys.argv[5], "peak")
# name, title, computations per run
programs = [
    ("fib", "fib 30", 10),
    ("tak", "tak 18 12 6", 200),
    ("loop", "tail loop of 10^7", 5),
    ("prime", "the 1000th prime", 100),
    ("sort", "insertion sort of 2,000", 10),
    ("sum", "non-tail sum of a 10^5 list", 20),
    ("queens", "8-queens by amb", 50),
]
times = dict((n, k) for n, _, k in programs)
times["empty"] = 1
systems = {
    "ours": lambda n: [secdr_run] + flags.split() +
    [os.path.join(folder, n + ".scm"), "-a", "(%d)" % times[n]],
    "guile": lambda n: ["guile", "-s", os.path.join(folder, n + ".ss"), str(times[n])],
    "chez": lambda n: ["chezscheme", "--script", os.path.join(folder, n + ".ss"),
                       str(times[n])],
}


def run(argv):
    """(cpu seconds, wall seconds, peak KiB, status, stdout) of one run.

    The run is started by /usr/bin/time, whose report gives the peak: the
    largest resident set that wait4 reports for a child of this process
    would be this process's own, which the child held before its exec.
    The CPU time is wait4's for /usr/bin/time, the run's and its own (a
    small constant, the same in the empty program's run)."""
    start = time.perf_counter()
    child = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak_file] + argv,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             stdin=subprocess.DEVNULL)
    out = child.stdout.read()
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    with open(peak_file) as f:
        kib = int(f.read().split()[-1])
    return (usage.ru_utime + usage.ru_stime, wall, kib,
            os.waitstatus_to_exitcode(status), out.decode(errors="replace").strip())


names = ["empty"] + [n for n, _, _ in programs]
cpu = {(s, n): [] for s in systems for n in names}
wall = {s: [] for s in systems}
peak = {(s, n): 0 for s in systems for n in names}
answer = {(s, n): None for s in systems for n in names}
for r in range(rounds + 1):
    for n in names:
        for s, argv in systems.items():
            c, w, m, status, out = run(argv(n))
            got = out if status == 0 else "status %d" % status
            if answer[(s, n)] is None:
                answer[(s, n)] = got
            elif answer[(s, n)] != got:
                answer[(s, n)] = "varies"
            if r == 0:
                continue
            cpu[(s, n)].append(c)
            peak[(s, n)] = max(peak[(s, n)], m)
            if n == "empty":
                wall[s].append(w)

# Per round, the program's CPU time less the empty program's of that round,
# per computation.
net = {}
for s in systems:
    for n, _, k in programs:
        net[(s, n)] = statistics.median(
            (a - e) / k for a, e in zip(cpu[(s, n)], cpu[(s, "empty")]))


def ms(x):
    return "%.1f" % (x * 1000)


def ratio(a, b):
    return "%.1fx" % (a / b) if b > 0 else "-"


print("%d rounds; CPU ms of one computation without start-up (median), "
      "peak resident KiB of a run" % rounds)
print()
print("| program (computations a run) | answer | ours | Guile | Chez | ours / Guile | ours / Chez "
      "| peak KiB ours / Guile / Chez |")
print("|---|---|---:|---:|---:|---:|---:|---|")
for n, title, k in programs:
    answers = {answer[(s, n)] for s in systems}
    ok = {s: answer[(s, n)] == answer[("guile", n)] == answer[("chez", n)]
          for s in systems}
    shown = answer[("guile", n)] if len(answers) == 1 else "differ: " + " / ".join(
        "%s %s" % (s, answer[(s, n)][:40]) for s in systems)
    cells = [ms(net[(s, n)]) if ok[s] else "(%s)" % answer[(s, n)][:30]
             for s in systems]
    if ok["ours"]:
        r_guile = ratio(net[("ours", n)], net[("guile", n)])
        r_chez = ratio(net[("ours", n)], net[("chez", n)])
    else:
        r_guile = r_chez = "-"
    print("| %s (%d) | %s | %s | %s | %s | %s | %s | %s |" % (
        title, k, shown, cells[0], cells[1], cells[2], r_guile, r_chez,
        " / ".join("{:,}".format(peak[(s, n)]) for s in systems)))
print("| start-up (empty program): wall ms | | %s | %s | %s | | | %s |" % (
    tuple(ms(statistics.median(wall[s])) for s in systems) +
    (" / ".join("{:,}".format(peak[(s, "empty")]) for s in systems),)))
print("| start-up (empty program): CPU ms | | %s | %s | %s | | | |" % tuple(
    ms(statistics.median(cpu[(s, "empty")])) for s in systems))
PY
