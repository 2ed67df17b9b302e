#!/usr/bin/env python3
"""The program on a real terminal: a pseudo-terminal is its standard input,
output and error, as when a user runs it from a shell.

    terminal_test.py SECDR whole-run    every byte the terminal receives
    terminal_test.py SECDR break-key    Ctrl-C at a prompt ends with 255
    terminal_test.py SECDR end-of-input Ctrl-D at a prompt ends the line
    terminal_test.py SECDR line-editing arrows, history and Tab at prompts
    terminal_test.py SECDR screen       what a person sees, through tmux
    terminal_test.py SECDR control-characters  file text shown visibly
    terminal_test.py SECDR termination  SIGTERM, SIGHUP at a prompt: 143, 129
    terminal_test.py SECDR background-termination  SIGTERM after Ctrl-Z, bg

The program edits lines only on a terminal that can move its cursor, so
the scenarios of plain line input run with TERM=dumb and those of line
editing with TERM=xterm; SECDR_LINE_EDITING=1 in the environment says that
the build has line editing.

Exits 0 on success, 1 on a failure, 77 when the scenario cannot run here.
"""
import fcntl
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "support"))
from scenario import PATIENCE, SKIP, check, run_scenario  # noqa: E402

CODE = "($stop)\n"
ARGS = "(1 2)\n"

SIGNS = ["$add", "$ap", "$ap0", "$bkpt", "$car", "$cdr", "$caar", "$cadr",
         "$cdar", "$cddr", "$cadar", "$caddr", "$cddar", "$cdddr", "$cadddr",
         "$cddddr", "$cons", "$div", "$dum", "$eq", "$atom", "$nada",
         "$number", "$pair", "$sign", "$symbol", "$join", "$ld", "$ldc",
         "$lde", "$ldf", "$lt", "$mul", "$non", "$rap", "$rtn", "$sel",
         "$rplaca", "$sor", "$stop", "$sub", "$upd"]


def centered(text):
    left = (79 - len(text)) // 2
    return "-" * left + text + "-" * (79 - len(text) - left) + "\n"


def heap_report():
    return (centered("initialize heap")
            + "(available memory = 786424)\n(biggest free block 786424)\n"
            + centered("HeapFunc Status")
            + "(available memory = 16)\n(biggest free block 16)\n"
            + centered("")
            + "uplinks = 32767\n(available memory = 16)\n"
            "(biggest free block 16)\ntest downlinks.....\n"
            "downlinks = 32767\ntest uplinks...\ncount = 32767\n"
            "initialization complete.\n")


def stop_only_histogram():
    """The report of a run that executed "$stop" once: width 1."""
    lines = []
    for k in range(0, 42, 3):
        entries = []
        for sign in SIGNS[k:k + 3]:
            count, share = (1, "1.00") if sign == "$stop" else (0, "0.00")
            entries.append("%7s %d [%s]" % (sign, count, share))
        lines.append("   ".join(entries) + "\n")
    return "".join(lines) + centered("") + "total machine cycles = 1\n"


def on_terminal(text):
    """Text as the terminal receives it: each line end becomes CR LF."""
    return text.replace("\n", "\r\n").encode()


