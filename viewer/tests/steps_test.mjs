// The page of secdr-run --view as a class follows it, in a real browser:
// what each step changed marked (registers against the text trace, the
// cells made and written), the line of what an instruction does from the
// machine's table, every saved state of R by its choice point with the one
// the next $non restores marked (against the structured trace's own
// choice ids), a backtrack lit on the search tree, the tree's zoom, pan
// and keys, the keys of the jumps, and the page at 1366x768.
//   node steps_test.mjs SECDR_RUN SOURCE_DIR WORK_DIR
import { check, report } from "./checks.mjs";
import { withBrowser } from "./chromium.mjs";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const [secdrRun, sourceDir, workDir] = process.argv.slice(2);
mkdirSync(workDir, { recursive: true });

function run(args) {
  try {
    execFileSync(secdrRun, args, { stdio: ["ignore", "pipe", "pipe"] });
  } catch (e) {
    if (e.status === undefined || e.status >= 100) throw e;
  }
}

// The page, the text trace's lines by cycle and the structured trace's
// events of one run.
function prepare(name, args) {
  const page = join(workDir, `${name}.html`);
  const text = join(workDir, `${name}.trace`);
  const json = join(workDir, `${name}.jsonl`);
  run([`--view=${page}`, ...args]);
  run([`--trace=${text}`, ...args]);
  run([`--trace-format=json`, `--trace=${json}`, ...args]);
  const lines = new Map();
  for (const line of readFileSync(text, "utf8").split("\n")) {
    const m = /^(\d+) /.exec(line);
    if (m) lines.set(Number(m[1]), line);
  }
  const events = readFileSync(json, "utf8")
    .split("\n")
    .filter((l) => l !== "")
    .map((l) => JSON.parse(l));
  return { url: pathToFileURL(page).href, lines, events };
}

// A text trace line's register texts, by name.
function registers(line) {
  const out = {};
  const names = ["S", "E", "C", "D", "R"];
  for (let i = 0; i < names.length; ++i) {
    const from = line.indexOf(`  ${names[i]}=`) + 4;
    const to = i + 1 < names.length ? line.indexOf(`  ${names[i + 1]}=`) : line.length;
    out[names[i]] = line.slice(from, to);
  }
  return out;
}

function machineCode(name, code, args = "()") {
  const c = join(workDir, `${name}.code`);
  const a = join(workDir, `${name}.args`);
  writeFileSync(c, code + "\n");
  writeFileSync(a, args + "\n");
  return [c, a];
}

async function open(context, url, fragment = "") {
  const p = await context.newPage();
  const errors = [];
  p.on("pageerror", (e) => errors.push(String(e)));
  p.on("console", (m) => {
    if (m.type() === "error") errors.push(m.text());
  });
  await p.goto(url + fragment, { timeout: 120000 });
  await p.waitForSelector("main");
  return { p, errors };
}

async function goTo(p, n) {
  await p.evaluate((h) => (location.hash = h), `#cycle=${n}`);
  await p.waitForFunction(
    (c) => document.querySelector(".state [data-cycle]").getAttribute("data-cycle") === String(c),
    n,
  );
}

const shownCycle = (p) =>
  p.evaluate(() =>
    Number(document.querySelector(".state [data-cycle]").getAttribute("data-cycle")),
  );

// What the page shows of the step to the cycle shown.
function shownStep(p) {
  return p.evaluate(() => {
    const q = (s) => [...document.querySelectorAll(s)];
    return {
      does: document.querySelector("[data-does]").textContent,
      changed: q(".state dd.changed").map((e) => e.getAttribute("data-register")),
      texts: Object.fromEntries(
        q("[data-register]").map((e) => [e.getAttribute("data-register"), e.textContent]),
      ),
      made: q("[data-drawn] rect.made").length,
      written: q("[data-drawn] rect.written").length,
      saved: q("[data-choice]").map((e) => Number(e.getAttribute("data-choice"))),
      next: q("[data-next-restore]").map((e) => Number(e.getAttribute("data-choice"))),
      more: q("[data-more]").map((e) => Number(e.getAttribute("data-more"))),
      lit: q("g.node.lit").map((e) => e.getAttribute("data-node")),
      // Everything the tree lights: nodes and edges with their marks.
      tree: q("#search-tree .lit, #search-tree .taken, #search-tree .leaf, #search-tree .restored")
        .map(
          (e) =>
            `${e.getAttribute("data-node") ?? e.getAttribute("x2")} ${e.getAttribute("class")}`,
        )
        .join("; "),
    };
  });
}

