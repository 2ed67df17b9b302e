#!/usr/bin/env python3
"""secdr-lisp on a real terminal: a pseudo-terminal is its standard input,
output and error, as when a user runs it from a shell.

    session_test.py SECDR_LISP prompt        prompts, values, Ctrl-D
    session_test.py SECDR_LISP line-editing  arrows, history, completion
    session_test.py SECDR_LISP completion    file names, the blank, the word's rest
    session_test.py SECDR_LISP history       the history file, --no-history
    session_test.py SECDR_LISP break-key     Ctrl-C ends a run, not the session
    session_test.py SECDR_LISP break-values  Ctrl-C, SIGINT end ,all, ,count, ,load
    session_test.py SECDR_LISP end-of-input  Ctrl-D inside a datum
    session_test.py SECDR_LISP termination   SIGTERM, SIGHUP at a prompt

Exits 0 on success, 1 on a failure, 77 when the scenario cannot run here.
"""
import os
import shutil
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from terminal_test import Terminal  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "support"))
from scenario import PATIENCE, SKIP, check, run_scenario  # noqa: E402

PROMPT = b"lisp> "
CONTINUATION = b"  ... "
LEFT = b"\x1b[D"
UP = b"\x1b[A"
DOWN = b"\x1b[B"


def start(program, editing=False, folder=None, args=()):
    """The session at a prompt. Without `editing` the terminal is "dumb",
    so that lines are read plainly and the terminal's own echo shows them;
    with it, a terminal that libedit can draw on. The user's state folder
    (where the history is kept) is the session's own folder."""
    if folder is None:
        folder = tempfile.mkdtemp(prefix="secdr-lisp-pty-")
    os.environ["XDG_STATE_HOME"] = folder
    term = Terminal(program, folder, "xterm" if editing else "dumb", args)
    term.editing = editing
    term.read_until(PROMPT)
    return term, folder


def shown_after(term, before, ending):
    """What the terminal shows after `before`, once it ends with `ending`."""
    deadline = time.monotonic() + PATIENCE
    while not term.received[before:].endswith(ending):
        if not term._read(deadline):
            raise AssertionError("no %r; the terminal shows %r"
                                 % (ending, term.received[-300:]))
    return term.received[before:]


def answer(term, keys, ending=PROMPT):
    """Types `keys` at the prompt just shown and returns what the terminal
    shows up to `ending`."""
    if term.editing:
        term.wait_for_editor()
    before = len(term.received)
    term.type(keys)
    return shown_after(term, before, ending)


def end(term, folder, keep=False):
    if term.editing:
        term.wait_for_editor()
    term.type(b"\x04")
    status = term.finish()
    if not keep:
        shutil.rmtree(folder, ignore_errors=True)
    check(term.settings_kept, "the terminal's settings were not restored")
    return status


def prompt(program):
    term, folder = start(program)
    # One line before the first prompt names ,help.
    check(term.received.startswith(b";; secdr-lisp ") and
          b": ,help lists the commands, Ctrl-D ends the session\r\n" + PROMPT
          in term.received, "at the start: %r" % term.received)
    # The terminal echoes what is typed; the value follows on its own line.
    shown = answer(term, b"(+ 1 2)\r")
    check(shown == b"(+ 1 2)\r\n3\r\n" + PROMPT, "shown: %r" % shown)
    # An unfinished datum gets the continuation prompt.
    shown = answer(term, b"(list 1\r", CONTINUATION)
    check(shown == b"(list 1\r\n" + CONTINUATION, "shown: %r" % shown)
    shown = answer(term, b"2)\r")
    check(shown == b"2)\r\n(1 2)\r\n" + PROMPT, "shown: %r" % shown)
    # Ctrl-C at the prompt drops the line and gives a fresh prompt.
    shown = answer(term, b"(list 3\x03")
    check(shown.endswith(b"\r\n" + PROMPT), "after Ctrl-C: %r" % shown)
    shown = answer(term, b"4\r")
    check(b"4\r\n4\r\n" + PROMPT == shown, "after the break: %r" % shown)
    before = len(term.received)
    status = end(term, folder)
    check(status == 0, "exit code %d, not 0" % status)
    # Ctrl-D ends the prompt's line before the shell's prompt would follow.
    check(term.received[before:] == b"\r\n",
          "after Ctrl-D: %r" % term.received[before:])


