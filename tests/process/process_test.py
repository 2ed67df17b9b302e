#!/usr/bin/env python3
"""The program among other processes and under limits, each from its real
cause: runs in parallel, kills, signals, resource limits set with `ulimit`
in a subshell, and output files that other names point at.

    process_test.py SECDR SCENARIO

Scenarios: parallel-save, killed-while-saving, file-size-limit, file-modes,
host-memory, console-while-running, signal-writes-console,
signal-with-blocked-console, compiler-signal-while-saving (secdrc, found
beside SECDR), host-memory-of-the-other-programs, session-after-large-datum,
signal-after-output-file (secdrc, secdr-run and secdr-lisp beside SECDR),
host-memory-during-the-run (secdr-run, and secdr-run-mpi and mpirun when
there).
Exits 0 on success, 1 on a failure, 77 when the scenario cannot run here.
"""
import json
import os
import random
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "support"))
from scenario import PATIENCE, SKIP, check, run_scenario  # noqa: E402

STOP = "($stop)\n"


def make_folder(files):
    folder = tempfile.mkdtemp(prefix="secdr-process-")
    for name, text in files.items():
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)
    return folder


def read(path):
    with open(path) as f:
        return f.read()


def litter(folder):
    """Temporary files of the output file left in `folder`."""
    return [n for n in os.listdir(folder) if n.startswith(".secdr-")]


def symbols_list(count, length):
    """A list of `count` copies of one symbol of `length` letters."""
    return "(" + " ".join(["s" * length] * count) + ")\n"


def run(secdr, folder, answers, shell_prefix=None, timeout=PATIENCE):
    """Runs the program in `folder` with `answers` typed at the prompts.
    `shell_prefix` runs it in a bash subshell after that command (a limit).
    Returns (status, stdout, console)."""
    if shell_prefix is None:
        command = [secdr]
    else:
        command = ["bash", "-c", '%s; exec "$0"' % shell_prefix, secdr]
    done = subprocess.run(command, cwd=folder, input=answers.encode(),
                          capture_output=True, timeout=timeout)
    return done.returncode, done.stdout.decode(errors="replace"), \
        done.stderr.decode(errors="replace")


def is_sanitized(secdr):
    with open(secdr, "rb") as f:
        binary = f.read()
    return b"__asan_init" in binary or b"AddressSanitizer" in binary


