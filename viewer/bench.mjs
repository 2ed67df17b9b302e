// Measures the page of a long run in chromium (bench/README.md):
//   node bench.mjs PAGE.html [--no-every]
// the time to open it, a step at every cycle of the window (not with
// --no-every, for a page of millions of cycles), and steps by the button
// with the drawing done.
import { withBrowser } from "./tests/chromium.mjs";
import { statSync } from "node:fs";
import { resolve } from "node:path";
import { pathToFileURL } from "node:url";

const page = resolve(process.argv[2]);
const everyCycle = !process.argv.includes("--no-every");
await withBrowser(async (context) => {
  const opens = [];
  for (let k = 0; k < 5; ++k) {
    const p = await context.newPage();
    const t0 = Date.now();
    await p.goto(pathToFileURL(page).href);
    await p.waitForSelector(".state [data-cycle]:not([data-cycle=''])");
    await p.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    opens.push(Date.now() - t0);
    if (k < 4) await p.close();
    else {
      const cycles = await p.evaluate(() => document.querySelector('input[type="range"]').max);
      // Every cycle through the viewer's own step, drawing included.
      console.log(`open (to the first frame drawn), 5 loads: ${opens.join(", ")} ms`);
      const n = Number(cycles) + 1;
      const every = { n, total: 0, worst: 0 };
      for (let from = 0; everyCycle && from < n; from += 200) {
        const part = await p.evaluate(
          ([from, to]) => {
            const v = window.secdrViewer;
            let worst = 0;
            const t0 = performance.now();
            for (let i = from; i < to; ++i) {
              const t = performance.now();
              v.go(i, false);
              worst = Math.max(worst, performance.now() - t);
            }
            return { total: performance.now() - t0, worst };
          },
          [from, Math.min(n, from + 200)],
        );
        every.total += part.total;
        every.worst = Math.max(every.worst, part.worst);
      }
      every.mean = every.total / n;
      // Steps by the button, each until the next frame is painted.
      const clicks = [];
      await p.evaluate((k) => window.secdrViewer.go(k), Math.min(40000, n - 101));
      for (let i = 0; i < 100; ++i) {
        const ms = await p.evaluate(async () => {
          const t = performance.now();
          document.querySelector('button[data-action="forward"]').click();
          await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
          return performance.now() - t;
        });
        clicks.push(ms);
      }
      clicks.sort((a, b) => a - b);
      const bytes = statSync(page).size;
      console.log(
        `page: ${bytes} bytes, ${Number(cycles) + 1} cycles, ${(bytes / (Number(cycles) + 1)).toFixed(0)} bytes per cycle`,
      );
      if (everyCycle)
        console.log(
          `go() at every cycle: ${every.n} cycles, mean ${every.mean.toFixed(2)} ms, worst ${every.worst.toFixed(1)} ms`,
        );
      console.log(
        `step button to next frame, 100 steps: median ${clicks[50].toFixed(1)} ms, worst ${clicks[99].toFixed(1)} ms`,
      );
    }
  }
});