def line_editing(program):
    if os.environ.get("SECDR_LINE_EDITING") != "1":
        print("built without line editing: skipped")
        return SKIP
    term, folder = start(program, editing=True)
    # Left twice and a backspace change "(+ 1 2)" into "(+ 1 9)".
    shown = answer(term, b"(+ 1 2)" + LEFT + b"\x7f" + b"9\r")
    check(shown.endswith(b"\r\n10\r\n" + PROMPT), "edited: %r" % shown)
    # Up brings the line back.
    shown = answer(term, UP + b"\r")
    check(shown.endswith(b"\r\n10\r\n" + PROMPT), "history: %r" % shown)
    # Tab completes a defined name.
    answer(term, b"(define (long-procedure-name x) (* x 7))\r")
    shown = answer(term, b"(long-pro\t 6)\r")
    check(shown.endswith(b"\r\n42\r\n" + PROMPT), "completion: %r" % shown)
    # So do the library's procedures and the special forms.
    shown = answer(term, b"(len\t '(1 2 3))\r")
    check(shown.endswith(b"\r\n3\r\n" + PROMPT), "a procedure: %r" % shown)
    shown = answer(term, b"((lamb\t (x) (* x 2)) 4)\r")
    check(shown.endswith(b"\r\n8\r\n" + PROMPT), "a form: %r" % shown)
    # And the commands, with their comma.
    shown = answer(term, b",sta\t\r")
    check(shown.endswith(b" cycles, 0 collections\r\n" + PROMPT) and
          b"\r\n;; " in shown, "a command: %r" % shown)
    # Ctrl-C drops the line being edited, and the next line is read afresh.
    shown = answer(term, b"(list 3\x03")
    check(shown.endswith(b"\r\n" + PROMPT), "after Ctrl-C: %r" % shown)
    shown = answer(term, b"5\r")
    check(shown.endswith(b"\r\n5\r\n" + PROMPT), "after the break: %r" % shown)
    status = end(term, folder)
    check(status == 0, "exit code %d, not 0" % status)


def completion(program):
    """Tab after ,load and ,view completes a file name; a completion that is
    the only one is followed by a blank (not a folder's, which gets a '/');
    within a word the rest after the cursor is taken in, not written
    twice."""
    if os.environ.get("SECDR_LINE_EDITING") != "1":
        print("built without line editing: skipped")
        return SKIP
    folder = tempfile.mkdtemp(prefix="secdr-lisp-pty-")
    for name, text in (("example.scm", "(define (twice x) (* 2 x))\n"),
                       ("lib/more.scm", "(define (thrice x) (* 3 x))\n")):
        os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)
    term, folder = start(program, editing=True, folder=folder)
    for keys, ending in (
            # The command, its blank, the file's name and its blank: the
            # name typed on after the command's completion is its argument.
            (b",lo\tex\t\r", b";; defined twice"),
            # ",load" with the cursor after ",lo": the rest is stepped over.
            (b",load" + LEFT + LEFT + b"\tex\t\r", b";; redefined twice"),
            # A folder's name ends with '/' and no blank; the command's word
            # in any case.
            (b",LOAD li\tmo\t\r", b";; defined thrice"),
            (b"(twi\t4)\r", b"8"),
            # Within a whole word nothing is written; within a word that
            # the completion goes on from, what it adds.
            (b"(length '(1 2 3))" + LEFT * 13 + b"\t\r", b"3"),
            (b"(lengt '(1 2 3))" + LEFT * 12 + b"\t\r", b"3"),
            (b"(thr\t 5)\r", b"15")):
        shown = answer(term, keys)
        check(shown.endswith(b"\r\n" + ending + b"\r\n" + PROMPT),
              "%r: %r" % (keys, shown))
    # ,view completes file names too: the completion is shown with its
    # blank, whether or not this build writes pages.
    shown = answer(term, b",vi\tex\t\r")
    check(b"ample.scm \r\n" in shown, ",view: %r" % shown)
    status = end(term, folder)
    check(status == 0, "exit code %d, not 0" % status)


