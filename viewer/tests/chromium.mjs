// Starts Debian's chromium, found on PATH, headless through playwright-core,
// with a fresh profile; exits 77 (skipped) when there is no chromium, or no
// playwright-core (an npm package, which npm ci in viewer/ installs).
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { need, SKIP } from "./need.mjs";

export { SKIP };

export function findChromium() {
  for (const name of ["chromium", "chromium-browser"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim() || null;
    } catch {
      // not this name
    }
  }
  return null;
}

// Calls body(context) with a browser context and closes everything after.
export async function withBrowser(body) {
  const executablePath = findChromium();
  if (!executablePath) {
    console.log("chromium is not installed: skipped");
    process.exit(SKIP);
  }
  const { chromium } = await need("playwright-core");
  const profile = mkdtempSync(join(tmpdir(), "secdr-chromium-"));
  const args = [
    "--headless",
    "--disable-gpu",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const context = await chromium.launchPersistentContext(profile, {
    executablePath,
    headless: true,
    args,
    viewport: { width: 1400, height: 1000 },
  });
  try {
    return await body(context);
  } finally {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  }
}
