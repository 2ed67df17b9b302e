// Where the viewer's build finds what it bundles with: esbuild and
// d3-hierarchy from Debian's packages (esbuild, node-d3-hierarchy) where
// they are installed, so that the page builds without the npm registry;
// otherwise from viewer/node_modules, as `npm ci` installs them from the
// lock file (which holds what Debian lacks: the tests' tools).
//   node tools.mjs      says which of each it takes, or why it has none
import { createRequire } from "node:module";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));

// The folders of Debian's Node.js modules: those of every architecture's
// library folder, then those that are the same on all.
export function debianFolders() {
  let arch = [];
  try {
    arch = readdirSync("/usr/lib")
      .filter((d) => /-linux-gnu/.test(d))
      .map((d) => join("/usr/lib", d, "nodejs"));
  } catch {
    // no /usr/lib
  }
  return [...arch, "/usr/share/nodejs", "/usr/lib/nodejs"].filter((d) => existsSync(d));
}

// The package `name`: its folder, version and where it came from, Debian's
// first; or null.
export function findPackage(name) {
  const places = [
    ...debianFolders().map((d) => [join(d, name), "Debian"]),
    [join(here, "node_modules", name), "npm"],
  ];
  for (const [folder, from] of places) {
    const manifest = join(folder, "package.json");
    if (!existsSync(manifest)) continue;
    const { version } = JSON.parse(readFileSync(manifest, "utf8"));
    return { folder, version, from };
  }
  return null;
}

// esbuild's JavaScript interface, from the package findPackage takes.
export function loadEsbuild() {
  const found = findPackage("esbuild");
  if (!found) throw new Error("no esbuild (Debian's esbuild, or npm ci in viewer/)");
  // Debian's finds its program by a module path that only Debian's own
  // Node.js searches: it is named here.
  const program = join(
    dirname(found.folder),
    "@esbuild",
    `${process.platform}-${process.arch}`,
    "bin",
    "esbuild",
  );
  if (found.from === "Debian" && !process.env.ESBUILD_BINARY_PATH && existsSync(program))
    process.env.ESBUILD_BINARY_PATH = program;
  return createRequire(join(found.folder, "package.json"))(found.folder);
}

// An esbuild plugin that takes d3-hierarchy from the package findPackage
// takes, its module entry (ES modules) where it has one.
export function d3Plugin() {
  const found = findPackage("d3-hierarchy");
  if (!found) throw new Error("no d3-hierarchy (Debian's node-d3-hierarchy, or npm ci in viewer/)");
  const manifest = JSON.parse(readFileSync(join(found.folder, "package.json"), "utf8"));
  const entry = join(found.folder, manifest.module ?? manifest.main ?? "index.js");
  return {
    name: "d3-hierarchy",
    setup(build) {
      build.onResolve({ filter: /^d3-hierarchy$/ }, () => ({ path: entry }));
    },
  };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  let missing = 0;
  for (const name of ["esbuild", "d3-hierarchy"]) {
    const found = findPackage(name);
    if (found) console.log(`${name} ${found.version} (${found.from}: ${found.folder})`);
    else {
      console.log(`${name}: none`);
      missing = 1;
    }
  }
  process.exit(missing);
}
