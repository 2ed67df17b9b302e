// Takes a screenshot of a page of the viewer:
//   node shot.mjs PAGE.html OUT.png [CYCLE]
import { withBrowser } from "./chromium.mjs";
import { pathToFileURL } from "node:url";
import { resolve } from "node:path";

const [page, out, cycle] = process.argv.slice(2);
await withBrowser(async (context) => {
  const p = await context.newPage();
  const errors = [];
  p.on("pageerror", (e) => errors.push(String(e)));
  p.on("console", (m) => {
    if (m.type() === "error") errors.push(m.text());
  });
  await p.goto(pathToFileURL(resolve(page)).href + (cycle ? `#cycle=${cycle}` : ""));
  await p.waitForSelector("[data-cycle]:not([data-cycle=''])");
  await p.screenshot({ path: out, fullPage: false });
  if (errors.length) console.error(errors.join("\n"));
});