def parallel_save(secdr):
    """Six runs save to one name at once, three (z) and three a long list:
    the file is always one whole result."""
    short, long_list = "(z)\n", symbols_list(2000, 1)
    folder = make_folder({"code": STOP, "short": short, "long": long_list})
    try:
        for trial in range(400):
            runs = [subprocess.Popen([secdr], cwd=folder,
                                     stdin=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
                    for _ in range(6)]
            for k, p in enumerate(runs):
                args = "short" if k % 2 == 0 else "long"
                p.stdin.write(("code\n%s\nresult\n" % args).encode())
            for p in runs:
                p.stdin.close()
            for p in runs:
                check(p.wait(timeout=PATIENCE) == 0, "a run failed")
            text = read(os.path.join(folder, "result"))
            check(text in (short, long_list),
                  "trial %d left %d bytes that are neither result: %r..."
                  % (trial, len(text), text[:60]))
            check(not litter(folder), "temporary files left: %s"
                  % litter(folder))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def killed_while_saving(secdr):
    """Runs killed at any moment while they save a 4 MB result over an old
    file: the name holds the old contents or the whole new result."""
    big = symbols_list(16000, 255)
    folder = make_folder({"code": STOP, "big": big})
    result = os.path.join(folder, "result")
    rng = random.Random(13)
    outcomes = set()
    try:
        for trial in range(30):
            with open(result, "w") as f:
                f.write("old\n")
            run_ = Console(secdr, folder, b"code\nbig\nresult\n")
            run_.read_until(b"Output File? ")
            time.sleep(rng.uniform(0.0, 0.005))
            kind = signal.SIGKILL if trial % 2 == 0 else signal.SIGTERM
            run_.p.send_signal(kind)
            status = run_.finish()
            text = read(result)
            check(text in ("old\n", big),
                  "a run killed by %s left %d bytes in the file"
                  % (kind.name, len(text)))
            outcomes.add((text == big, status))
            if kind == signal.SIGTERM:
                # A SIGTERM lets the program remove its temporary file.
                check(not litter(folder), "temporary file left by SIGTERM")
                check(status in (0, 128 + signal.SIGTERM),
                      "exit status %d after SIGTERM" % status)
            for name in litter(folder):
                os.unlink(os.path.join(folder, name))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print("outcomes (whole new result, status):", sorted(outcomes))


def file_size_limit(secdr):
    """`ulimit -f 8` and a 120 KB result: the write fails with the report for
    a failed write, no signal, and the old file is kept. Standard output and
    the console are pipes, which the limit does not touch."""
    folder = make_folder({"code": STOP, "args": symbols_list(600, 200),
                          "result": "old\n"})
    try:
        status, out, console = run(secdr, folder, "code\nargs\nresult\n",
                                   shell_prefix="ulimit -f 8")
        check(status == 101, "exit status %d, not 101" % status)
        check(out.endswith("\nRuntime error 101: disk write error\n"),
              "standard output ends %r" % out[-80:])
        check(console.endswith("Output File? result\n"),
              "console ends %r" % console[-80:])
        check(read(os.path.join(folder, "result")) == "old\n",
              "the old file was changed")
        check(not litter(folder), "temporary file left")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def file_modes(secdr):
    """An existing file keeps its mode, a new one gets the mode of a plain
    create under the umask, a link keeps pointing at the file it names, and
    a file with a second name is written in place (both names see it)."""
    folder = make_folder({"code": STOP, "args": "(new)\n", "kept": "old\n",
                          "target": "old\n", "linked": "old\n"})
    try:
        path = lambda name: os.path.join(folder, name)
        os.chmod(path("kept"), 0o604)
        os.symlink("target", path("link"))
        os.link(path("linked"), path("second-name"))
        for name in ("kept", "fresh", "link", "linked"):
            status, _, console = run(secdr, folder,
                                     "code\nargs\n%s\n" % name,
                                     shell_prefix="umask 027")
            check(status == 0, "saving to %s: exit status %d\n%s"
                  % (name, status, console[-300:]))
        check(stat.S_IMODE(os.stat(path("kept")).st_mode) == 0o604,
              "kept has mode %o" % stat.S_IMODE(os.stat(path("kept")).st_mode))
        check(stat.S_IMODE(os.stat(path("fresh")).st_mode) == 0o640,
              "fresh has mode %o"
              % stat.S_IMODE(os.stat(path("fresh")).st_mode))
        check(os.path.islink(path("link")), "the link was replaced")
        check(read(path("target")) == "(new)\n", "the linked file not written")
        check(read(path("second-name")) == "(new)\n",
              "the file's second name does not see the result")
        for name in ("kept", "fresh", "linked"):
            check(read(path(name)) == "(new)\n", "%s not written" % name)
        check(not litter(folder), "temporary file left")

        # A FIFO is written as it is, and stays a FIFO.
        os.mkfifo(path("pipe"))
        received = []
        reader = threading.Thread(
            target=lambda: received.append(read(path("pipe"))))
        reader.start()
        status, _, _ = run(secdr, folder, "code\nargs\npipe\n")
        reader.join(PATIENCE)
        check(status == 0, "saving to a FIFO: exit status %d" % status)
        check(received == ["(new)\n"], "the FIFO gave %r" % received)
        check(stat.S_ISFIFO(os.lstat(path("pipe")).st_mode),
              "the FIFO was replaced")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def host_memory(secdr):
    """Address-space limits from the smallest at which the program loads up
    to where it has enough, with a 10,000-deep argument list: every run
    ends with the heap-overflow report or completes; none by a signal."""
    if is_sanitized(secdr):
        print("a sanitizer build cannot run under an address-space limit")
        return SKIP
    deep = "(" * 10000 + ")" * 10000 + "\n"
    folder = make_folder({"code": STOP, "deep": deep})
    seen = set()
    try:
        for limit in range(2000, 8001, 50):
            status, out, _ = run(secdr, folder, "code\ndeep\n\n",
                                 shell_prefix="ulimit -v %d" % limit)
            if status == 127:  # the loader itself could not map the program
                continue
            check(status in (0, 203), "ulimit -v %d: exit status %d\n%s"
                  % (limit, status, out[-200:]))
            if status == 203:
                check(out.endswith("Runtime error 203: heap overflow\n"),
                      "ulimit -v %d: standard output ends %r"
                      % (limit, out[-80:]))
                lines = out.split("\n")
                check(lines[-2] == "Runtime error 203: heap overflow",
                      "the report is not a line of its own")
            seen.add(status)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    check(seen == {0, 203}, "only exit statuses %s were seen" % sorted(seen))


# A machine that collects once and then runs for hours: two chains of 40
# pairs whose car and cdr are the same cell are compared, which takes 2^40
# steps. The argument list fills the pool, so the first allocations of the
# machine collect.
F = "($ldc nil $ld (0 . 0) $ld (0 . 0) $cons $cons $rtn)"
CHAIN = " ".join(["$ldf %s $ap" % F] * 40)
ENDLESS = "($ldc (nil) %s $ldc (nil) %s $eq $stop)\n" % (CHAIN, CHAIN)
FILLER = "(" + " ".join(["1"] * 15000) + ")\n"


class Console:
    """The program with its console on a pipe that the test reads."""

    def __init__(self, secdr, folder, answers):
        self.p = subprocess.Popen([secdr], cwd=folder, stdin=subprocess.PIPE,
                                  stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE)
        self.p.stdin.write(answers)
        self.p.stdin.flush()
        self.text = b""

    def read_until(self, ending):
        deadline = time.monotonic() + PATIENCE
        while ending not in self.text:
            check(time.monotonic() < deadline,
                  "the console never showed %r; it ends %r"
                  % (ending, self.text[-200:]))
            data = os.read(self.p.stderr.fileno(), 65536)
            check(data, "the console ended before %r" % ending)
            self.text += data

    def finish(self):
        rest = self.p.stderr.read()
        self.text += rest
        return self.p.wait(timeout=PATIENCE)


def console_while_running(secdr):
    """While the machine runs, the console shows everything up to
    "[evaluate]" and each collector report; SIGTERM and SIGHUP end the run
    with 128 + the signal."""
    folder = make_folder({"code": ENDLESS, "args": FILLER})
    try:
        for kind in (signal.SIGTERM, signal.SIGHUP):
            run_ = Console(secdr, folder, b"code\nargs\n")
            run_.read_until(b"[evaluate]")
            run_.read_until(b"total     = ")
            run_.read_until(b"-" * 79 + b"\n")
            check(run_.p.poll() is None, "the run ended by itself")
            run_.p.send_signal(kind)
            status = run_.finish()
            check(status == 128 + kind, "exit status %d after %s"
                  % (status, kind.name))
            check(run_.text.endswith(b"-" * 79 + b"\n"),
                  "the console ends %r" % run_.text[-100:])
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def signal_writes_console(secdr):
    """The program waits for the rest of an argument list on a FIFO, with
    the echo of what it read still in its buffer: SIGTERM or SIGHUP write
    that out before the program ends."""
    folder = make_folder({"code": STOP})
    fifo = os.path.join(folder, "args")
    os.mkfifo(fifo)
    try:
        for kind in (signal.SIGTERM, signal.SIGHUP):
            # Held open for reading and writing, so that neither side's
            # open waits for the other.
            writer = os.open(fifo, os.O_RDWR)
            run_ = Console(secdr, folder, b"code\nargs\n")
            run_.read_until(b"Argument List? ")
            os.write(writer, b"(first part of the list")
            # The program reads the part and waits for more; nothing tells
            # when it has read it but the FIFO being empty again.
            deadline = time.monotonic() + PATIENCE
            while not fifo_empty(writer):
                check(time.monotonic() < deadline, "the part was not read")
                time.sleep(0.01)
            time.sleep(0.1)
            run_.p.send_signal(kind)
            status = run_.finish()
            os.close(writer)
            check(status == 128 + kind, "exit status %d after %s"
                  % (status, kind.name))
            check(run_.text.endswith(b"[point]" + b"-" * 36 + b"\n"
                                     + b"(first part of the list"),
                  "the console ends %r" % run_.text[-120:])
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def signal_with_blocked_console(secdr):
    """The console is a pipe that nobody reads, and the program waits to
    write into it: SIGTERM and SIGHUP still end it, with 128 + the signal,
    once its last writes have had their time."""
    folder = make_folder({"code": STOP, "args": symbols_list(2000, 200)})
    try:
        for kind in (signal.SIGTERM, signal.SIGHUP):
            p = subprocess.Popen([secdr], cwd=folder, stdin=subprocess.PIPE,
                                 stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE)
            p.stdin.write(b"code\nargs\n\n")
            p.stdin.flush()
            # The echo of the 400 KB list fills the pipe; wait until the
            # program is blocked writing to it.
            deadline = time.monotonic() + PATIENCE
            while "pipe_write" not in read("/proc/%d/wchan" % p.pid):
                check(time.monotonic() < deadline, "the program never blocked")
                time.sleep(0.01)
            p.send_signal(kind)
            try:
                status = p.wait(timeout=PATIENCE)
            except subprocess.TimeoutExpired:
                p.kill()
                raise AssertionError("%s did not end the program" % kind.name)
            p.stderr.close()
            check(status == 128 + kind, "exit status %d after %s"
                  % (status, kind.name))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def compiler_signal_while_saving(secdr):
    """secdrc ended by SIGINT, SIGHUP or SIGTERM while it writes its code
    file under a temporary name: the signal ends it, the temporary file is
    removed, and the code file holds the old contents or the whole code."""
    secdrc = os.path.join(os.path.dirname(os.path.abspath(secdr)), "secdrc")
    if not os.access(secdrc, os.X_OK):
        print("no secdrc beside", secdr)
        return SKIP
    # About 4.5 MB of code, so its write takes long enough to be caught.
    source = ("(define (main) (quote ("
              + " ".join(["abcdefgh"] * 500000) + ")))\n")
    folder = make_folder({"big.lisp": source})
    code = os.path.join(folder, "big.code")
    kinds = (signal.SIGINT, signal.SIGHUP, signal.SIGTERM)
    caught = 0
    try:
        whole = subprocess.run([secdrc, code[:-4] + "lisp"], check=True,
                               stdout=subprocess.PIPE).stdout.decode()
        for trial in range(12):
            kind = kinds[trial % 3]
            with open(code, "w") as f:
                f.write("old\n")
            p = subprocess.Popen([secdrc, "-o", code, code[:-4] + "lisp"],
                                 stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
            # The signal comes the moment the temporary file is there.
            seen = False
            while p.poll() is None and not seen:
                seen = any(n.startswith("big.code.") for n in os.listdir(folder))
            if seen:
                p.send_signal(kind)
            status = p.wait(timeout=PATIENCE)
            left = [n for n in os.listdir(folder) if n.startswith("big.code.")]
            check(not left, "%s left the temporary file %s" % (kind.name, left))
            with open(code) as f:
                text = f.read()
            check(text == "old\n" or text.startswith("($ldf"),
                  "%s left %d bytes in the code file" % (kind.name, len(text)))
            if seen and status == -kind:
                # A signal that comes after the rename, before the program
                # ends, finds the whole code in place.
                check(text in ("old\n", whole), "the code file changed after %s"
                      % kind.name)
                if text == "old\n":
                    caught += 1
            else:
                check(status in (0, -kind), "exit status %d" % status)
            for name in left:
                os.unlink(os.path.join(folder, name))
            if caught >= 3:
                break
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    check(caught > 0, "no signal came while the file was being written")
    print("signals that came during the write:", caught)


def beside(secdr, name):
    """The program `name` built beside SECDR, or None."""
    path = os.path.join(os.path.dirname(os.path.abspath(secdr)), name)
    return path if os.access(path, os.X_OK) else None


def run_program(command, folder, typed="", limit=None, timeout=PATIENCE):
    """Runs `command` in `folder` with `typed` on standard input, under the
    shell limit `limit` ("ulimit -v 100000") when given. Returns (status,
    stdout, stderr)."""
    if limit is not None:
        command = ["bash", "-c", '%s; exec "$@"' % limit, "limit"] + command
    done = subprocess.run(command, cwd=folder, input=typed.encode(),
                          capture_output=True, timeout=timeout)
    return done.returncode, done.stdout.decode(errors="replace"), \
        done.stderr.decode(errors="replace")


def host_memory_of_the_other_programs(secdr):
    """Under `ulimit -v 100000` (100 MB): secdrc on a 10 MB source, secdr-run
    compiling it, secdr-run with a pool the limit cannot hold, and a session
    of secdr-lisp with a large datum and a pool that cannot be mapped: each
    ends with its report and status, none by abort, and the session goes on
    to its next expression."""
    if is_sanitized(secdr):
        print("a sanitizer build cannot run under an address-space limit")
        return SKIP
    secdrc, runner, lisp = (beside(secdr, n)
                            for n in ("secdrc", "secdr-run", "secdr-lisp"))
    if not (secdrc and runner and lisp):
        print("secdrc, secdr-run or secdr-lisp is not beside", secdr)
        return SKIP
    limit = "ulimit -v 100000"
    huge = ("(define (main) (quote ("
            + " ".join(["abcdefgh"] * 1100000) + ")))\n")
    folder = make_folder({"huge.scm": huge, "stop": STOP, "big.code": "old\n",
                          "args": "(1 2 3)\n"})
    try:
        status, _, err = run_program([secdrc, "-o", "big.code", "huge.scm"],
                                     folder, limit=limit)
        check((status, err) == (3, "secdrc: out of memory\n"),
              "secdrc: status %d, %r" % (status, err[-200:]))
        check(read(os.path.join(folder, "big.code")) == "old\n",
              "secdrc changed the code file")
        check(not [n for n in os.listdir(folder) if n.startswith("big.code.")],
              "secdrc left a temporary file")
        status, _, err = run_program([runner, "huge.scm"], folder, limit=limit)
        check((status, err) == (10, "secdr-run: out of memory reading and "
                                    "compiling the inputs\n"),
              "secdr-run compiling: status %d, %r" % (status, err[-200:]))
        status, _, err = run_program([runner, "--cells=16777216", "stop",
                                      "args"], folder, limit=limit)
        check((status, err) == (3, "CAN'T INITIALIZE MEMORY!\n"),
              "secdr-run's pool: status %d, %r" % (status, err[-200:]))

        # A datum that the host's memory cannot hold and a pool of 256 MiB
        # that cannot be mapped: each is reported, and (+ 1 2) after it has
        # its value.
        datum = "(list " + " ".join(["1"] * 2000000) + ")\n"
        typed = (datum + "(+ 1 2)\n,cells 16777216\n(+ 1 2)\n,stats\n"
                 "try-again\n,cells 32767\n(+ 1 2)\n")
        status, out, err = run_program([lisp], folder, typed, limit=limit)
        # Piped, a session in which an item failed ends with 4.
        check(status == 4, "secdr-lisp: status %d, %r" % (status, err[-300:]))
        check(out == "3\n3\n", "secdr-lisp's values: %r" % out)
        check(err == "<stdin>:1:1: error: out of memory\n"
                     ";; runs have a pool of 16777216 cells\n"
                     "CAN'T INITIALIZE MEMORY!\n"
                     ";; 0 cycles, 0 collections\n"
                     ";; no more values of (+ 1 2)\n"
                     ";; runs have a pool of 32767 cells\n",
              "secdr-lisp's console: %r" % err)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# A loop of 1,000,000 turns (about 11,000,000 cycles) that the roomy
# machine runs in constant space: its trace's tables grow with the run.
LOOP = """(define (loop n) (if (= n 0) 'done (loop (- n 1))))
(define (main hi lo) (loop (+ (* hi 10000) lo)))
"""
# An endless search whose every answer is the list (1000 999 ... 1).
ENDLESS_ANSWERS = """(define (upto n) (if (= n 0) '() (cons n (upto (- n 1)))))
(define (forever l) (amb l (forever l)))
(define (main) (forever (upto 1000)))
"""


def host_memory_during_the_run(secdr):
    """The host's memory runs out after the pool was built, under `ulimit
    -v`: the writer of a JSON trace or of the page of a long loop stops
    where it ran out, what it wrote stays and the loop still prints its
    result, with status 10; an endless search whose answers are kept for -o
    ends with 10 and its printed answers whole; a search in processes whose
    workers cannot have their pool ends as one process does, with --jobs
    and with MPI ranks."""
    if is_sanitized(secdr):
        print("a sanitizer build cannot run under an address-space limit")
        return SKIP
    runner = beside(secdr, "secdr-run")
    if not runner:
        print("no secdr-run beside", secdr)
        return SKIP
    folder = make_folder({"loop.scm": LOOP, "endless.scm": ENDLESS_ANSWERS,
                          "x.html": "old\n"})
    limit = "ulimit -v 20000"
    loop = ["--machine=roomy", "loop.scm", "-a", "(100 0)"]
    try:
        writers = [
            (["--trace", "--trace-format=json", "--trace=t.jsonl"],
             "the JSON trace", "the trace ends there"),
            (["--view=x.html"], "the page of --view", "no page written"),
        ]
        ran_out_at = {}
        for options, what, left in writers:
            status, out, err = run_program([runner] + options + loop, folder,
                                           limit=limit)
            check((status, out) == (10, "done\n"),
                  "%s: status %d, %r, %r" % (what, status, out, err[-300:]))
            said = re.fullmatch(
                r"secdr-run: out of memory for %s at cycle (\d+): %s; the "
                r"run went on without it\n" % (re.escape(what), left), err)
            check(said, "%s: the console says %r" % (what, err[-300:]))
            ran_out_at[what] = int(said.group(1))
        # The trace holds whole lines up to where it ran out, and no end.
        with open(os.path.join(folder, "t.jsonl")) as f:
            events = [json.loads(line) for line in f]
        check(events[0]["type"] == "header", "the trace lost its header")
        check(all(e["type"] != "end" for e in events), "the trace has an end")
        cycles = [e["cycle"] for e in events if e["type"] == "cycle"]
        check(cycles and cycles[-1] <= ran_out_at["the JSON trace"],
              "the trace's cycles end at %r" % cycles[-1:])
        # No page was made: the old one stays, and no temporary file.
        check(read(os.path.join(folder, "x.html")) == "old\n",
              "the old page was changed")
        check(not litter(folder), "a temporary file was left: %s"
              % litter(folder))

        status, out, err = run_program(
            [runner, "--machine=roomy", "--all", "-o", "answers",
             "endless.scm"], folder, limit=limit)
        check((status, err) == (10, "secdr-run: out of memory during the run "
                                    "(the host's memory, not the pool's "
                                    "cells)\n"),
              "the endless search: status %d, %r" % (status, err[-300:]))
        answer = "(%s)" % " ".join(str(k) for k in range(1000, 0, -1))
        lines = out.split("\n")
        check(lines[-1] == "" and len(lines) > 1 and
              all(line == answer for line in lines[:-1]),
              "the answers printed are not whole: %r" % out[-100:])
        check(not os.path.exists(os.path.join(folder, "answers")),
              "the -o file was written")
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    # A pool of 33,554,432 cells (512 MiB) that no process can have: the
    # search ends as the one-process run does, whatever runs its workers.
    queens = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                          "..", "examples", "queens", "each-answer")
    search = ["--count", "--cells=33554432", queens, "-a", "(4)"]
    limit = "ulimit -v 300000"
    for jobs in ([], ["--jobs=1"], ["--jobs=3"]):
        status, out, err = run_program([runner] + jobs + search, "/",
                                       limit=limit)
        check((status, out, err) == (3, "", "CAN'T INITIALIZE MEMORY!\n"),
              "%s: status %d, %r, %r" % (jobs, status, out, err[-300:]))
    mpi, mpirun = beside(secdr, "secdr-run-mpi"), shutil.which("mpirun")
    if not (mpi and mpirun):
        print("no secdr-run-mpi beside %s or no mpirun: no MPI ranks" % secdr)
        return None
    start = [mpirun, "--oversubscribe", "--mca", "btl", "self,vader"]
    if os.getuid() == 0:
        start.append("--allow-run-as-root")
    # Each rank under the limit, not mpirun itself.
    status, out, err = run_program(
        start + ["-np", "2", "bash", "-c", '%s; exec "$@"' % limit, "limit",
                 mpi, "--mpi"] + search, "/")
    check(status == 3 and out == "" and
          err.startswith("CAN'T INITIALIZE MEMORY!\n") and
          "signal" not in err,
          "MPI: status %d, %r, %r" % (status, out, err[-400:]))


def session_after_large_datum(secdr):
    """A session of secdr-lisp given a list of 4,000,000 elements, which is
    refused (nested too deeply) after its compile took gigabytes: every
    expression after it still has a pool and its value."""
    if is_sanitized(secdr):
        print("the sanitizers' allocator keeps its heap elsewhere")
        return SKIP
    lisp = beside(secdr, "secdr-lisp")
    if not lisp:
        print("no secdr-lisp beside", secdr)
        return SKIP
    typed = ("(list " + " ".join(["1"] * 4000000) + ")\n"
             "(+ 1 2)\n,stats\n(* 6 7)\n")
    folder = make_folder({})
    try:
        status, out, err = run_program([lisp], folder, typed,
                                       timeout=4 * PATIENCE)
        # Piped, a session in which an item failed ends with 4.
        check(status == 4, "status %d, %r" % (status, err[-300:]))
        check(out == "3\n42\n", "values %r; console %r" % (out, err[-300:]))
        check(re.fullmatch(r"<stdin>:1:\d+: error: expression nested too "
                           r"deeply\n;; \d+ cycles, 0 collections\n", err),
              "console %r" % err[-300:])
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def signal_after_output_file(secdr):
    """A signal that comes once secdr-run's -o file is in place (while the
    pool of 16,777,216 cells is given back), or once secdrc's code file is:
    the program ends as it would have without the signal, with 0."""
    runner, secdrc = beside(secdr, "secdr-run"), beside(secdr, "secdrc")
    if not (runner and secdrc):
        print("secdr-run or secdrc is not beside", secdr)
        return SKIP
    folder = make_folder({"stop": STOP, "args": "(new)\n",
                          "square.scm": "(define (main x) (* x x))\n"})
    kinds = (signal.SIGINT, signal.SIGHUP, signal.SIGTERM)
    caught = 0
    try:
        for trial in range(9):
            kind = kinds[trial % 3]
            if trial % 3 == 2:
                target, expected = "square.code", "($ldf"
                command = [secdrc, "-o", target, "square.scm"]
            else:
                target, expected = "result", "(new)\n"
                command = [runner, "--cells=16777216", "-o", target, "stop",
                           "args"]
            path = os.path.join(folder, target)
            with open(path, "w") as f:
                f.write("old\n")
            p = subprocess.Popen(command, cwd=folder,
                                 stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
            # The signal comes the moment the file holds the new text.
            deadline = time.monotonic() + PATIENCE
            while p.poll() is None and not read(path).startswith(expected):
                check(time.monotonic() < deadline, "the file never changed")
            if p.poll() is None:
                p.send_signal(kind)
                caught += 1
            status = p.wait(timeout=PATIENCE)
            check(status == 0, "%s after %s's file was in place: status %d"
                  % (kind.name, os.path.basename(command[0]), status))
            check(read(path).startswith(expected), "the file lost its text")
            check(not [n for n in os.listdir(folder)
                       if n.startswith(target + ".")],
                  "a temporary file was left")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    check(caught > 0, "no signal came after a file was in place")
    print("signals that came after the file was in place:", caught)


def fifo_empty(fd):
    """True when nothing written to the FIFO is left unread."""
    import fcntl
    import termios
    buf = bytearray(4)
    fcntl.ioctl(fd, termios.FIONREAD, buf)
    return int.from_bytes(buf, sys.byteorder) == 0


def main():
    return run_scenario(__doc__, {
        "parallel-save": parallel_save,
        "killed-while-saving": killed_while_saving,
        "file-size-limit": file_size_limit,
        "file-modes": file_modes,
        "host-memory": host_memory,
        "console-while-running": console_while_running,
        "signal-writes-console": signal_writes_console,
        "signal-with-blocked-console": signal_with_blocked_console,
        "compiler-signal-while-saving": compiler_signal_while_saving,
        "host-memory-of-the-other-programs": host_memory_of_the_other_programs,
        "session-after-large-datum": session_after_large_datum,
        "host-memory-during-the-run": host_memory_during_the_run,
        "signal-after-output-file": signal_after_output_file})


if __name__ == "__main__":
    sys.exit(main())
