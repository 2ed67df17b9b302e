"""What the scenario scripts of the terminal, session and process tests
share: the skip status, the guard against a hang, the check, and the run
of one named scenario.

A script calls `run_scenario(__doc__, scenarios)` with its scenarios by
name; its command line is `SCRIPT PROGRAM SCENARIO`. It exits 0 on success, 1 on a
failure, 77 when the scenario cannot run here.
"""
import os
import sys

SKIP = 77
# A guard against a hang only; no scenario measures time.
PATIENCE = 60.0


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def run_scenario(usage, scenarios):
    """Runs the scenario the command line names with the program it names,
    prints "ok NAME" or "FAIL NAME: why", and returns the exit status."""
    if len(sys.argv) != 3:
        print(usage)
        return 1
    program, scenario = os.path.realpath(sys.argv[1]), sys.argv[2]
    try:
        result = scenarios[scenario](program)
    except AssertionError as failure:
        print("FAIL %s: %s" % (scenario, failure))
        return 1
    if result == SKIP:
        return SKIP
    print("ok %s" % scenario)
    return 0
