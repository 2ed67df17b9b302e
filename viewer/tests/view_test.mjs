// The page of secdr-run --view in a real browser: each register's text as
// the page shows it, at cycles reached by the fragment, by the buttons and
// by the search tree, against the text trace of the same run; and the page
// of secdr-lisp's ,view against the session's own trace.
//   node view_test.mjs SECDR_RUN SOURCE_DIR WORK_DIR SECDR_LISP
import { check, report } from "./checks.mjs";
import { withBrowser } from "./chromium.mjs";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const [secdrRun, sourceDir, workDir, secdrLisp] = process.argv.slice(2);
mkdirSync(workDir, { recursive: true });

// Runs secdr-run twice, for the page and for the text trace; returns the
// page's URL and the trace lines of the cycles by cycle number.
function prepare(name, args) {
  const page = join(workDir, `${name}.html`);
  const trace = join(workDir, `${name}.trace`);
  const run = (extra) => {
    try {
      execFileSync(secdrRun, [...extra, ...args], { stdio: ["ignore", "pipe", "pipe"] });
    } catch (e) {
      if (e.status === undefined || e.status >= 100) throw e;
    }
  };
  run([`--view=${page}`]);
  run([`--trace=${trace}`]);
  const lines = new Map();
  for (const line of readFileSync(trace, "utf8").split("\n")) {
    const m = /^(\d+) /.exec(line);
    if (m) lines.set(Number(m[1]), line);
  }
  return { url: pathToFileURL(page).href, lines };
}

// A session that traces an expression and a try-again, then writes the
// page of that run with ,view; the trace lines come from the session's
// console, numbered over the whole run as secdr-run numbers them.
function prepareSession(name, lines) {
  const page = join(workDir, `${name}.html`);
  const input = [",trace on", ...lines, ",trace off", `,view ${page}`, ""].join("\n");
  const result = spawnSync(secdrLisp, ["--no-history"], { input, encoding: "utf8" });
  const trace = new Map();
  for (const line of result.stderr.split("\n")) {
    const m = /^(\d+) /.exec(line);
    if (m) trace.set(Number(m[1]), line);
  }
  return { url: pathToFileURL(page).href, lines: trace, stdout: result.stdout };
}

// The state the page shows, as a text trace line.
async function shownLine(p) {
  return p.evaluate(() => {
    const cycle = document.querySelector("[data-cycle]:not(g)").getAttribute("data-cycle");
    const line = document.querySelector("[data-cycle]:not(g)").textContent;
    const code = line.slice(line.indexOf(": ") + 2);
    const regs = ["S", "E", "C", "D", "R"].map(
      (r) => `${r}=${document.querySelector(`[data-register="${r}"]`).textContent}`,
    );
    return { cycle: Number(cycle), line: `${cycle} ${code}  ${regs.join("  ")}` };
  });
}

async function expectCycle(p, run, cycle, what) {
  const shown = await shownLine(p);
  check(shown.cycle === cycle, `${what}: at cycle ${shown.cycle}, not ${cycle}`);
  const want = run.lines.get(shown.cycle);
  check(
    shown.line === want,
    `${what}: cycle ${shown.cycle} shows\n  ${shown.line}\nnot\n  ${want}`,
  );
}

async function open(context, run, fragment = "") {
  const p = await context.newPage();
  const errors = [];
  p.on("pageerror", (e) => errors.push(String(e)));
  p.on("console", (m) => {
    if (m.type() === "error") errors.push(m.text());
  });
  await p.goto(run.url + fragment);
  await p.waitForSelector("main");
  return { p, errors };
}

async function click(p, action) {
  await p.click(`button[data-action="${action}"]`);
}