class Terminal:
    """The program running with a pseudo-terminal as its controlling
    terminal and as all three standard streams."""

    def __init__(self, secdr, folder, term="dumb", args=()):
        # The terminal's settings are taken before the program starts: by
        # the time the parent runs again the program may have changed them.
        self.fd, terminal = os.openpty()
        self.settings = termios.tcgetattr(self.fd)
        self.pid = os.fork()
        if self.pid == 0:
            try:
                os.close(self.fd)
                os.setsid()
                fcntl.ioctl(terminal, termios.TIOCSCTTY, 0)
                for stream in (0, 1, 2):
                    os.dup2(terminal, stream)
                if terminal > 2:
                    os.close(terminal)
                os.chdir(folder)
                os.environ["TERM"] = term
                os.execv(secdr, [secdr, *args])
            finally:
                os._exit(127)
        os.close(terminal)
        self.received = b""

    def read_until(self, ending):
        deadline = time.monotonic() + PATIENCE
        while not self.received.endswith(ending):
            if not self._read(deadline):
                raise AssertionError("no %r; the terminal shows %r"
                                     % (ending, self.received[-200:]))

    def type(self, keys):
        os.write(self.fd, keys)

    def wait_for_editor(self):
        """Call once the line editor's prompt is shown. libedit writes its
        prompt before it turns the terminal's own line handling off, and
        keys that came in between would be taken by the terminal (no person
        types that fast after a prompt). Waits until it is off."""
        deadline = time.monotonic() + PATIENCE
        while termios.tcgetattr(self.fd)[3] & termios.ICANON:
            if time.monotonic() > deadline:
                raise AssertionError("the line editor never took the "
                                     "terminal; it shows %r"
                                     % self.received[-300:])
            time.sleep(0.002)

    def finish(self):
        """Reads to the end and returns the exit code. Afterwards
        `settings_kept` tells whether the program left the terminal's
        settings as it found them."""
        deadline = time.monotonic() + PATIENCE
        while self._read(deadline):
            pass
        _, status = os.waitpid(self.pid, 0)
        self.settings_kept = termios.tcgetattr(self.fd) == self.settings
        os.close(self.fd)
        return os.waitstatus_to_exitcode(status)

    def _read(self, deadline):
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise AssertionError("the program did not end or answer; the "
                                 "terminal shows %r" % self.received[-300:])
        ready, _, _ = select.select([self.fd], [], [], remaining)
        if not ready:
            return True
        try:
            data = os.read(self.fd, 65536)
        except OSError:  # the child closed the terminal: EIO
            return False
        self.received += data
        return bool(data)


def tmux_server():
    """The command that reaches a tmux server of this test's own, and the
    environment to start it in. The server runs the commands of its windows
    through the shell in SHELL, which for an account that has no login
    shell (nologin) runs nothing: the server gets a shell of its own."""
    command = ["tmux", "-L", "secdr-pty-%d" % os.getpid(), "-f", "/dev/null"]
    return command, dict(os.environ, SHELL="/bin/sh")


def make_folder(files=(("code", CODE), ("args", ARGS))):
    folder = tempfile.mkdtemp(prefix="secdr-pty-")
    for name, text in files:
        os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)
    return folder


def whole_run(secdr):
    folder = make_folder()
    term = Terminal(secdr, folder)
    term.read_until(b"Machine Code? ")
    term.type(b"code\r")  # the Enter key sends CR; the terminal makes it LF
    term.read_until(b"Argument List? ")
    term.type(b"args\r")
    term.read_until(b"Output File? ")
    term.type(b"result\r")
    status = term.finish()
    shutil.rmtree(folder, ignore_errors=True)

    # The processor-check line, then the clear-screen sequence, since
    # standard error is a terminal; each typed name is shown once, by the
    # terminal's own echo.
    expected = (on_terminal("[is286Enabled] 8026+ CPU not required.\n")
                + b"\x1b[2J\x1b[H"
                + on_terminal(heap_report()
                              + centered("") + centered("The S.E.C.D.R Machine")
                              + centered("")
                              + centered("[function to be evaluated]")
                              + "Machine Code? code\n"
                              + centered("[function]") + CODE
                              + centered("[point at which function is to be"
                                         " evaluated]")
                              + "Argument List? args\n"
                              + centered("[point]") + ARGS
                              + centered("[evaluate]")
                              + "[eval] _STOP reached.\n"
                              + centered("[result]") + "(1 2)\n"
                              + centered("[save result]")
                              + "Output File? result\n"
                              + centered("[histogram]") + stop_only_histogram()
                              + centered("[the end]")))
    check(status == 0, "exit code %d, not 0" % status)
    check(term.received == expected,
          "the terminal received:\n%r\nexpected:\n%r"
          % (term.received, expected))


