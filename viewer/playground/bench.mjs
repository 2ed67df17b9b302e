// Measures the playground page in headless chromium (bench/README.md):
//   node playground/bench.mjs PLAYGROUND.html [TIMES]
// - how long the page takes to open until its machine is ready;
// - compile and run of the queens example until its answer is shown;
// - a run of a loop to its cycle limit of 10^7 cycles, its cycles a second,
//   and a step back and a step forward across the edge of the page's
//   window of cycles at cycle 10^7: each such step has the worker run again
//   from a checkpoint and write a new window.
// Each is taken TIMES times (default 5); the median and the worst are shown.
import { withBrowser } from "../tests/chromium.mjs";
import { pathToFileURL } from "node:url";
import { resolve } from "node:path";

const [page, timesText] = process.argv.slice(2);
const times = Number(timesText ?? 5);
const url = pathToFileURL(resolve(page)).href;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const report = (what, xs, unit = "ms") =>
  console.log(
    `${what}: median ${median(xs).toFixed(1)} ${unit}, worst ${Math.max(...xs).toFixed(1)} ${unit} (${xs.length} times)`,
  );

const ready = () => document.querySelector("[data-status]")?.textContent === "ready";

async function act(p, action) {
  const before = await p.evaluate(() => window.secdrPlayground.replies);
  await p.click(`button[data-action="${action}"]`);
  await p.waitForFunction(
    (n) => window.secdrPlayground.replies > n && !window.secdrPlayground.busy,
    before,
    { timeout: 600000, polling: 1 },
  );
}

// Clicks the step button `how` in the page and waits there until another
// cycle is shown and the browser has drawn a frame of it; returns the time
// taken, as the page's clock has it.
async function step(p, how) {
  return p.evaluate(async (how) => {
    const shown = () => document.querySelector(".state [data-cycle]")?.getAttribute("data-cycle");
    const before = shown();
    const start = performance.now();
    document.querySelector(`button[data-action="${how}"]`).click();
    while (shown() === before) await new Promise((r) => setTimeout(r, 0));
    await new Promise((r) => requestAnimationFrame(() => r()));
    return performance.now() - start;
  }, how);
}

await withBrowser(async (context) => {
  const opened = [];
  const queens = [];
  for (let k = 0; k < times; ++k) {
    const p = await context.newPage();
    const start = Date.now();
    await p.goto(url);
    await p.waitForFunction(ready, null, { polling: 1 });
    opened.push(Date.now() - start);
    await p.selectOption('[data-control="example"]', { label: "queens (Lisp)" });
    const run = Date.now();
    await act(p, "run");
    queens.push(Date.now() - run);
    await p.close();
  }
  report("open until ready", opened);
  report("compile and run of queens (Lisp), answer and window shown", queens);

  const p = await context.newPage();
  await p.goto(url);
  await p.waitForFunction(ready, null, { polling: 1 });
  await p.evaluate(() => {
    window.secdrPlayground.editor.text =
      "(define (loop n) (loop (+ n 1)))\n(define (main) (loop 0))";
  });
  await p.fill('[data-control="max-cycles"]', "10000000");
  const start = Date.now();
  await act(p, "run");
  const seconds = (Date.now() - start) / 1000;
  const cycles = await p.evaluate(() => window.secdrPlayground.status.cycles);
  console.log(
    `loop to the cycle limit: ${cycles} cycles in ${seconds.toFixed(2)} s, ${(seconds / cycles) * 1e9} ns a cycle (traced, with checkpoints)`,
  );
  const back = [];
  const forward = [];
  const within = [];
  for (let k = 0; k < times; ++k) {
    // To the first cycle of the window, then one back: a new window.
    await p.evaluate(() => window.secdrPlayground.viewer.go(0));
    back.push(await step(p, "back"));
    // Within the window.
    within.push(await step(p, "back"));
    // To the last cycle of this window, then one forward: a new window.
    await p.evaluate(() =>
      window.secdrPlayground.viewer.go(window.secdrPlayground.trace.cycles.length - 1),
    );
    forward.push(await step(p, "forward"));
  }
  report("a step back past the window's first cycle near cycle 10^7", back);
  report("a step forward past the window's last cycle near cycle 10^7", forward);
  report("a step within the window", within);
  await p.close();
});