await withBrowser(async (context) => {
  // A search with backtracking.
  const queens = prepare("queens", [
    join(sourceDir, "examples/queens/code"),
    join(sourceDir, "examples/queens/args"),
  ]);
  const last = Math.max(...queens.lines.keys());
  {
    const { p, errors } = await open(context, queens);
    await expectCycle(p, queens, 1, "queens opened");
    for (const n of [2, 15, 16, 114, 115, 1000, last]) {
      await p.evaluate((h) => (location.hash = h), `#cycle=${n}`);
      await p.waitForFunction(
        (c) =>
          document.querySelector(".state [data-cycle]").getAttribute("data-cycle") === String(c),
        n,
      );
      await expectCycle(p, queens, n, `queens #cycle=${n}`);
    }
    await click(p, "first");
    await expectCycle(p, queens, 1, "queens first");
    await click(p, "forward");
    await expectCycle(p, queens, 2, "queens step forward");
    await click(p, "next-backtrack");
    const backtrack = (await shownLine(p)).cycle;
    check(
      queens.lines.get(backtrack).split(" ")[1] === "$non",
      `next backtrack at a $non (${backtrack})`,
    );
    await expectCycle(p, queens, backtrack, "queens next backtrack");
    await click(p, "forward");
    await expectCycle(p, queens, backtrack + 1, "queens past the backtrack");
    await click(p, "back");
    await expectCycle(p, queens, backtrack, "queens step back across the backtrack");
    await click(p, "next-choice");
    const choice = (await shownLine(p)).cycle;
    check(queens.lines.get(choice).split(" ")[1] === "$sor", `next choice at a $sor (${choice})`);
    await click(p, "prev-choice");
    await click(p, "next-answer");
    await expectCycle(p, queens, (await shownLine(p)).cycle, "queens answer");
    await click(p, "prev-backtrack");
    await expectCycle(p, queens, (await shownLine(p)).cycle, "queens previous backtrack");
    // A node of the search tree takes the page to its cycle and is lit.
    const node = p.locator('g.node[data-node="c3"]');
    const nodeCycle = Number(await node.getAttribute("data-cycle"));
    await node.click();
    await expectCycle(p, queens, nodeCycle, "queens tree node c3");
    check(
      await node.evaluate((e) => e.classList.contains("lit")),
      "the clicked choice is on the lit path",
    );
    const answers = await p.locator("g.node.answer").count();
    const fails = await p.locator("g.node.fail").count();
    check(answers === 1 && fails > 0, `queens tree: ${answers} answer, ${fails} failures`);
    check((await p.locator("#secdr-note").count()) === 0, "a whole run's page has no note");
    // The slider.
    await p.locator('input[type="range"]').fill("99");
    await expectCycle(p, queens, 100, "queens slider");
    check(errors.length === 0, `queens page errors: ${errors.join("; ")}`);
    await p.close();
  }
  {
    const { p } = await open(context, queens, "#cycle=500");
    await expectCycle(p, queens, 500, "queens opened at #cycle=500");
    await p.close();
  }

  // A run with collections.
  const small = prepare("queens-small", [
    "--cells=1500",
    join(sourceDir, "examples/queens/code"),
    join(sourceDir, "examples/queens/args"),
  ]);
  {
    const { p, errors } = await open(context, small);
    await click(p, "next-collection");
    const at = (await shownLine(p)).cycle;
    check(at > 1, `a collection found (${at})`);
    await expectCycle(p, small, at, "small pool at a collection");
    await click(p, "forward");
    await expectCycle(p, small, at + 1, "small pool after a collection");
    await click(p, "next-collection");
    await click(p, "next-collection");
    const later = (await shownLine(p)).cycle;
    await expectCycle(p, small, later, "small pool at a later collection");
    for (let k = 0; k < 30; ++k) await click(p, "back");
    await expectCycle(p, small, later - 30, "small pool stepped back over a collection");
    check((await p.locator("#plot polyline").count()) === 2, "the plot of cells");
    check(errors.length === 0, `small pool page errors: ${errors.join("; ")}`);
    await p.close();
  }

  // A window of a run with collections before and after it: a jump to
  // one outside goes to the window's edge and says so.
  {
    const page = join(workDir, "window.html");
    execFileSync(secdrRun, [
      "--cells=1500",
      `--view=${page}`,
      "--view-from=3000",
      "--view-count=100",
      join(sourceDir, "examples/queens/code"),
      join(sourceDir, "examples/queens/args"),
    ]);
    const { p, errors } = await open(context, { url: pathToFileURL(page).href });
    for (const [action, edge] of [
      ["next-collection", 3099],
      ["prev-collection", 3000],
    ]) {
      await click(p, action);
      const status = await p.locator(".status").textContent();
      const m =
        /^the collection at cycle (\d+) is outside the cycles this page holds \(3000–3099\): shown cycle (\d+)$/.exec(
          status,
        );
      check(m !== null && Number(m[2]) === edge, `${action}: ${status}`);
      check(
        m !== null && (edge === 3099 ? Number(m[1]) > 3099 : Number(m[1]) < 3000),
        `${action}: the collection lies outside (${status})`,
      );
      check((await shownLine(p)).cycle === edge, `${action} shows the window's edge`);
    }
    check(errors.length === 0, `window page errors: ${errors.join("; ")}`);
    await p.close();
  }

  // The plot of cells on both machines: at every sample, the cells the
  // last collection kept are no more than those in use (they are the same
  // right after a collection), and some collection kept some.
  for (const machine of ["exact", "roomy"]) {
    const page = join(workDir, `plot-${machine}.html`);
    execFileSync(secdrRun, [
      "--cells=1500",
      `--machine=${machine}`,
      `--view=${page}`,
      join(sourceDir, "examples/queens/code"),
      join(sourceDir, "examples/queens/args"),
    ]);
    const { p, errors } = await open(context, { url: pathToFileURL(page).href });
    const [used, kept] = await p.evaluate(() =>
      ["used", "kept"].map((c) =>
        document
          .querySelector(`#plot polyline.${c}`)
          .getAttribute("points")
          .split(" ")
          .map((xy) => xy.split(",").map(Number)),
      ),
    );
    // Heights are drawn downwards from the top of the plot: more cells, a
    // smaller y. The last point of "kept" at a sample's cycle is its value.
    const usedAt = new Map(used.map(([x, y]) => [x, y]));
    const keptAt = new Map(kept.map(([x, y]) => [x, y]));
    let over = 0;
    for (const [x, y] of keptAt) if (y < usedAt.get(x)) ++over;
    check(usedAt.size > 3 && keptAt.size === usedAt.size, `${machine}: the samples plotted`);
    check(over === 0, `${machine}: kept above in use at ${over} samples`);
    const base = Math.max(...kept.map(([, y]) => y));
    check(
      kept.some(([, y]) => y < base),
      `${machine}: a collection kept cells`,
    );
    check(errors.length === 0, `${machine} plot page errors: ${errors.join("; ")}`);
    await p.close();
  }

  // A compiled Lisp program whose source holds markup and a script end.
  const source = join(workDir, "permutations.scm");
  const text =
    readFileSync(join(sourceDir, "examples/lisp/permutations/program.scm"), "utf8") +
    '\n; </script><script>document.title="hacked"</script> <b id="injected">bold</b> &amp;\n';
  writeFileSync(source, text);
  const lisp = prepare("permutations", [
    source,
    join(sourceDir, "examples/lisp/permutations/args"),
  ]);
  {
    const { p, errors } = await open(context, lisp, "#cycle=300");
    await expectCycle(p, lisp, 300, "lisp #cycle=300");
    const shown = await p.locator("pre.source").textContent();
    check(shown === text + "\n", "the source is shown as text, as written");
    check((await p.locator("#injected").count()) === 0, "no markup from the source");
    check(!(await p.title()).includes("hacked"), "no script from the source");
    for (let k = 0; k < 5; ++k) await click(p, "next-answer");
    await expectCycle(p, lisp, (await shownLine(p)).cycle, "lisp fifth answer");
    check(errors.length === 0, `lisp page errors: ${errors.join("; ")}`);
    await p.close();
  }

  // A failing program: its page says the failure as the terminal does,
  // and at the failing cycle names its place and lights its expression,
  // scrolled into view in the source pane; each cycle before names the
  // place of its instruction as --trace-positions does.
  {
    const source = join(workDir, "second.scm");
    const padding = Array.from({ length: 60 }, (_, k) => `;; line ${k + 1}`).join("\n");
    writeFileSync(
      source,
      `${padding}\n(define (walk xs)\n  (if (null? xs) 0\n      (+ (second xs) (walk (cdr xs)))))\n` +
        "(define (second xs) (car (cdr xs)))\n(define (main) (walk '(1 2 3)))\n",
    );
    const page = join(workDir, "second.html");
    const terminal = spawnSync(secdrRun, [`--view=${page}`, source, "-a", "()"], {
      encoding: "utf8",
    });
    check(terminal.status === 1, `the failing run's status (${terminal.status})`);
    const said = terminal.stderr.split("\n");
    const told = said.slice(
      0,
      said.findIndex((l) => l.startsWith("secdr-run: in cycle")),
    );
    check(told.length >= 3 && /:64:21: in second: /.test(told[1]), `the terminal: ${told}`);
    const positions = spawnSync(secdrRun, ["--trace", "--trace-positions", source, "-a", "()"], {
      encoding: "utf8",
    });
    const placeOf = new Map();
    for (const line of positions.stderr.split("\n")) {
      const m = /^(\d+) .*  @ (\S+)$/.exec(line);
      if (m) placeOf.set(Number(m[1]), m[2]);
    }
    const { p, errors } = await open(context, { url: pathToFileURL(page).href });
    const failure = await p.locator("[data-failure]").textContent();
    check(failure === told.join("\n"), `the page's failure:\n${failure}\nnot\n${told.join("\n")}`);
    await click(p, "last");
    const last = (await shownLine(p)).cycle;
    const where = told[1].slice(0, told[1].indexOf(": in "));
    check(
      (await p.locator("[data-place]").getAttribute("data-place")) === where,
      `the failing cycle ${last}'s place`,
    );
    const lit = p.locator("[data-lit]");
    check((await lit.textContent()) === "(car (cdr xs))", `lit: ${await lit.textContent()}`);
    check((await lit.getAttribute("data-lit")) === where, "the lit expression names its place");
    const inView = await p.evaluate(() => {
      const box = document.querySelector("pre.source").getBoundingClientRect();
      const mark = document.querySelector("[data-lit]").getBoundingClientRect();
      return mark.top >= box.top && mark.bottom <= box.bottom;
    });
    check(inView, "the lit expression is scrolled into the source pane's view");
    let compared = 0;
    for (const n of [1, 5, 9, 20, 33, last - 1]) {
      await p.evaluate((h) => (location.hash = h), `#cycle=${n}`);
      await p.waitForFunction(
        (c) =>
          document.querySelector(".state [data-cycle]").getAttribute("data-cycle") === String(c),
        n,
      );
      const shown = await p.locator("[data-place]").getAttribute("data-place");
      check(shown === (placeOf.get(n) ?? ""), `cycle ${n}'s place ${shown}, not ${placeOf.get(n)}`);
      if (shown !== "") ++compared;
    }
    check(compared >= 3, `places compared (${compared})`);
    check(errors.length === 0, `failing page errors: ${errors.join("; ")}`);
    await p.close();
  }

  // A run of machine code: its source is its code, listed with the
  // instruction of the shown cycle lit at its place in the code's text.
  {
    const code = readFileSync(join(sourceDir, "examples/queens/code"), "utf8").split("\n");
    const { p, errors } = await open(context, queens, "#cycle=114");
    for (const n of [114, 115, 1000]) {
      await p.evaluate((h) => (location.hash = h), `#cycle=${n}`);
      await p.waitForFunction(
        (c) =>
          document.querySelector(".state [data-cycle]").getAttribute("data-cycle") === String(c),
        n,
      );
      const op = queens.lines.get(n).split(" ")[1];
      const where = await p.locator("[data-place]").getAttribute("data-place");
      const m = /:(\d+):(\d+)$/.exec(where);
      check(m !== null, `cycle ${n} has a place in the code (${where})`);
      if (!m) continue;
      const at = code[Number(m[1]) - 1].slice(Number(m[2]) - 1);
      check(at.startsWith(op), `cycle ${n}: ${op} at ${where}, where the code has ${at}`);
      check((await p.locator("[data-lit]").textContent()) === op, `cycle ${n}: ${op} lit`);
    }
    check(errors.length === 0, `listing page errors: ${errors.join("; ")}`);
    await p.close();
  }

  // A run longer than a page holds: the page shows its first million
  // cycles, and says so in its header as the run says so on standard error.
  {
    const page = join(workDir, "long.html");
    const args = join(workDir, "fibonacci.args");
    writeFileSync(args, "(28)\n");
    const run = spawnSync(
      secdrRun,
      ["--max-cycles=1000003", `--view=${page}`, join(sourceDir, "examples/fibonacci/code"), args],
      { encoding: "utf8" },
    );
    check(run.status === 4, `the long run ended at its cycle limit (${run.status})`);
    const note =
      "the page shows cycles 1 to 1000000 of the 1000003 the run took, the most a page " +
      "holds (1000000 cycles); --view-from=N and --view-count=N choose other cycles";
    check(run.stderr.endsWith(`\nsecdr-run: ${note}\n`), `the long run's warning: ${run.stderr}`);
    const { p, errors } = await open(context, { url: pathToFileURL(page).href });
    const shown = await p.locator("header #secdr-note").textContent();
    check(shown === note, `the long run's page says: ${shown}`);
    const facts = await p.locator("header .facts").textContent();
    check(
      facts.startsWith("cycles 1–1000000 shown · 1000003 cycles in all"),
      `the long run's page: ${facts}`,
    );
    await click(p, "last");
    const last = (await shownLine(p)).cycle;
    check(last === 1000000, `the long run's page ends at cycle ${last}`);
    check(errors.length === 0, `long run page errors: ${errors.join("; ")}`);
    await p.close();
    rmSync(page);
  }

  // The page of a session's run so far: a value, a try-again after a
  // backtrack, each cycle as the session's trace wrote it.
  const session = prepareSession("session", [
    "(define (pick) (amb 1 2 3))",
    "(let ((x (pick))) (require (> x 1)) x)",
    "try-again",
  ]);
  check(session.stdout === "2\n3\n", `the session's values: ${JSON.stringify(session.stdout)}`);
  {
    const last = Math.max(...session.lines.keys());
    check(last > 10, `the session traced its run (${last} cycles)`);
    const { p, errors } = await open(context, session);
    await expectCycle(p, session, 1, "session page opened");
    await p.evaluate((h) => (location.hash = h), `#cycle=${last}`);
    await p.waitForFunction(
      (c) => document.querySelector(".state [data-cycle]").getAttribute("data-cycle") === String(c),
      last,
    );
    await expectCycle(p, session, last, "session page at its last cycle");
    await click(p, "first");
    await click(p, "next-answer");
    await click(p, "next-answer");
    await expectCycle(
      p,
      session,
      (await shownLine(p)).cycle,
      "session page at the try-again's value",
    );
    await click(p, "prev-backtrack");
    const backtrack = (await shownLine(p)).cycle;
    check(
      session.lines.get(backtrack).split(" ")[1] === "$non",
      `session backtrack at a $non (${backtrack})`,
    );
    await click(p, "back");
    await expectCycle(p, session, backtrack - 1, "session page stepped back across a backtrack");
    check((await p.locator("g.node.answer").count()) === 2, "the session's two values on the tree");
    check(errors.length === 0, `session page errors: ${errors.join("; ")}`);
    await p.close();
  }

  // The page of a session's failed run tells the failure as the session
  // did.
  {
    const page = join(workDir, "session-failure.html");
    const input = ["(define (f x) (car x))", "(f 5)", `,view ${page}`, ""].join("\n");
    const result = spawnSync(secdrLisp, ["--no-history"], { input, encoding: "utf8" });
    const said = result.stderr.split("\n").filter((l) => !l.startsWith(";;") && l !== "");
    check(said.length === 2 && / in f: /.test(said[1]), `the session said: ${said}`);
    const { p, errors } = await open(context, { url: pathToFileURL(page).href });
    const failure = await p.locator("[data-failure]").textContent();
    check(failure === said.join("\n"), `the session page's failure: ${failure}`);
    check(errors.length === 0, `session failure page errors: ${errors.join("; ")}`);
    await p.close();
  }
});

report();