def break_key(secdr):
    """Ctrl-C at a prompt: exit 255 and no report; the console's line is
    ended, and the terminal is left as it was, with and without the line
    editor."""
    terms = ["dumb"] + (["xterm"] if line_editing() else [])
    for term in terms:
        folder = make_folder()
        term_ = Terminal(secdr, folder, term)
        term_.read_until(b"Machine Code? ")
        before = len(term_.received)
        term_.type(b"co\x03")  # Ctrl-C in the middle of a name
        status = term_.finish()
        shutil.rmtree(folder, ignore_errors=True)
        after = term_.received[before:]
        check(status == 255, "TERM=%s: exit code %d, not 255" % (term, status))
        # Only the terminal's echo and the line end follow the prompt.
        check(b"Runtime error" not in after and b"[" not in after,
              "TERM=%s: the program wrote after the break key: %r"
              % (term, after))
        check(after.endswith(b"\r\n"),
              "TERM=%s: the line is not ended: %r" % (term, after))
        check(term_.settings_kept,
              "TERM=%s: the terminal's settings were not restored" % term)


def termination(secdr):
    """SIGTERM or SIGHUP at a prompt: exit 128 + the signal, the console
    written out, and the terminal left as it was, with and without the line
    editor (which changes the terminal's settings while it reads)."""
    terms = ["dumb"] + (["xterm"] if line_editing() else [])
    for term in terms:
        for signal_number in (signal.SIGTERM, signal.SIGHUP):
            folder = make_folder()
            term_ = Terminal(secdr, folder, term)
            term_.read_until(b"Machine Code? ")
            term_.type(b"co")
            term_.read_until(b"co")  # the key reached the program's read
            os.kill(term_.pid, signal_number)
            status = term_.finish()
            shutil.rmtree(folder, ignore_errors=True)
            what = "TERM=%s, %s" % (term, signal_number.name)
            check(status == 128 + signal_number,
                  "%s: exit code %d, not %d"
                  % (what, status, 128 + signal_number))
            check(term_.settings_kept,
                  "%s: the terminal's settings were not restored" % what)


def background_termination(secdr):
    """A run put in the background from a shell (Ctrl-Z, bg) and then sent
    SIGTERM ends with 143: setting the terminal back from the background
    must not stop it (SIGTTOU) in the middle of its end."""
    tmux = shutil.which("tmux")
    if tmux is None:
        print("tmux is not installed: the scenario is skipped")
        return SKIP
    # Two chains of 40 pairs whose car and cdr are the same cell, compared:
    # 2^40 steps, a run that goes on for hours without taking memory.
    pair_maker = "($ldc nil $ld (0 . 0) $ld (0 . 0) $cons $cons $rtn)"
    chain = " ".join(["$ldf %s $ap" % pair_maker] * 40)
    folder = make_folder((("code", "($ldc (nil) %s $ldc (nil) %s $eq $stop)\n"
                           % (chain, chain)), ("args", "(1)\n")))
    server, environment = tmux_server()
    subprocess.run(server + ["new-session", "-d", "-x", "80", "-y", "30",
                             "-c", folder,
                             "env PS1='shell> ' bash --norc --noprofile -i"],
                   check=True, env=environment)
    try:
        def pane():
            return subprocess.run(server + ["capture-pane", "-p"], check=True,
                                  capture_output=True, text=True).stdout

        def console():
            path = os.path.join(folder, "console")
            return open(path).read() if os.path.exists(path) else ""

        def wait_for(seen, text):
            deadline = time.monotonic() + PATIENCE
            while text not in seen():
                if time.monotonic() > deadline:
                    raise AssertionError("never %r; the screen shows:\n%s"
                                         % (text, pane()))
                time.sleep(0.05)

        def keys(*typed):
            subprocess.run(server + ["send-keys"] + list(typed), check=True)

        wait_for(pane, "shell>")
        # The console goes to a file, standard input stays the terminal.
        keys("-l", "%s 2>console" % secdr)
        keys("Enter")
        wait_for(console, "Machine Code? ")
        keys("-l", "code")
        keys("Enter")
        wait_for(console, "Argument List? ")
        keys("-l", "args")
        keys("Enter")
        wait_for(console, "[evaluate]")
        keys("C-z")
        wait_for(pane, "Stopped")
        # A job stopped again (by SIGTTOU) shows as 150 here.
        keys("-l", "bg; kill -TERM %1; wait %1; echo status=$?")
        keys("Enter")

        # The command typed holds "status=" too: wait for the line that
        # the echo writes.
        def status_line():
            return "\n".join(line for line in pane().splitlines()
                             if line.startswith("status="))

        wait_for(status_line, "status=")
        check(status_line() == "status=143",
              "the run did not end with 143:\n%s" % pane())
    finally:
        subprocess.run(server + ["kill-server"], check=False)
        shutil.rmtree(folder, ignore_errors=True)


