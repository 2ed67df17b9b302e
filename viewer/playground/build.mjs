// Writes the playground page: one HTML file that holds everything it needs
// and opens from disk, with no server and no network.
//   node playground/build.mjs MODULE.js OUT.html EXAMPLES_DIR
// MODULE.js is the WebAssembly module of the machine (the wasm build's
// secdr-playground.js, its WebAssembly held inside it), which the page
// runs in a worker made from a Blob; EXAMPLES_DIR is the project's
// examples/, whose machine-code folders (code, args) and Lisp folders
// (lisp/NAME: program.scm, args) the page carries. esbuild and
// d3-hierarchy come from where the viewer's build takes them (tools.mjs).
import { loadEsbuild, d3Plugin } from "../tools.mjs";
import { existsSync, readFileSync, readdirSync, renameSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const [module, out, examplesDir] = process.argv.slice(2);
if (!module || !out || !examplesDir) {
  console.error("usage: node playground/build.mjs MODULE.js OUT.html EXAMPLES_DIR");
  process.exit(2);
}

const { build } = loadEsbuild();
async function bundle(entry) {
  const result = await build({
    entryPoints: [join(here, entry)],
    plugins: [d3Plugin()],
    bundle: true,
    minify: true,
    format: "iife",
    target: "es2020",
    write: false,
    legalComments: "none",
  });
  return result.outputFiles[0].text;
}

// The examples: the Lisp ones first, by name, then the machine code ones.
function examples() {
  const list = [];
  const read = (path) => readFileSync(path, "utf8");
  const args = (dir) => (existsSync(join(dir, "args")) ? read(join(dir, "args")).trim() : "");
  const lispDir = join(examplesDir, "lisp");
  for (const name of readdirSync(lispDir).sort()) {
    const dir = join(lispDir, name);
    if (!existsSync(join(dir, "program.scm"))) continue;
    list.push({
      name: `${name} (Lisp)`,
      source: read(join(dir, "program.scm")),
      args: args(dir),
      lisp: true,
    });
  }
  for (const name of readdirSync(examplesDir).sort()) {
    const dir = join(examplesDir, name);
    if (!existsSync(join(dir, "code"))) continue;
    list.push({
      name: `${name} (machine code)`,
      source: read(join(dir, "code")),
      args: args(dir),
      lisp: false,
    });
  }
  return list;
}

// Text inside a script element may hold no "</script" and no "<!--".
function inert(text, what) {
  const safe = text.replace(/<\//g, "<\\/").replace(/<!--/g, "<\\!--");
  if (/<\/script/i.test(safe)) throw new Error(`${what} holds </script`);
  return safe;
}

const page = await bundle("page.ts");
const worker = readFileSync(module, "utf8") + "\n" + (await bundle("worker.ts"));
if (/<\/script|<!--/i.test(worker)) {
  console.error("build.mjs: the worker's script holds </script or <!--");
  process.exit(1);
}
const style =
  readFileSync(join(here, "../src/style.css"), "utf8") +
  "\n" +
  readFileSync(join(here, "style.css"), "utf8");
const html = `<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'unsafe-inline' 'wasm-unsafe-eval'; worker-src blob:; style-src 'unsafe-inline'; img-src data:">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>secdr playground</title>
<style>${style}</style>
</head>
<body>
<div id="playground"></div>
<script type="application/json" id="secdr-examples">${inert(JSON.stringify(examples()), "the examples")}</script>
<script type="text/plain" id="secdr-worker">${worker}</script>
<script>${inert(page, "the page's script")}</script>
</body>
</html>
`;
writeFileSync(out + ".new", html);
renameSync(out + ".new", out);
