#!/usr/bin/env python3
"""Runs every command that docs/tutorial.md shows and compares what it
prints with what the tutorial says it prints, so that the tutorial stays
true.

    tutorial_test.py TUTORIAL BUILD_DIR

Two kinds of fenced block are checked, in order, in one work folder that
starts as a copy of the tutorial's folder of examples (the folder beside
TUTORIAL named as it is without .md), with BUILD_DIR first on the PATH:

```console
$ COMMAND            run by bash; standard output and standard error
OUTPUT               together must be the lines up to the next "$ "
```

```session
$ secdr-lisp ARGS    the session, started so, with standard input the
lisp> LINE           lines after the prompts "lisp> " and "  ... "; the
  ... LINE           other lines are what it writes (both streams)
OUTPUT
```

A line "..." in an expected output stands for any number of lines. A block
opened as "```console viewer" (or "```session viewer") needs the viewer of
secdr-run --view: it is run when the environment has SECDR_VIEWER=1 (a
build with Node.js), and skipped otherwise. Other blocks are not run.

Every file of the folder of examples must be named by a command or a
typed line of some block, so that no file there is left unexplained.
Exits 0 when every block gives what it shows and every file is used, 1
otherwise."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

PROMPTS = ("lisp> ", "  ... ")


def blocks(text):
    """(kind, whether it needs the viewer, first line number, lines) of each
    console or session block."""
    found = []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        m = re.match(r"^```(console|session)( viewer)?\s*$", lines[i])
        if not m:
            i += 1
            continue
        start = i + 1
        j = start
        while j < len(lines) and lines[j] != "```":
            j += 1
        found.append((m.group(1), bool(m.group(2)), start + 1,
                      lines[start:j]))
        i = j + 1
    return found


def matches(expected, got):
    """Whether the lines `got` are `expected`, where "..." is any lines."""
    if not expected:
        return not got
    if expected[0] == "...":
        return any(matches(expected[1:], got[k:]) for k in range(len(got) + 1))
    return bool(got) and got[0] == expected[0] and matches(expected[1:], got[1:])


def run(command, folder, env, stdin=""):
    done = subprocess.run(["bash", "-c", command], cwd=folder, env=env,
                          input=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=120)
    out = done.stdout
    if out.endswith("\n"):
        out = out[:-1]
    return out.split("\n") if out else []


def console_steps(lines):
    """(command, expected lines) of each "$ " line of a console block."""
    steps = []
    for line in lines:
        if line.startswith("$ "):
            steps.append((line[2:], []))
        elif steps:
            steps[-1][1].append(line)
        else:
            raise ValueError("output before the first command: %r" % line)
    return steps


def typed_lines(kind, lines):
    """The commands of a block and, for a session, the lines typed in it."""
    if kind == "console":
        return [l[2:] for l in lines if l.startswith("$ ")]
    return [l[2:] for l in lines[:1]] + [l[len(PROMPTS[0]):] for l in lines
                                         if l.startswith(PROMPTS)]


def unused_files(folder, found):
    """The files below `folder` (as paths relative to it) that no line of
    `found` names as a word of its own (the "\\n" of a printf parts words
    too)."""
    text = "\n".join(line for kind, _, _, lines in found
                     for line in typed_lines(kind, lines))
    text = text.replace("\\n", "\n")
    unused = []
    for top, _, names in os.walk(folder):
        for name in names:
            path = os.path.relpath(os.path.join(top, name), folder)
            word = r"(?<![\w./-])%s(?![\w./-])" % re.escape(path)
            if not re.search(word, text):
                unused.append(path)
    return sorted(unused)


def main():
    tutorial, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with open(tutorial) as f:
        text = f.read()
    examples = tutorial[:-3] if tutorial.endswith(".md") else tutorial
    work = tempfile.mkdtemp(prefix="secdr-tutorial-")
    folder = os.path.join(work, "tutorial")
    if os.path.isdir(examples):
        shutil.copytree(examples, folder)
    else:
        os.mkdir(folder)
    env = dict(os.environ)
    env["PATH"] = build + os.pathsep + env.get("PATH", "")
    env["XDG_STATE_HOME"] = os.path.join(work, "state")
    env.pop("TERM", None)
    failed = 0
    checked = 0
    found = blocks(text)
    for path in unused_files(folder, found):
        failed += 1
        print("FAIL %s: no command of %s uses it"
              % (os.path.join(os.path.basename(examples), path),
                 os.path.basename(tutorial)))
    try:
        for kind, viewer, line_number, lines in found:
            if viewer and os.environ.get("SECDR_VIEWER") != "1":
                print("%s:%d: skipped, the build has no viewer"
                      % (os.path.basename(tutorial), line_number))
                continue
            if kind == "console":
                steps = console_steps(lines)
            else:
                if not lines or not lines[0].startswith("$ "):
                    raise ValueError("line %d: a session starts with '$ '"
                                     % line_number)
                typed = [l[len(PROMPTS[0]):] for l in lines[1:]
                         if l.startswith(PROMPTS)]
                shown = [l for l in lines[1:] if not l.startswith(PROMPTS)]
                steps = [(lines[0][2:], shown, "\n".join(typed) + "\n")]
            for step in steps:
                command, expected = step[0], step[1]
                stdin = step[2] if len(step) > 2 else ""
                got = run(command, folder, env, stdin)
                checked += 1
                if not matches(expected, got):
                    failed += 1
                    print("FAIL %s:%d: %s\n--- the tutorial shows\n%s\n"
                          "--- the command prints\n%s\n"
                          % (os.path.basename(tutorial), line_number, command,
                             "\n".join(expected), "\n".join(got)))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if checked == 0:
        print("no command found in %s" % tutorial)
        return 1
    print("%d commands checked, %d failed" % (checked, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