def end_of_input(secdr):
    """Ctrl-D at a prompt (plain line input): the end of input reads as the
    line typed so far, and the console's line is ended before anything
    follows it."""
    histogram_label = on_terminal(centered("[histogram]"))
    cases = [
        # (prompt to wait for, keys) in turn, the prompt after which to
        # look, what the terminal shows after it, the exit code
        ([("Machine Code? ", b"\x04")],
         b"Machine Code? ", b"\r\n", 0),
        ([("Machine Code? ", b"code\r"), ("Argument List? ", b"args\r"),
          ("Output File? ", b"\x04")],
         b"Output File? ", b"\r\n" + histogram_label, 0),
        # "ab", then Ctrl-D twice: the first ends the read with "ab", the
        # second is the end of input; the name "ab" does not exist.
        ([("Machine Code? ", b"ab\x04"), (None, b"\x04")],
         b"Machine Code? ", b"ab\r\nRuntime error 2: file not found\r\n", 2),
    ]
    for steps, prompt, shown, code in cases:
        folder = make_folder()
        term = Terminal(secdr, folder, "dumb")
        for wait_for, keys in steps:
            if wait_for is None:
                time.sleep(0.2)  # each Ctrl-D must reach the program alone
            else:
                term.read_until(wait_for.encode())
            term.type(keys)
        status = term.finish()
        shutil.rmtree(folder, ignore_errors=True)
        after = term.received[term.received.rindex(prompt) + len(prompt):]
        check(status == code, "%r: exit code %d, not %d" % (steps, status, code))
        check(after.startswith(shown),
              "%r: after %r the terminal shows %r" % (steps, prompt, after))