const nodeHas = (p, key, cls) =>
  p.evaluate(
    ([k, c]) => document.querySelector(`g.node[data-node="${k}"]`)?.classList.contains(c) ?? false,
    [key, cls],
  );

await withBrowser(async (context) => {
  // 4-queens in machine code: $rplaca, calls, and a search.
  const queens = prepare("queens", [
    join(sourceDir, "examples/queens/code"),
    join(sourceDir, "examples/queens/args"),
  ]);
  {
    const { p, errors } = await open(context, queens.url);
    const table = await p.evaluate(() =>
      JSON.parse(document.getElementById("secdr-instructions").textContent),
    );
    // The table holds the 42 instructions the reference card lists.
    const card = readFileSync(join(sourceDir, "docs/instructions.md"), "utf8");
    const signs = new Set([...card.matchAll(/^\| \d+ \| `(\$[a-z0-9]+)`/gm)].map((m) => m[1]));
    check(
      table.length === 42 && signs.size === 42 && table.every((r) => signs.has(r.sign)),
      `the page's table of ${table.length} instructions is the card's ${signs.size}`,
    );
    const does = new Map(table.map((r) => [r.sign, r.does]));
    // The cells an instruction makes that the drawings of S, E, C and D
    // show, on the exact machine, as the reference card gives them.
    const drawnMade = { $ldc: 1, $ld: 1, $cons: 2, $ldf: 2, $car: 1, $cdr: 1, $ap: 4, $rtn: 1 };
    const seen = new Set();
    for (let n = 2; n <= 400; ++n) {
      await goTo(p, n);
      const step = await shownStep(p);
      const now = queens.lines.get(n);
      const op = now.split(" ")[1];
      check(step.does === `${op} ${does.get(op)}`, `cycle ${n}: the line of ${op}: ${step.does}`);
      const before = registers(queens.lines.get(n - 1));
      const after = registers(now);
      for (const r of ["S", "E", "C", "D", "R"]) {
        check(step.texts[r] === after[r], `cycle ${n}: ${r} as the text trace writes it`);
        if (before[r] !== after[r])
          check(step.changed.includes(r), `cycle ${n}: ${r} changed and is marked`);
      }
      const last = queens.lines.get(n - 1).split(" ")[1];
      if (last in drawnMade) {
        seen.add(last);
        check(
          step.made === drawnMade[last],
          `cycle ${n}: after ${last}, ${step.made} cells marked made, not ${drawnMade[last]}`,
        );
      }
      if (last === "$rplaca") {
        seen.add(last);
        check(step.written === 1, `cycle ${n}: the cell $rplaca wrote is marked (${step.written})`);
      }
    }
    check(seen.size >= 6, `the steps checked cover ${[...seen].join(" ")}`);

    // Every backtrack: before it, the state the $non restores is marked in
    // R and ringed on the tree, the failure it ends is lit; after it, the
    // restored choice point and its second branch are lit.
    const backtracks = queens.events.filter((e) => e.type === "backtrack");
    check(backtracks.length > 20, `queens backtracks ${backtracks.length}`);
    for (const b of backtracks) {
      await goTo(p, b.cycle);
      const at = await shownStep(p);
      check(
        at.next.length === 1 && at.next[0] === b.choice && at.saved[0] === b.choice,
        `cycle ${b.cycle}: the next $non restores ${at.next}, the trace says ${b.choice}`,
      );
      check(await nodeHas(p, `c${b.choice}`, "next-restore"), `cycle ${b.cycle}: ringed`);
      const leaf = await p.evaluate(() =>
        [...document.querySelectorAll("g.node.leaf")].map((e) => e.getAttribute("data-cycle")),
      );
      check(
        leaf.length === 1 && Number(leaf[0]) === b.cycle,
        `cycle ${b.cycle}: the failed leaf lit (${leaf})`,
      );
      await goTo(p, b.cycle + 1);
      const after = await shownStep(p);
      const restored = await p.getAttribute("[data-changed]", "data-restored");
      check(
        Number(restored) === b.choice,
        `cycle ${b.cycle + 1}: the line says choice point ${restored} was restored`,
      );
      check(
        (await nodeHas(p, `c${b.choice}`, "restored")) && after.lit.includes(`c${b.choice}`),
        `cycle ${b.cycle + 1}: choice point ${b.choice} restored and lit`,
      );
      check(
        !after.saved.includes(b.choice) && after.saved.length === at.saved.length - 1,
        `cycle ${b.cycle + 1}: ${b.choice} left R (${at.saved} then ${after.saved})`,
      );
      const taken = await p.evaluate(
        () => document.querySelectorAll("line.edge.taken.branch1").length,
      );
      check(taken === 1, `cycle ${b.cycle + 1}: the second branch is lit (${taken})`);
      check(at.tree !== after.tree, `cycle ${b.cycle}: the lit path moves with the backtrack`);
    }

    // The tree: one tab stop, arrow keys inside it, zoom, the current
    // node kept in view.
    const stops = await p.evaluate(
      () => document.querySelectorAll("#search-tree [tabindex], #search-tree[tabindex]").length,
    );
    check(stops === 1, `the tree is one tab stop (${stops})`);
    const lastBacktrack = backtracks[backtracks.length - 1].cycle;
    await goTo(p, lastBacktrack);
    // The pane scrolls to the current node once the frame is drawn.
    await p.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    const inView = await p.evaluate(() => {
      const box = document.getElementById("search-tree").getBoundingClientRect();
      const n = document.querySelector("g.node.leaf").getBoundingClientRect();
      return (
        n.left >= box.left && n.right <= box.right && n.top >= box.top && n.bottom <= box.bottom
      );
    });
    check(inView, "the current leaf is in the tree pane's view");
    await p.focus("#search-tree");
    await p.keyboard.press("ArrowDown");
    const focused = await p.getAttribute("#search-tree", "aria-activedescendant");
    check(focused !== "node-root", `ArrowDown moves in the tree (${focused})`);
    await p.keyboard.press("Enter");
    const nodeCycle = Number(await p.getAttribute(`#${focused}`, "data-cycle"));
    check((await shownCycle(p)) === nodeCycle, `Enter goes to the node's cycle ${nodeCycle}`);
    const scale = () => p.getAttribute("#search-tree", "data-scale").then(Number);
    await p.click('button[data-action="zoom-in"]');
    const zoomed = await scale();
    await p.focus("#search-tree");
    await p.keyboard.press("-");
    check(zoomed > 1 && (await scale()) < zoomed, `zoom in and out (${zoomed})`);

    // The keys of the jumps.
    await p.keyboard.press("Escape");
    await p.locator("h1").click();
    for (const [key, want] of [
      ["Home", 1],
      ["b", backtracks[0].cycle],
      ["b", backtracks[1].cycle],
      ["Shift+B", backtracks[0].cycle],
      ["End", Math.max(...queens.lines.keys())],
    ]) {
      await p.keyboard.press(key);
      check(
        (await shownCycle(p)) === want,
        `key ${key}: cycle ${await shownCycle(p)}, not ${want}`,
      );
    }
    const keys = await p.locator("[data-keys]").textContent();
    check(
      ["Home", "End", "←", "→", "Shift+b", "c", "a"].every((k) => keys.includes(k)),
      `the page lists its keys: ${keys}`,
    );
    check(errors.length === 0, `queens page errors: ${errors.join("; ")}`);
    await p.close();
  }

  // Four $sor in a row: R holds four saved states, listed newest first,
  // each by its choice point; the run has no backtrack, answer-less jumps
  // and collections, so those buttons are left out.
  {
    const sor = "$sor ($join) ($join) ";
    const four = prepare("four", machineCode("four", `(${sor.repeat(4)}$ldc 1 $stop)`));
    const { p, errors } = await open(context, four.url, "#cycle=9");
    const step = await shownStep(p);
    check(
      JSON.stringify(step.saved) === "[3,2,1,0]" && JSON.stringify(step.next) === "[3]",
      `R of 4 states lists ${step.saved}, next restore ${step.next}`,
    );
    check(step.more.length === 0, "no state left unlisted");
    const ringed = await p.evaluate(() =>
      [...document.querySelectorAll("g.node.saved")].map((e) => e.getAttribute("data-node")),
    );
    check(
      JSON.stringify(ringed.sort()) === '["c0","c1","c2","c3"]',
      `the four states' nodes are ringed on the tree: ${ringed}`,
    );
    for (const action of ["next-backtrack", "prev-backtrack", "next-collection", "next-bkpt"])
      check(
        (await p.locator(`button[data-action="${action}"]`).count()) === 0,
        `no ${action} button in a run without one`,
      );
    check(
      (await p.locator('button[data-action="next-choice"]').count()) === 1,
      "the choice buttons stay",
    );
    check(errors.length === 0, `four page errors: ${errors.join("; ")}`);
    await p.close();
  }

  // More saved states than the list holds: it says how many more.
  {
    const sor = "$sor ($join) ($join) ";
    const many = prepare("many", machineCode("many", `(${sor.repeat(45)}$ldc 1 $stop)`));
    const { p } = await open(context, many.url, "#cycle=91");
    const step = await shownStep(p);
    check(
      step.saved.length === 40 && step.saved[0] === 44 && JSON.stringify(step.more) === "[5]",
      `R of 45 states: ${step.saved.length} listed, ${step.more} more`,
    );
    await p.close();
  }

  // $upd and $rap write a cell in place: the cell is marked.
  {
    const code =
      "($dum $ldc nil $ldf ($ld (0 . 0) $rtn) $cons $ldf ($ldc nil $ldc 4 $cons " +
      "$ld (0 . 0) $ap $rtn) $rap $stop)";
    const rap = prepare("rap", machineCode("rap", code));
    const { p } = await open(context, rap.url);
    const at = [...rap.lines.entries()].find(([, l]) => l.split(" ")[1] === "$rap")[0];
    await goTo(p, at + 1);
    const step = await shownStep(p);
    const said = await p.locator("[data-changed]").textContent();
    check(said.includes("wrote the car of cell"), `after $rap: ${said}`);
    check(step.made === 3, `after $rap, the call entry's 3 cells are made (${step.made})`);
    await p.close();
  }

  // 4-queens in the Lisp at 1366x768: the controls, R and the source in
  // view at once, and the controls still in view with the page scrolled.
  {
    const args = join(workDir, "four-queens.args");
    writeFileSync(args, "(4)\n");
    const lisp = prepare("lisp-queens", [
      join(sourceDir, "examples/lisp/queens/program.scm"),
      args,
    ]);
    const { p, errors } = await open(context, lisp.url);
    await p.setViewportSize({ width: 1366, height: 768 });
    await p.keyboard.press("b");
    await p.keyboard.press("ArrowRight");
    const shot = join(workDir, "page-1366x768.png");
    await p.screenshot({ path: shot });
    const visible = (selector) =>
      p.evaluate((s) => {
        const e = document.querySelector(s);
        if (!e) return `${s}: none`;
        const r = e.getBoundingClientRect();
        if (r.width === 0 || r.height === 0) return `${s}: not drawn`;
        if (r.top >= innerHeight || r.left >= innerWidth || r.bottom <= 0 || r.right <= 0)
          return `${s}: out of view at ${r.top},${r.left}`;
        const x = Math.min(innerWidth - 1, r.left + Math.min(40, r.width / 2));
        const y = Math.min(innerHeight - 1, r.top + Math.min(20, r.height / 2));
        const hit = document.elementFromPoint(x, y);
        return e.contains(hit) ? "" : `${s}: covered by ${hit?.className}`;
      }, selector);
    for (const s of [
      "nav.controls",
      'button[data-action="forward"]',
      'button[data-action="next-backtrack"]',
      "section.saved [data-next-restore]",
      "pre.source",
      "#search-tree",
      '[data-register="S"]',
    ]) {
      const why = await visible(s);
      check(why === "", `at 1366x768 ${why}`);
    }
    // Scrolled to the end of the state's column, the controls stay.
    await p.evaluate(() => {
      document.querySelector(".col-state").scrollTop = 1e6;
      window.scrollTo(0, 1e6);
    });
    const why = await visible('button[data-action="forward"]');
    check(why === "", `scrolled, ${why}`);
    check(errors.length === 0, `lisp queens page errors: ${errors.join("; ")}`);
    await p.close();
  }
});

report();