def history(program):
    """The lines edited in one session come back in the next, from the
    history file in the state folder; --no-history neither reads nor
    writes it."""
    if os.environ.get("SECDR_LINE_EDITING") != "1":
        print("built without line editing: skipped")
        return SKIP
    term, folder = start(program, editing=True)
    answer(term, b"(define (sq x) (* x x))\r")
    answer(term, b"(sq 7)\r")
    end(term, folder, keep=True)
    path = os.path.join(folder, "secdr", "lisp_history")
    with open(path, "rb") as f:
        kept = f.read()
    check(kept == b"(define (sq x) (* x x))\n(sq 7)\n", "the file: %r" % kept)
    check(os.stat(path).st_mode & 0o777 == 0o600,
          "the file's mode: %o" % os.stat(path).st_mode)
    # The next session: Up twice brings back the definition, then (with the
    # definition again the newest line) Up three times the oldest line and
    # Down once the call.
    term, folder = start(program, editing=True, folder=folder)
    shown = answer(term, UP + UP + b"\r")
    check(shown.endswith(b"\r\n;; defined sq\r\n" + PROMPT),
          "brought back: %r" % shown)
    shown = answer(term, UP + UP + UP + DOWN + b"\r")
    check(shown.endswith(b"\r\n49\r\n" + PROMPT), "brought back: %r" % shown)
    end(term, folder, keep=True)
    with open(path, "rb") as f:
        kept = f.read()
    check(kept == b"(define (sq x) (* x x))\n(sq 7)\n" * 2,
          "the file after the second session: %r" % kept)
    # With --no-history nothing comes back and nothing is added.
    term, folder = start(program, editing=True, folder=folder,
                         args=("--no-history",))
    shown = answer(term, UP + b"(+ 1 2)\r")
    check(shown.endswith(b"\r\n3\r\n" + PROMPT), "without: %r" % shown)
    end(term, folder, keep=True)
    with open(path, "rb") as f:
        check(f.read() == kept, "--no-history wrote the file")
    # A history file that others may read is made private by the next
    # session, which brings its lines back.
    os.chmod(path, 0o644)
    term, folder = start(program, editing=True, folder=folder)
    shown = answer(term, UP + UP + b"\r")
    check(shown.endswith(b"\r\n;; defined sq\r\n" + PROMPT),
          "brought back: %r" % shown)
    end(term, folder, keep=True)
    check(os.stat(path).st_mode & 0o777 == 0o600,
          "the file's mode: %o" % os.stat(path).st_mode)
    # A symbolic link at its path is not followed: the file it names keeps
    # its text and its mode, and the session says why nothing is kept.
    target = os.path.join(folder, "elsewhere")
    with open(target, "wb") as f:
        f.write(b"(other)\n")
    os.chmod(target, 0o644)
    os.remove(path)
    os.symlink(target, path)
    term, folder = start(program, editing=True, folder=folder)
    check(b"secdr-lisp: the history is not kept: %s is a symbolic link\r\n"
          % path.encode() in term.received, "at the start: %r"
          % term.received)
    answer(term, b"(+ 1 2)\r")
    end(term, folder, keep=True)
    with open(target, "rb") as f:
        check(f.read() == b"(other)\n", "the lines went through the link")
    check(os.stat(target).st_mode & 0o777 == 0o644 and os.path.islink(path),
          "the link or its file was changed")
    shutil.rmtree(folder, ignore_errors=True)


def break_key(program):
    term, folder = start(program)
    answer(term, b",cells 1000000\r")
    answer(term, b"(define (from n) (amb n (from (+ n 1))))\r")
    # A search that never finds: only the break key ends it.
    before = len(term.received)
    term.type(b"(let ((x (from 1))) (require (< x 0)) x)\r")
    time.sleep(1.0)
    term.type(b"\x03")
    shown = shown_after(term, before, PROMPT)
    check(b";; interrupted\r\n" + PROMPT in shown, "shown: %r" % shown)
    # The session goes on, and try-again has nothing to resume.
    shown = answer(term, b"(* 6 7)\r")
    check(shown.endswith(b"\r\n42\r\n" + PROMPT), "after: %r" % shown)
    status = end(term, folder)
    check(status == 0, "exit code %d, not 0" % status)


