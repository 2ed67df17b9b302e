// Loads a TypeScript module of the viewer in node: bundled by esbuild (as
// the page's script is) into one ES module held in memory, and imported.
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { loadEsbuild, d3Plugin } from "../tools.mjs";

const viewer = join(dirname(fileURLToPath(import.meta.url)), "..");

export async function loadModule(path) {
  const { build } = loadEsbuild();
  const bundle = await build({
    entryPoints: [join(viewer, path)],
    plugins: [d3Plugin()],
    bundle: true,
    format: "esm",
    platform: "neutral",
    target: "es2020",
    write: false,
  });
  const code = bundle.outputFiles[0].text;
  return import("data:text/javascript;base64," + Buffer.from(code).toString("base64"));
}