def line_editing(secdr=None):
    """Without an argument: whether the build has line editing. With the
    program: arrows, history and Tab completion at the three prompts, on a
    terminal that can move its cursor."""
    enabled = os.environ.get("SECDR_LINE_EDITING") == "1"
    if secdr is None:
        return enabled
    if not enabled:
        print("this build has no line editing: the scenario is skipped")
        return SKIP
    folder = make_folder()
    term = Terminal(secdr, folder, "xterm")
    term.read_until(b"Machine Code? ")
    term.wait_for_editor()
    # "cde", two steps left, "o": the name is "code".
    term.type(b"cde\x1b[D\x1b[Do\r")
    term.read_until(b"Argument List? ")
    term.wait_for_editor()
    # Tab completes "ar" to the one file name that begins so: "args".
    term.type(b"ar\t")
    time.sleep(0.2)
    term.type(b"\r")
    term.read_until(b"Output File? ")
    term.wait_for_editor()
    # Up twice steps back to the first answer, "code": the result is
    # saved into that file.
    term.type(b"\x1b[A\x1b[A\r")
    status = term.finish()
    with open(os.path.join(folder, "code")) as f:
        saved = f.read()
    shutil.rmtree(folder, ignore_errors=True)
    shown = term.received.decode(errors="replace").replace("\r\n", "\n")
    check(status == 0, "exit code %d, not 0:\n%s" % (status, shown))
    check(centered("[function]") + CODE in shown,
          "the machine code was not read:\n%s" % shown)
    check(centered("[point]") + ARGS in shown,
          "the argument list was not read:\n%s" % shown)
    check(saved == "(1 2)\n", "the file code holds %r" % saved)
    check(term.settings_kept, "the terminal's settings were not restored")

    # Ctrl-D on an empty line ends the input with the editor too: the run
    # ends quietly, on a line of its own, with the terminal as it was.
    folder = make_folder()
    term = Terminal(secdr, folder, "xterm")
    term.read_until(b"Machine Code? ")
    term.wait_for_editor()
    before = len(term.received)
    term.type(b"\x04")
    status = term.finish()
    shutil.rmtree(folder, ignore_errors=True)
    after = term.received[before:]
    check(status == 0, "Ctrl-D: exit code %d, not 0" % status)
    check(after.endswith(b"\r\n") and after.count(b"\r\n") == 1
          and b"[" not in after,
          "Ctrl-D: after the prompt the terminal shows %r" % after)
    check(term.settings_kept, "Ctrl-D: the terminal's settings were changed")

    # Ctrl-D within an answer is no end of input with the editor: in the
    # middle it deletes the character under the cursor, at the end it does
    # nothing. Either way the answer read here is "code".
    for keys in (b"codxe\x1b[D\x1b[D\x04\r", b"cod\x04e\r"):
        folder = make_folder()
        term = Terminal(secdr, folder, "xterm")
        term.read_until(b"Machine Code? ")
        term.wait_for_editor()
        for key in keys:
            term.type(bytes([key]))
        term.read_until(b"Argument List? ")
        term.wait_for_editor()
        term.type(b"\x04")
        status = term.finish()
        shutil.rmtree(folder, ignore_errors=True)
        shown = term.received.decode(errors="replace").replace("\r\n", "\n")
        check(status == 0 and centered("[function]") + CODE in shown,
              "Ctrl-D in %r: exit code %d, the terminal shows:\n%s"
              % (keys, status, shown))

    # Tab completes a folder's name with a '/' after it, so that the next
    # Tab goes on inside it: "li" Tab "a" Tab is "lists/args".
    folder = make_folder((("code", CODE), ("lists/args", ARGS)))
    term = Terminal(secdr, folder, "xterm")
    term.read_until(b"Machine Code? ")
    term.wait_for_editor()
    term.type(b"code\r")
    term.read_until(b"Argument List? ")
    term.wait_for_editor()
    before = len(term.received)
    term.type(b"li\t")
    time.sleep(0.2)
    term.type(b"a\t")
    time.sleep(0.2)
    term.type(b"\r")
    term.read_until(b"Output File? ")
    typed = term.received[before:]
    term.wait_for_editor()
    term.type(b"\r")
    status = term.finish()
    shutil.rmtree(folder, ignore_errors=True)
    shown = term.received.decode(errors="replace").replace("\r\n", "\n")
    check(status == 0, "folder: exit code %d, not 0:\n%s" % (status, shown))
    check(b"sts/" in typed, "folder: the line shows %r" % typed)
    check(centered("[point]") + ARGS in shown,
          "folder: the argument list was not read:\n%s" % shown)

    # The answer is one name, blanks and all: "my a" Tab completes the
    # whole answer to "my args", with nothing after it, since the name is
    # opened as typed.
    folder = make_folder((("code", CODE), ("my args", ARGS), ("a", "")))
    term = Terminal(secdr, folder, "xterm")
    term.read_until(b"Machine Code? ")
    term.wait_for_editor()
    term.type(b"code\r")
    term.read_until(b"Argument List? ")
    term.wait_for_editor()
    term.type(b"my a\t")
    time.sleep(0.2)
    term.type(b"\r")
    term.read_until(b"Output File? ")
    term.wait_for_editor()
    term.type(b"\r")
    status = term.finish()
    shutil.rmtree(folder, ignore_errors=True)
    shown = term.received.decode(errors="replace").replace("\r\n", "\n")
    check(status == 0 and centered("[point]") + ARGS in shown,
          "a name with a blank: exit code %d:\n%s" % (status, shown))


