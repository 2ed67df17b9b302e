// The playground page in a real browser, against the native secdr-run:
// a program typed, compiled and run, its next answer; a step back across a
// backtrack late in a run, and to a cycle outside the page's window; a
// shared link opened; a loop stopped and a run ended by its cycle limit; a
// compile error and a failure lit in the editor.
//   node playground_test.mjs PLAYGROUND.html SECDR_RUN WORK_DIR [SHOT.png]
import { check, report } from "./checks.mjs";
import { withBrowser } from "./chromium.mjs";
import { spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

const [pageFile, secdrRunGiven, workGiven, shot] = process.argv.slice(2);
const workDir = resolve(workGiven);
const secdrRun = resolve(secdrRunGiven);
mkdirSync(workDir, { recursive: true });
const pageUrl = pathToFileURL(resolve(pageFile)).href;

// The native run of `source` (as program.scm in the work folder, which is
// the name the page compiles it under): its standard output and error.
function native(source, options = []) {
  writeFileSync(join(workDir, "program.scm"), source);
  const r = spawnSync(secdrRun, [...options, "program.scm"], { cwd: workDir, encoding: "utf8" });
  return { out: r.stdout.split("\n"), err: r.stderr.split("\n") };
}

// The native text trace's lines of cycles `from` to from + count - 1.
function traceLines(source, from, count) {
  const file = join(workDir, "trace.txt");
  native(source, [`--trace=${file}`, `--trace-from=${from}`, `--trace-count=${count}`]);
  const lines = new Map();
  for (const line of readFileSync(file, "utf8").split("\n")) {
    const m = /^(\d+) /.exec(line);
    if (m) lines.set(Number(m[1]), line);
  }
  return lines;
}

async function open(context, hash = "") {
  const p = await context.newPage();
  const errors = [];
  p.on("pageerror", (e) => errors.push(String(e)));
  p.on("console", (m) => {
    if (m.type() === "error") errors.push(m.text());
  });
  await p.goto(pageUrl + hash);
  await p.waitForFunction(() => document.querySelector("[data-status]")?.textContent === "ready");
  return { p, errors };
}

async function type(p, source) {
  await p.click(".cm-content");
  await p.keyboard.press("Control+A");
  await p.keyboard.press("Delete");
  // One line at a time, each from the line's start: the editor indents a
  // new line, and the Lisp reads the same program either way.
  for (const [k, line] of source.split("\n").entries()) {
    if (k > 0) {
      await p.keyboard.press("Enter");
      await p.keyboard.press("Home");
    }
    await p.keyboard.type(line);
  }
}

async function editorText(p) {
  return p.evaluate(() => window.secdrPlayground.editor.text);
}

// Clicks `action` and waits until the status says the run or compile is
// over (the answer element then holds its line).
async function act(p, action) {
  const before = await p.evaluate(() => window.secdrPlayground.replies);
  await p.click(`button[data-action="${action}"]`);
  await p.waitForFunction(
    (n) => window.secdrPlayground.replies > n && !window.secdrPlayground.busy,
    before,
    { timeout: 120000 },
  );
  return p.evaluate(() => document.querySelector("[data-answer]").textContent);
}

async function setBox(p, name, value) {
  await p.fill(`[data-control="${name}"]`, value);
}

// The cycle the viewer shows, as a text trace line.
async function shownLine(p) {
  return p.evaluate(() => {
    const state = document.querySelector(".state [data-cycle]");
    const cycle = state.getAttribute("data-cycle");
    const line = state.textContent;
    const code = line.slice(line.indexOf(": ") + 2);
    const regs = ["S", "E", "C", "D", "R"].map(
      (r) => `${r}=${document.querySelector(`[data-register="${r}"]`).textContent}`,
    );
    return { cycle: Number(cycle), line: `${cycle} ${code}  ${regs.join("  ")}` };
  });
}

async function waitCycle(p, cycle) {
  await p.waitForFunction(
    (c) => document.querySelector(".state [data-cycle]")?.getAttribute("data-cycle") === String(c),
    cycle,
    { timeout: 60000 },
  );
}

const pick = `(define (pick) (amb 1 2 3))
(define (main) (let ((x (pick))) (require (> x 1)) (* x 10)))`;
// A run of about two million cycles, then a choice that fails once before
// its answer.
const late = `(define (count n) (if (= n 0) 0 (count (- n 1))))
(define (main) (count 300000) (let ((x (amb 1 2))) (require (> x 1)) x))`;
const loop = `(define (loop n) (loop (+ n 1)))
(define (main) (loop 0))`;

await withBrowser(async (context) => {
  // Typed, compiled, run, and asked for the next answer.
  {
    const { p, errors } = await open(context);
    await type(p, pick);
    check((await editorText(p)).replace(/\s+/g, " ") === pick.replace(/\s+/g, " "), "typed text");
    await act(p, "compile");
    const code = await p.evaluate(() => document.querySelector(".code-view").textContent);
    check(/; program\.scm:2:\d+ in main/.test(code), `the code shows its places: ${code}`);
    const want = native(pick, ["--all"]).out;
    check((await act(p, "run")) === want[0], `run gives ${want[0]}`);
    check((await act(p, "next")) === want[1], `next gives ${want[1]}`);
    check((await act(p, "next")) === "no more answers", "no third answer");
    check((await act(p, "count")) === native(pick, ["--count"]).out[0], "count");
    check(errors.length === 0, `page errors: ${errors.join("; ")}`);
    await p.close();
  }

  // Machine code, picked from the examples: on the exact machine, in the
  // machine's notation; with all its answers.
  {
    const { p, errors } = await open(context);
    const examples = resolve(pageFile, "../../examples");
    await p.selectOption('[data-control="example"]', { label: "queens (machine code)" });
    check((await p.inputValue('[data-control="machine"]')) === "exact", "machine code runs exact");
    const r = spawnSync(secdrRun, [join(examples, "queens/code"), join(examples, "queens/args")], {
      encoding: "utf8",
    });
    check((await act(p, "run")) === r.stdout.split("\n")[0], `queens code gives ${r.stdout}`);
    await setBox(p, "args", "(5)");
    const all = spawnSync(secdrRun, ["--all", join(examples, "queens/each-answer"), "-a", "(5)"], {
      encoding: "utf8",
    }).stdout.trim();
    await p.selectOption('[data-control="example"]', { label: "queens (machine code)" });
    await p.evaluate(
      (t) => (window.secdrPlayground.editor.text = t),
      readFileSync(join(examples, "queens/each-answer"), "utf8"),
    );
    await setBox(p, "args", "(5)");
    await act(p, "all");
    const shown = await p.evaluate(() => document.querySelector(".answers").textContent);
    check(shown === all, `all answers:\n${shown}\nnot\n${all}`);
    check(errors.length === 0, `page errors: ${errors.join("; ")}`);
    await p.close();
  }

  // A step back across the backtrack before a late answer, then to a cycle
  // far outside the window the page holds, and back across its edge.
  {
    const { p, errors } = await open(context);
    await type(p, late);
    const answer = await act(p, "run");
    check(answer === native(late).out[0], `late answer ${answer}`);
    const end = await p.evaluate(() => window.secdrPlayground.status.cycles);
    check(end > 1000000, `the run is long: ${end} cycles`);
    await waitCycle(p, end);
    await p.click('button[data-action="prev-backtrack"]');
    const back = await shownLine(p);
    check(back.cycle < end && back.cycle > end - 400, `a backtrack just before: ${back.cycle}`);
    const near = traceLines(late, back.cycle - 1, 2);
    check(
      back.line === near.get(back.cycle),
      `backtrack cycle:\n  ${back.line}\nnot\n  ${near.get(back.cycle)}`,
    );
    // Under the instruction, what it does, from the machine's own table.
    const does = await p.evaluate(() => document.querySelector("[data-does]")?.textContent ?? "");
    const op = back.line.split(" ")[1];
    check(does.startsWith(`${op} `) && does.length > op.length + 1, `what ${op} does: "${does}"`);
    await p.click('button[data-action="back"]');
    await waitCycle(p, back.cycle - 1);
    check((await shownLine(p)).line === near.get(back.cycle - 1), "a step back from the backtrack");
    // Far back: a window of its own, from a checkpoint.
    const far = 654321;
    await p.fill('input[aria-label="go to cycle"]', String(far));
    await p.press('input[aria-label="go to cycle"]', "Enter");
    await waitCycle(p, far);
    const farLines = traceLines(late, far - 400, 402);
    check((await shownLine(p)).line === farLines.get(far), `cycle ${far}`);
    // To the first cycle of the window, then one back, past its edge.
    await p.click('button[data-action="first"]');
    await waitCycle(p, 1);
    const first = traceLines(late, 1, 1);
    check((await shownLine(p)).line === first.get(1), "first goes to cycle 1");
    await p.fill('input[aria-label="go to cycle"]', String(far));
    await p.press('input[aria-label="go to cycle"]', "Enter");
    await waitCycle(p, far);
    const windowFirst = await p.evaluate(() => window.secdrPlayground.trace.cycles[0].cycle);
    await p.evaluate((k) => window.secdrPlayground.viewer.go(k), 0);
    await waitCycle(p, windowFirst);
    await p.click('button[data-action="back"]');
    await waitCycle(p, windowFirst - 1);
    check(
      (await shownLine(p)).line === farLines.get(windowFirst - 1),
      `a step back past the window's edge to ${windowFirst - 1}`,
    );
    check(errors.length === 0, `page errors: ${errors.join("; ")}`);
    await p.close();
  }

  // A shared link opens the program as it was; a link made by hand too.
  {
    const { p } = await open(context);
    await type(p, pick);
    await setBox(p, "args", "");
    await p.click('button[data-action="share"]');
    const link = await p.inputValue('[data-control="link"]');
    check(link.includes("#src="), `a link: ${link}`);
    await p.close();
    const q = await context.newPage();
    await q.goto(link);
    await q.waitForFunction(() => document.querySelector("[data-status]")?.textContent === "ready");
    check((await editorText(q)) === pick, "the shared program opens as it was");
    check((await act(q, "run")) === native(pick).out[0], "and runs");
    await q.close();
    const queens = readFileSync(
      resolve(pageFile, "../../examples/lisp/queens-all/program.scm"),
      "utf8",
    );
    const hash = `#src=${encodeURIComponent(queens)}&args=${encodeURIComponent("(5)")}`;
    const { p: r } = await open(context, hash);
    check((await editorText(r)) === queens, "a link made by hand");
    const want = native(queens, ["-a", "(5)", "--all"]).out;
    check((await act(r, "run")) === want[0], `#src= with &args= gives ${want[0]}`);
    check((await act(r, "next")) === want[1], `and its next answer ${want[1]}`);
    await r.close();
  }

  // A loop stopped by the button, the page answering meanwhile; and ended
  // by the cycle limit as secdr-run ends it.
  {
    const { p, errors } = await open(context);
    await type(p, loop);
    await setBox(p, "max-cycles", "0");
    await p.click('button[data-action="run"]');
    await p.waitForFunction(() =>
      /^running… \d+ cycles$/.test(document.querySelector("[data-status]").textContent),
    );
    const typed = await p.evaluate(() => {
      const start = performance.now();
      document.querySelector('[data-control="args"]').value = "()";
      return performance.now() - start;
    });
    check(typed < 1000, "the page answers while the loop runs");
    await act(p, "stop");
    const status = await p.evaluate(() => document.querySelector("[data-status]").textContent);
    check(/^stopped after \d+ cycles$/.test(status), `stopped: ${status}`);
    await setBox(p, "max-cycles", "100000");
    const limited = await act(p, "run");
    const want = native(loop, ["--max-cycles=100000"]).err[0];
    check(limited === want, `the cycle limit: ${limited}, not ${want}`);
    check(errors.length === 0, `page errors: ${errors.join("; ")}`);
    await p.close();
  }

  // A compile error and a failure, each lit at its place in the editor.
  {
    const { p } = await open(context);
    const unbound = "(define (main)\n  (frob 1))";
    await type(p, unbound);
    const error = await act(p, "compile");
    const want = native(unbound).err[0];
    check(error === want, `the compile error: ${error}, not ${want}`);
    const lit = await p.evaluate(() => document.querySelector(".cm-lintRange-error")?.textContent);
    check(lit === "frob", `the error lit: ${lit}`);
    const failing = "(define (main)\n  (car 5))";
    await type(p, failing);
    const failed = await act(p, "run");
    const wantFailure = native(failing).err[0];
    check(failed === wantFailure, `the failure: ${failed}, not ${wantFailure}`);
    const litFailure = await p.evaluate(
      () => document.querySelector(".cm-lintRange-error")?.textContent,
    );
    check(litFailure === "(car 5)", `the failure lit: ${litFailure}`);
    await p.close();
  }

  // The floors puzzle run and stepped: the picture of the README.
  if (shot) {
    const { p } = await open(context);
    await p.selectOption('[data-control="example"]', { label: "dwelling (Lisp)" });
    await act(p, "run");
    await p.click('button[data-action="prev-backtrack"]');
    await p.screenshot({ path: shot, fullPage: false });
    await p.close();
  }
});

report();
