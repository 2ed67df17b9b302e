// Loads a TypeScript module of the viewer in node: bundled by esbuild (as
// the page's script is) into one ES module held in memory, and imported.
import { build } from "esbuild";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const viewer = join(dirname(fileURLToPath(import.meta.url)), "..");

export async function loadModule(path) {
  const bundle = await build({
    entryPoints: [join(viewer, path)],
    bundle: true,
    format: "esm",
    platform: "neutral",
    target: "es2020",
    write: false,
  });
  const code = bundle.outputFiles[0].text;
  return import("data:text/javascript;base64," + Buffer.from(code).toString("base64"));
}