def break_values(program):
    """An endless run of values, each found in a few cycles: the break key
    (or SIGINT sent by another program) ends ,all, ,next and ,count between
    two values. The values written so far stay, the count line follows, and
    the session goes on with its definitions. A file read with ,load stops
    at the run that the break key ended."""
    folder = tempfile.mkdtemp(prefix="secdr-lisp-pty-")
    with open(os.path.join(folder, "slow.scm"), "w") as f:
        f.write("(loop 0)\n(+ 40 2)\n")
    press = ("Ctrl-C", lambda term: term.type(b"\x03"))
    signal_ = ("SIGINT", lambda term: os.kill(term.pid, signal.SIGINT))
    for command, (how, interrupt) in ((b",count", press),
                                      (b",count", signal_),
                                      (b",all", signal_),
                                      (b",next 100000000", press),
                                      (b",load slow.scm", press)):
        what = "%s by %s" % (command.decode(), how)
        term, _ = start(program, folder=folder)
        answer(term, b"(define (ints n) (amb n (ints (+ n 1))))\r")
        answer(term, b"(define (loop n) (loop (+ n 1)))\r")
        shown = answer(term, b"(ints 0)\r")
        check(shown.endswith(b"\r\n0\r\n" + PROMPT), "%s: %r" % (what, shown))
        before = len(term.received)
        term.type(command + b"\r")
        time.sleep(0.5)
        interrupt(term)
        # The terminal echoes the key as "^C", where the output then was.
        shown = shown_after(term, before, PROMPT).replace(b"^C", b"")
        lines = shown.split(b"\r\n")
        check(lines[0] == command, "%s: %r" % (what, shown[:200]))
        if command == b",load slow.scm":
            check(lines[1:] == [b";; interrupted",
                                b";; the rest of slow.scm is not read",
                                PROMPT],
                  "%s: %r" % (what, shown[-300:]))
        else:
            # The typed line, the values (none with ,count), the two notes.
            check(lines[-3] == b";; interrupted" and
                  lines[-1] == PROMPT, "%s: %r" % (what, shown[-300:]))
            count = lines[-2]
            check(count.startswith(b";; ") and b" values in " in count and
                  count.endswith(b" cycles"), "%s: %r" % (what, count))
            values = int(count[3:count.index(b" ", 3)])
            check(values > 0, "%s: no value came: %r" % (what, count))
            written = lines[1:-3]
            if command == b",count":
                check(written == [], "%s: values written: %r"
                      % (what, written[:5]))
            elif how == "SIGINT":
                # Each value written is the next number, as many as counted.
                check(written == [b"%d" % n for n in range(1, values + 1)],
                      "%s: %d values counted, %d written"
                      % (what, values, len(written)))
            else:
                # The terminal drops the output it still holds when the key
                # is pressed; what came after it ends with the last value
                # counted.
                check(written[-1] == b"%d" % values,
                      "%s: %d values counted, the last written: %r"
                      % (what, values, written[-3:]))
        # The session goes on with its definitions; the run ended.
        shown = answer(term, b"(ints 5)\r")
        check(shown.endswith(b"\r\n5\r\n" + PROMPT), "%s, after: %r"
              % (what, shown))
        shown = answer(term, b"try-again\r")
        check(shown.endswith(b"\r\n6\r\n" + PROMPT), "%s, after: %r"
              % (what, shown))
        status = end(term, folder, keep=True)
        check(status == 0, "%s: exit code %d, not 0" % (what, status))
    shutil.rmtree(folder, ignore_errors=True)


def end_of_input(program):
    term, folder = start(program)
    answer(term, b"(list 1\r", CONTINUATION)
    before = len(term.received)
    term.type(b"\x04")
    status = term.finish()
    shutil.rmtree(folder, ignore_errors=True)
    after = term.received[before:]
    check(status == 0, "exit code %d, not 0" % status)
    check(b"the input ends before this datum is complete" in after,
          "after Ctrl-D: %r" % after)


def termination(program):
    """SIGTERM or SIGHUP while the line editor reads (the terminal's echo
    and line handling off): the session ends by the signal, and the
    terminal's settings are as it found them."""
    editing = os.environ.get("SECDR_LINE_EDITING") == "1"
    for signal_number in (signal.SIGTERM, signal.SIGHUP):
        term, folder = start(program, editing)
        answer(term, b"(+ 1 2)\r")
        if editing:
            term.wait_for_editor()
        os.kill(term.pid, signal_number)
        status = term.finish()
        shutil.rmtree(folder, ignore_errors=True)
        check(status == -signal_number, "%s: exit code %d, not by the signal"
              % (signal_number.name, status))
        check(term.settings_kept, "%s: the terminal's settings were not "
              "restored" % signal_number.name)


def main():
    return run_scenario(__doc__, {
        "prompt": prompt, "line-editing": line_editing,
        "completion": completion, "history": history,
        "break-key": break_key, "break-values": break_values,
        "end-of-input": end_of_input,
        "termination": termination})


if __name__ == "__main__":
    sys.exit(main())