def screen(secdr):
    tmux = shutil.which("tmux")
    if tmux is None:
        print("tmux is not installed: the screen test is skipped")
        return SKIP
    folder = make_folder()
    server, environment = tmux_server()
    status_file = os.path.join(folder, "status")
    command = "%s; echo $? > status; sleep 600" % secdr
    subprocess.run(server + ["new-session", "-d", "-x", "80", "-y", "60",
                             "-c", folder, command], check=True,
                   env=environment)
    try:
        def pane():
            return subprocess.run(server + ["capture-pane", "-p"], check=True,
                                  capture_output=True, text=True).stdout

        def wait_for(text):
            deadline = time.monotonic() + PATIENCE
            while text not in pane():
                if time.monotonic() > deadline:
                    raise AssertionError("the screen never showed %r:\n%s"
                                         % (text, pane()))
                time.sleep(0.05)

        # With line editing the first name is typed as "cde" and mended
        # with two steps left; the screen must show the mended name once.
        first = (["cde", "Left", "Left", "o"] if line_editing()
                 else ["code"])
        for prompt, keys in (("Machine Code? ", first),
                             ("Argument List? ", ["args"]),
                             ("Output File? ", [""])):
            wait_for(prompt.strip())  # a screen row loses its trailing blank
            for key in keys:
                literal = [] if key in ("Left", "Right") else ["-l"]
                subprocess.run(server + ["send-keys"] + literal + [key],
                               check=True)
            subprocess.run(server + ["send-keys", "Enter"], check=True)
        wait_for(centered("[the end]").strip())
        deadline = time.monotonic() + PATIENCE
        while not os.path.exists(status_file) or not open(status_file).read():
            if time.monotonic() > deadline:
                raise AssertionError("no exit code")
            time.sleep(0.05)
        exit_code = int(open(status_file).read())
        lines = pane().split("\n")
    finally:
        subprocess.run(server + ["kill-server"], check=False)
        shutil.rmtree(folder, ignore_errors=True)

    check(exit_code == 0, "exit code %d, not 0" % exit_code)
    # The window was cleared and the cursor put at its top-left corner: the
    # heap report begins on the first row, and the processor-check line
    # written before the clear is gone.
    check(lines[0] == centered("initialize heap").strip(),
          "first row is %r" % lines[0])
    check(not any("is286Enabled" in line for line in lines),
          "the processor-check line is still on the screen")
    for row in ("Machine Code? code", "Argument List? args", "Output File?"):
        check(lines.count(row) == 1,
              "%r shown %d times:\n%s" % (row, lines.count(row),
                                          "\n".join(lines)))
    check(not any(line in ("code", "args") for line in lines),
          "a typed name is echoed twice")
    check("(1 2)" in lines, "no result line")


def control_characters(secdr):
    """Control characters in a file's text reach the terminal visibly: ESC c
    (which would reset the terminal), BEL and ^A in a code file, DEL in the
    invalid-input message. Tabs and line ends stay as they are."""
    folder = make_folder((("code", "($stop\x1bc\x07\t\x01)\n"),
                          ("args", "(1 2)\n"), ("bad", "(\x7f)\n")))
    term = Terminal(secdr, folder)
    term.read_until(b"Machine Code? ")
    term.type(b"code\r")
    term.read_until(b"Argument List? ")
    term.type(b"args\r")
    term.read_until(b"Output File? ")
    term.type(b"\r")
    status = term.finish()
    check(status == 0, "exit code %d, not 0" % status)
    check(b"($stop^[c^G\t^A)\r\n" in term.received,
          "the code is shown as %r" % term.received[-2500:-1800])
    # The only escape the program sends is its own clearing of the window.
    check(term.received.count(b"\x1b") == 2
          and b"\x1b[2J\x1b[H" in term.received,
          "raw escapes reached the terminal")

    term = Terminal(secdr, folder)
    term.read_until(b"Machine Code? ")
    term.type(b"bad\r")
    status = term.finish()
    shutil.rmtree(folder, ignore_errors=True)
    check(status == 0, "exit code %d, not 0" % status)
    check(term.received.endswith(
        b"(^?)\r\n[nexttoken] invalid input: ^?[127]\r\n"),
        "the terminal received %r" % term.received[-120:])


def main():
    return run_scenario(__doc__, {
        "whole-run": whole_run, "break-key": break_key,
        "end-of-input": end_of_input, "line-editing": line_editing,
        "screen": screen, "control-characters": control_characters,
        "termination": termination,
        "background-termination": background_termination})


if __name__ == "__main__":
    sys.exit(main())
