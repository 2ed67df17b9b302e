// The playground's module (src/playground/playground.cpp, built by the
// WebAssembly build) under Node.js, given inputs of every malformed kind:
// each call answers with its JSON (a window with JSON Lines), the run's
// failures and reading faults among the answers, and nothing ends the
// module. Then a well-formed run, asked for windows anywhere.
//   node --test tests/playground_module_test.mjs MODULE.js
import { test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { resolve } from "node:path";

const module = process.argv.at(-1);
const factory = createRequire(import.meta.url)(resolve(module));
const machine = await factory();
const call = (name, types, args) => machine.ccall(name, "string", types, args);
const compile = (source, args, lisp) =>
  JSON.parse(call("playground_compile", ["string", "string", "number"], [source, args, lisp]));
const start = (exact, cells, max) =>
  JSON.parse(call("playground_start", ["number", "number", "number"], [exact, cells, max]));
const advance = (cycles, next) =>
  JSON.parse(call("playground_advance", ["number", "number"], [cycles, next]));
const window = (from, count) => call("playground_window", ["number", "number"], [from, count]);
const STATES = ["running", "answer", "no_answer", "breakpoint", "limit", "failed", "none"];

// Runs what was compiled to its end, at most `rounds` slices.
function runOut(rounds = 20) {
  let s;
  for (let k = 0; k < rounds; ++k) {
    s = advance(100000, k > 0 && s.state === "answer" ? 1 : 0);
    assert.ok(STATES.includes(s.state), JSON.stringify(s));
    if (s.state !== "running" && s.state !== "answer") break;
  }
  return s;
}

test("malformed programs and arguments", () => {
  const deep = "(".repeat(100000) + ")".repeat(100000);
  const cases = [
    ["", "", 1],
    ["(", "", 1],
    [")", "", 1],
    ["(define", "", 1],
    ["(define (main) 1)", "(1 . )", 1],
    ["(define (main x) x)", "(1 2", 1],
    [deep, "", 1],
    ["\u0000\u00ff\ud800", "", 1],
    ["(define (main) (main))", "", 1],
    ["", "", 0],
    ["(", "", 0],
    ["($foo)", "", 0],
    ["($ldc 1 $stop", "", 0],
    ["($ldc 1 $stop)", "(1 . )", 0],
    [deep, deep, 0],
    ["($car $stop)", "", 0],
    ["($ld (0 . 0) $ap $stop)", "((1))", 0],
  ];
  for (const [source, args, lisp] of cases) {
    const c = compile(source, args, lisp);
    assert.equal(typeof c.ok, "boolean");
    if (!c.ok) {
      assert.match(c.error, /^program\.scm:\d+:\d+: error: |^arguments/);
      continue;
    }
    for (const [exact, cells, max] of [
      [0, 32767, 0],
      [1, 1, 1000],
      [1, 5, 1000],
      [0, 0, 10],
      [0, -1, 10],
      [0, NaN, NaN],
      [1, 1e20, -5],
    ]) {
      const s = start(exact, cells, max);
      assert.equal(typeof s.ok, "boolean", JSON.stringify(s));
      if (!s.ok) {
        assert.ok(s.line.length > 0);
        continue;
      }
      runOut();
      for (const [from, count] of [
        [0, 10],
        [NaN, NaN],
        [-3, 5],
        [1e30, 1],
        [1, 0],
        [2, 1e12],
      ])
        assert.match(window(from, count), /^\{"type":"header"/);
    }
  }
  assert.equal(advance(NaN, 1).state !== undefined, true);
});

test("a search's answers and windows anywhere in it", () => {
  const source = `(define (count n) (if (= n 0) 0 (count (- n 1))))
(define (main k) (count k) (let ((x (amb 1 2 3))) (require (> x 1)) x))`;
  assert.equal(compile(source, "(100000)", 1).ok, true);
  assert.equal(start(0, 32767, 0).ok, true);
  const first = advance(1e8, 0);
  assert.deepEqual([first.state, first.line], ["answer", "2"]);
  const cycles = first.cycles;
  for (const from of [1, 65530, cycles - 5, Math.floor(cycles / 3)]) {
    const lines = window(from, 50)
      .trim()
      .split("\n")
      .map((l) => JSON.parse(l));
    const shown = lines.filter((e) => e.type === "cycle").map((e) => e.cycle);
    assert.equal(shown[0], from);
    assert.equal(shown.at(-1), Math.min(from + 49, cycles));
  }
  const second = advance(100000, 1);
  assert.deepEqual([second.state, second.line], ["answer", "3"]);
  assert.equal(advance(100000, 1).state, "no_answer");
});
