// Real structured traces against docs/trace-format.schema.json (with ajv),
// and the references between their lines: each text and cell that a line
// names is defined by an earlier line, the header comes first, the end last.
//   node schema_test.mjs SECDR_RUN SOURCE_DIR WORK_DIR
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { need } from "./need.mjs";

const Ajv2020 = (await need("ajv/dist/2020.js")).default;

const [secdrRun, sourceDir, workDir] = process.argv.slice(2);
mkdirSync(workDir, { recursive: true });
const schema = JSON.parse(readFileSync(join(sourceDir, "docs/trace-format.schema.json"), "utf8"));
const validate = new Ajv2020({ allErrors: true, strict: true, strictRequired: false }).compile(
  schema,
);
const ex = (p) => join(sourceDir, "examples", p);

const failing = join(workDir, "car-of-number.code");
writeFileSync(failing, "($ldc 5 $car $stop)\n");
const failingLisp = join(workDir, "second.scm");
writeFileSync(failingLisp, "(define (second xs) (car (cdr xs)))\n(define (main) (second '(1)))\n");
// name, arguments, the end it must report, the events it must hold.
const cases = [
  ["queens", [ex("queens/code"), ex("queens/args")], "result", ["choice", "backtrack", "answer"]],
  [
    "queens-small-pool",
    ["--cells=1500", ex("queens/code"), ex("queens/args")],
    "result",
    ["collection", "backtrack"],
  ],
  [
    "permutations-all",
    ["--all", ex("lisp/permutations/program.scm"), ex("lisp/permutations/args")],
    "result",
    ["source", "answer"],
  ],
  [
    "window",
    ["--trace-from=100", "--trace-count=50", ex("queens/code"), ex("queens/args")],
    "result",
    ["choice", "backtrack"],
  ],
  ["failure", [failing], "failure", ["failure", "source", "place"]],
  ["lisp-failure", [failingLisp, "-a", "()"], "failure", ["failure", "source", "place"]],
  [
    "cycle-limit",
    ["--max-cycles=40", ex("queens/code"), ex("queens/args")],
    "cycle_limit",
    ["cycle"],
  ],
];

let passed = 0;
let failed = 0;
for (const [name, args, end, wanted] of cases) {
  const file = join(workDir, `${name}.jsonl`);
  try {
    execFileSync(secdrRun, ["--trace-format=json", `--trace=${file}`, ...args], {
      stdio: "ignore",
    });
  } catch (e) {
    if (e.status === undefined || e.status >= 100) throw e;
  }
  const problems = [];
  const lines = readFileSync(file, "utf8").split("\n");
  if (lines.pop() !== "") problems.push("the last line has no line end");
  const texts = new Set();
  const cells = new Set();
  const places = new Set();
  const seen = new Set();
  const cycles = [];
  lines.forEach((text, k) => {
    let e;
    try {
      e = JSON.parse(text);
    } catch (err) {
      problems.push(`line ${k + 1}: not JSON: ${err.message}`);
      return;
    }
    if (!validate(e))
      problems.push(`line ${k + 1}: ${JSON.stringify(validate.errors.slice(0, 2))}`);
    seen.add(e.type);
    if (k === 0 && e.type !== "header") problems.push("the first line is no header");
    if (k === lines.length - 1 && e.type !== "end") problems.push("the last line is no end");
    if (e.type === "end" && e.status !== end) problems.push(`ended ${e.status}, not ${end}`);
    if (text.includes("<") || text.includes(">") || text.includes("&"))
      problems.push(`line ${k + 1}: an unescaped '<', '>' or '&'`);
    if (e.type === "text") texts.add(e.id);
    if (e.type === "cell") cells.add(e.id);
    if (e.type === "place") {
      if (places.has(e.id)) problems.push(`line ${k + 1}: place ${e.id} given again`);
      places.add(e.id);
    }
    if (e.type === "cycle" && e.place !== undefined && !places.has(e.place))
      problems.push(`line ${k + 1}: place ${e.place} not defined`);
    // A Lisp program's failure carries the lines the terminal prints after
    // the machine's own: its place first.
    if (
      e.type === "failure" &&
      name === "lisp-failure" &&
      !/^\S+:1:21: in second: /.test(e.report ?? "")
    )
      problems.push(`line ${k + 1}: the failure's report: ${JSON.stringify(e.report)}`);
    if (e.type === "cycle") {
      cycles.push(e.cycle);
      for (const t of [e.code, ...e.texts])
        if (!texts.has(t)) problems.push(`line ${k + 1}: text ${t} not defined`);
      for (const c of [...e.regs, ...e.operands])
        if (!cells.has(c)) problems.push(`line ${k + 1}: cell ${c} not defined`);
    }
  });
  for (const w of wanted) if (!seen.has(w)) problems.push(`no ${w} event`);
  for (let k = 1; k < cycles.length; ++k)
    if (cycles[k] !== cycles[k - 1] + 1)
      problems.push(`cycle ${cycles[k]} follows ${cycles[k - 1]}`);
  if (name === "window" && (cycles[0] !== 100 || cycles.length !== 50))
    problems.push(`window holds ${cycles[0]}+${cycles.length}`);
  if (problems.length === 0) {
    ++passed;
  } else {
    ++failed;
    console.error(`FAILED: ${name}\n  ${problems.slice(0, 10).join("\n  ")}`);
  }
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
