// The playground's program in the page's address (playground/link.ts) and
// the trace of a window merged with the outline of the whole run
// (playground/merge.ts), on texts and traces written here.
//   node --test tests/playground_link_test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import { loadModule } from "./load_ts.mjs";

const { hashOfProgram, programFromHash, looksLikeCode } = await loadModule("playground/link.ts");
const { mergeWindow } = await loadModule("playground/merge.ts");

test("a program goes through the address as it was", () => {
  const programs = [
    { source: "(define (main) (+ 1 2))", args: "", lisp: true },
    { source: '(define (main x)\n  (list x "a&b=c#d%"))\n', args: "(1 '(2 3))", lisp: true },
    { source: "($ldc 7 $stop)", args: "(1 2)", lisp: false },
    // Text that reads as the other language keeps its own.
    { source: "($ldc 7 $stop)", args: "", lisp: true },
    { source: "(define (main) 'ü→λ)", args: "", lisp: false },
  ];
  for (const p of programs) {
    const hash = hashOfProgram(p);
    assert.match(hash, /^#src=[^#&]*(&|$)/);
    assert.deepEqual(programFromHash(hash), p, hash);
  }
});

test("an address made by hand", () => {
  assert.deepEqual(programFromHash("#src=(define%20(main)%201)&args=(5)"), {
    source: "(define (main) 1)",
    args: "(5)",
    lisp: true,
  });
  assert.deepEqual(programFromHash("src=%28%24ldc%201%20%24stop%29"), {
    source: "($ldc 1 $stop)",
    args: "",
    lisp: false,
  });
  assert.equal(programFromHash("#cycle=40"), undefined);
  assert.equal(programFromHash(""), undefined);
  // A field that is not percent-encoded text is left out.
  assert.equal(programFromHash("#src=%E0%A4%A"), undefined);
  assert.equal(looksLikeCode("  (\n $ld (0 . 0) $stop)"), true);
  assert.equal(looksLikeCode("(define (main) '$x)"), false);
});

const lines = (...events) => events.map((e) => JSON.stringify(e)).join("\n") + "\n";
const header = {
  type: "header",
  format: "secdr-trace",
  version: 1,
  program: "p",
  all: false,
  pool: 9,
  walk: 64,
  from: 10,
};
const cycle = (n) => ({
  type: "cycle",
  cycle: n,
  op: "$non",
  code: 0,
  operands: [],
  regs: [0, 0, 0, 0, 0],
  texts: [0, 0, 0, 0, 0],
});

test("a window among the events of the whole run", () => {
  const outline = lines(
    { type: "choice", cycle: 3, id: 0 },
    { type: "backtrack", cycle: 5, choice: 0, failed: true },
    { type: "choice", cycle: 11, id: 1 },
    { type: "answer", cycle: 12, text: "7", node: 1, branch: 0 },
    { type: "choice", cycle: 13, id: 2 },
    { type: "backtrack", cycle: 14, choice: 1, failed: false },
    { type: "cells", cycle: 15, used: 3, kept: 0 },
    { type: "end", status: "no_answer", cycles: 16 },
  );
  const window = lines(
    header,
    { type: "text", id: 0, text: "x" },
    cycle(10),
    cycle(11),
    { type: "choice", cycle: 11, id: 1 },
    cycle(12),
    { type: "answer", cycle: 12, text: "", node: 1, branch: 0 },
    cycle(13),
  );
  const { events, skipped } = mergeWindow(window, outline);
  assert.deepEqual(skipped, []);
  assert.deepEqual(
    events.map((e) => `${e.type}${"cycle" in e ? e.cycle : ""}`),
    [
      "header",
      "choice3",
      "backtrack5",
      "text",
      "cycle10",
      "cycle11",
      "choice11",
      "cycle12",
      "cycle13",
      "choice13",
      "backtrack14",
      "cells15",
      "answer12",
      "end",
    ],
  );
  // A choice made on the window's last cycle comes from the outline; the
  // answer's text is the outline's, which the run printed.
  assert.equal(events.find((e) => e.type === "answer").text, "7");
});
