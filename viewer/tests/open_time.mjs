// Opens pages of the viewer in headless chromium and says, for each, how
// long it took until the viewer showed its first cycle, or that it did not:
//   node open_time.mjs PAGE.html...
import { withBrowser } from "./chromium.mjs";
import { pathToFileURL } from "node:url";
import { resolve } from "node:path";

const pages = process.argv.slice(2);
await withBrowser(async (context) => {
  for (const page of pages) {
    const p = await context.newPage();
    let crashed = false;
    p.on("crash", () => (crashed = true));
    const start = Date.now();
    try {
      await p.goto(pathToFileURL(resolve(page)).href, { timeout: 600000 });
      await p.waitForSelector(".state [data-cycle]", { timeout: 600000 });
      const cycle = await p.evaluate(() =>
        document.querySelector(".state [data-cycle]").getAttribute("data-cycle"),
      );
      console.log(`${page}: shown cycle ${cycle} after ${(Date.now() - start) / 1000} s`);
    } catch (e) {
      console.log(
        `${page}: not shown after ${(Date.now() - start) / 1000} s${crashed ? " (the tab crashed)" : ""}: ${String(e).split("\n")[0]}`,
      );
    }
    await p.close().catch(() => {});
  }
});
