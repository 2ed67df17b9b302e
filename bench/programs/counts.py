#!/usr/bin/env python3
"""The instruction counts of the benchmark programs, derived from their code.

Each program is a tree of calls; the counts below follow from what one call
of each function executes (see README.md). The script checks them, the
result and the rules of the collector's reports against a console text:

    python3 bench/programs/counts.py NAME CONSOLE STDOUT
"""
import math
import re
import sys
from collections import Counter

WRAP = 2**32


def signed32(v):
    v %= WRAP
    return v - WRAP if v >= 2**31 else v


def add(total, part, times=1):
    for sign, n in part.items():
        total[sign] += n * times


def fib25():
    n = 25
    def calls(k): return 1 if k < 2 else 1 + calls(k - 1) + calls(k - 2)
    def value(k): return k if k < 2 else value(k - 1) + value(k - 2)
    c = calls(n)
    leaves = (c + 1) // 2
    inner = c - leaves
    t = Counter()
    # Every call: the test n < 2, the branch's $join, the $rtn.
    add(t, {"$ld": 1, "$ldc": 1, "$lt": 1, "$sel": 1, "$join": 1, "$rtn": 1}, c)
    add(t, {"$ld": 1}, leaves)                         # pushes n
    # Two calls, each building its frame (n - k) and loading fib; then $add.
    add(t, {"$ldc": 4, "$ld": 4, "$sub": 2, "$cons": 2, "$ap": 2, "$add": 1},
        inner)
    # Start: the recursive frame, the closure returned and applied, $stop.
    add(t, {"$dum": 1, "$ldc": 1, "$ldf": 2, "$cons": 1, "$rap": 1, "$ld": 1,
            "$rtn": 1, "$ap": 1, "$stop": 1})
    return str(value(n)), t


def fact_tree():
    depth, k = 13, 10
    leaves = 2**depth
    inner = leaves - 1
    t = Counter()
    # tree(d, k): test d = 0, $join, $rtn on every call.
    add(t, {"$ld": 1, "$ldc": 1, "$eq": 1, "$sel": 1, "$join": 1, "$rtn": 1},
        leaves + inner)
    add(t, {"$ldc": 1, "$ld": 2, "$cons": 1, "$ap": 1}, leaves)   # fact(k)
    add(t, {"$ldc": 4, "$ld": 6, "$sub": 2, "$cons": 4, "$ap": 2, "$add": 1},
        inner)                                                   # two subtrees
    # fact(n): k + 1 calls per leaf of the tree, k of them multiplying.
    add(t, {"$ld": 1, "$ldc": 1, "$eq": 1, "$sel": 1, "$join": 1, "$rtn": 1},
        leaves * (k + 1))
    add(t, {"$ldc": 1}, leaves)                                  # 1
    add(t, {"$ld": 3, "$ldc": 2, "$sub": 1, "$cons": 1, "$ap": 1, "$mul": 1},
        leaves * k)
    add(t, {"$dum": 1, "$ldc": 1, "$ldf": 3, "$cons": 2, "$rap": 1, "$ld": 1,
            "$rtn": 1, "$ap": 1, "$stop": 1})
    return str(signed32(leaves * math.factorial(k))), t


def list_reverse():
    depth, n = 11, 20
    leaves = 2**depth
    inner = leaves - 1
    t = Counter()
    # rep(d, n): test d = 0 and $rtn on every call.
    add(t, {"$ld": 1, "$ldc": 1, "$eq": 1, "$sel": 1, "$rtn": 1},
        leaves + inner)
    # A leaf: the frames (nil) and (n nil), build, then reverse, $join.
    add(t, {"$ldc": 4, "$cons": 4, "$ld": 3, "$ap": 2, "$join": 1}, leaves)
    # Inside: two calls rep(d - 1, n), the first result dropped by $sel.
    add(t, {"$ldc": 4, "$ld": 6, "$cons": 4, "$sub": 2, "$ap": 2, "$sel": 1,
            "$join": 2}, inner)
    # build(n, acc): n + 1 calls per leaf.
    add(t, {"$ld": 1, "$ldc": 1, "$eq": 1, "$sel": 1, "$join": 1, "$rtn": 1},
        leaves * (n + 1))
    add(t, {"$ld": 1}, leaves)
    add(t, {"$ldc": 2, "$ld": 4, "$cons": 3, "$sub": 1, "$ap": 1}, leaves * n)
    # reverse(l, acc): n + 1 calls per leaf.
    add(t, {"$ld": 1, "$nada": 1, "$sel": 1, "$join": 1, "$rtn": 1},
        leaves * (n + 1))
    add(t, {"$ld": 1}, leaves)
    add(t, {"$ldc": 1, "$ld": 4, "$car": 1, "$cdr": 1, "$cons": 3, "$ap": 1},
        leaves * n)
    add(t, {"$dum": 1, "$ldc": 1, "$ldf": 4, "$cons": 3, "$rap": 1, "$ld": 1,
            "$rtn": 1, "$ap": 1, "$stop": 1})
    result = "(" + " ".join(str(v) for v in range(n, 0, -1)) + ")"
    return result, t


PROGRAMS = {"fib25": fib25, "fact_tree": fact_tree,
            "list_reverse": list_reverse}


def check(name, console, stdout):
    result, expected = PROGRAMS[name]()
    problems = []
    lines = stdout.split("\n")
    if lines[1:] != [result, ""]:
        problems.append(f"result {lines[1:]!r}, expected {result!r}")
    seen = Counter()
    for sign, count in re.findall(r"(\$[a-z0-9]+) +(\d+) \[", console):
        seen[sign] = int(count)
    for sign in set(seen) | set(expected):
        if seen[sign] != expected[sign]:
            problems.append(f"{sign}: {seen[sign]}, expected {expected[sign]}")
    total = sum(expected.values())
    if f"total machine cycles = {total}\n" not in console:
        problems.append(f"total is not {total}")
    # Each report: marked + collected = total; the first total is the pool
    # less basecell, each later one the previous collected count.
    reports = re.findall(
        r"marked    = (\d+)\ncollected = (\d+)\ntotal     = (\d+)\n-{79}\n",
        console)
    previous = 32766
    for marked, collected, tot in reports:
        marked, collected, tot = int(marked), int(collected), int(tot)
        if marked + collected != tot or tot != previous:
            problems.append(f"report {marked} {collected} {tot}")
        previous = collected
    return total, len(reports), problems


if __name__ == "__main__":
    name, console_path, stdout_path = sys.argv[1:4]
    total, collections, problems = check(
        name, open(console_path).read(), open(stdout_path).read())
    print(f"{name}: {total} cycles, {collections} collections")
    for p in problems:
        print("  " + p)
    sys.exit(1 if problems else 0)
