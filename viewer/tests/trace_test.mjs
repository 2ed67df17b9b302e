// The trace reader (src/trace.ts) on small traces written here: which
// lines it reads and which it leaves out and why, and the tables it builds
// from them (the versions of cells, the places on the search tree, the
// walk of a register, the text trace's line).
//   node --test tests/trace_test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import { loadModule } from "./load_ts.mjs";

const { parseLines, Trace } = await loadModule("src/trace.ts");

const lines = (...events) =>
  events.map((e) => (typeof e === "string" ? e : JSON.stringify(e))).join("\n") + "\n";

const header = {
  type: "header",
  format: "secdr-trace",
  version: 2,
  program: "queens",
  all: false,
  pool: 100,
  walk: 64,
  from: 1,
};
const text = (id, t) => ({ type: "text", id, text: t });
const pair = (id, v, car, cdr) => ({ type: "cell", id, v, pair: [car, cdr] });
const symbol = (id, v, s) => ({ type: "cell", id, v, symbol: s });
const number = (id, v, n) => ({ type: "cell", id, v, number: n });
const cycle = (n, regs, texts = [1, 1, 1, 1, 1]) => ({
  type: "cycle",
  cycle: n,
  op: "$ldc",
  code: 0,
  operands: [],
  regs,
  texts,
});
const end = { type: "end", status: "result", cycles: 3 };

// Each line alone: whether the reader takes it, and if not, why.
const lineCases = [
  ["a header", header, null],
  ["a text", text(0, "$ldc 5"), null],
  ["a pair", pair(1, 0, 2, 3), null],
  ["a symbol", symbol(2, 0, "nil"), null],
  ["a number", number(3, 0, -7), null],
  ["a sign", { type: "cell", id: 4, v: 0, sign: "$car" }, null],
  ["a cycle", cycle(1, [1, 2, 2, 2, 2]), null],
  ["a cycle with a source place", { ...cycle(1, [1, 1, 1, 1, 1]), place: 0 }, null],
  [
    "a source place",
    { type: "place", id: 0, file: "q.scm", line: 3, column: 7, proc: "place" },
    null,
  ],
  ["a source place at top level", { type: "place", id: 1, file: "q", line: 1, column: 2 }, null],
  [
    "a source place without its line",
    { type: "place", id: 0, file: "q.scm", column: 7 },
    "a place without line",
  ],
  [
    "a source place whose file is a number",
    { type: "place", id: 0, file: 1, line: 3, column: 7 },
    "a place whose file is no string",
  ],
  [
    "a failure with its report",
    { type: "failure", cycle: 2, message: "[car] arg not _pair! 0", report: "q:1:2: in f: x\n" },
    null,
  ],
  ["a choice at the root", { type: "choice", cycle: 5, id: 0 }, null],
  [
    "a backtrack",
    { type: "backtrack", cycle: 9, choice: 0, failed: true, node: 0, branch: 0 },
    null,
  ],
  ["an answer", { type: "answer", cycle: 9, text: "(1 2)" }, null],
  ["a failure", { type: "failure", cycle: 2, message: "$car of a number" }, null],
  [
    "a collection",
    { type: "collection", cycle: 4, n: 1, marked: 10, collected: 90, freed: [7] },
    null,
  ],
  ["a sample", { type: "cells", cycle: 1, used: 3, kept: 0 }, null],
  ["an end", end, null],
  ["a line cut short", '{"type":"cycle","cycle":1,"op":"$ld', "not JSON"],
  ["a line of no JSON", "cycle 1 $ldc", "not JSON"],
  ["an array", "[1,2]", "not a JSON object"],
  ["a number alone", "42", "not a JSON object"],
  ["null", "null", "not a JSON object"],
  ["an object without a type", { cycle: 1 }, "no type"],
  ["a type that is no string", { type: 3 }, "no type"],
  ["an unknown type", { type: "later", cycle: 1 }, "an unknown type: later"],
  ["a type named as an object's member", { type: "constructor" }, "an unknown type: constructor"],
  ["a type named as the prototype", { type: "__proto__" }, "an unknown type: __proto__"],
  ["a text without its text", { type: "text", id: 1 }, "a text without text"],
  [
    "a text whose id is a string",
    { type: "text", id: "1", text: "x" },
    "a text whose id is no number",
  ],
  ["a cycle whose regs are no list", { ...cycle(1, 5) }, "a cycle whose regs is no array"],
  [
    "a cycle without operands",
    { ...cycle(1, [1, 1, 1, 1, 1]), operands: undefined },
    "a cycle without operands",
  ],
  ["a header whose all is null", { ...header, all: null }, "a header whose all is no boolean"],
  ["a backtrack without failed", { type: "backtrack", cycle: 9 }, "a backtrack without failed"],
  [
    "a cell without contents",
    { type: "cell", id: 1, v: 0 },
    "a cell without exactly one of pair, symbol, number, sign",
  ],
  [
    "a cell of two kinds",
    { type: "cell", id: 1, v: 0, symbol: "a", number: 1 },
    "a cell without exactly one of pair, symbol, number, sign",
  ],
  [
    "a pair of one",
    { type: "cell", id: 1, v: 0, pair: [2] },
    "a cell without exactly one of pair, symbol, number, sign",
  ],
  [
    "a pair of texts",
    { type: "cell", id: 1, v: 0, pair: ["a", "b"] },
    "a cell without exactly one of pair, symbol, number, sign",
  ],
];

for (const [name, line, why] of lineCases) {
  test(`a line: ${name}`, () => {
    const { events, skipped } = parseLines(lines(header, line));
    if (why === null) {
      assert.deepEqual(skipped, []);
      assert.equal(events.length, 2);
      assert.deepEqual(events[1], typeof line === "string" ? JSON.parse(line) : line);
    } else {
      assert.deepEqual(skipped, [{ line: 2, why }]);
      assert.deepEqual(events, [header]);
    }
  });
}

// Whole inputs: the events read and the lines left out.
const inputCases = [
  ["nothing", "", 0, []],
  ["blank lines only", "\n  \n\n", 0, []],
  ["no line end after the last line", lines(header, end).trimEnd(), 2, []],
  ["line ends of CR LF", lines(header, end).replaceAll("\n", "\r\n"), 2, []],
  ["blank lines between events", lines(header, "", end), 2, []],
  [
    "a trace cut in its last line",
    lines(header, text(0, "a"), text(1, "b")).slice(0, -8),
    2,
    [{ line: 3, why: "not JSON" }],
  ],
  [
    "unknown types among known ones",
    lines(header, { type: "later" }, end, { type: "later", x: 1 }),
    2,
    [
      { line: 2, why: "an unknown type: later" },
      { line: 4, why: "an unknown type: later" },
    ],
  ],
];

for (const [name, input, count, skipped] of inputCases) {
  test(`an input: ${name}`, () => {
    const read = parseLines(input);
    assert.equal(read.events.length, count);
    assert.deepEqual(read.skipped, skipped);
  });
}

test("a trace cut short keeps what came before the cut, and has no end", () => {
  const whole = lines(
    header,
    text(0, "$ldc 5"),
    text(1, "nil"),
    symbol(1, 0, "nil"),
    cycle(1, [1, 1, 1, 1, 1]),
    cycle(2, [1, 1, 1, 1, 1]),
    end,
  );
  const cut = whole.slice(0, whole.indexOf('"cycle":2') + 5);
  const { events, skipped } = parseLines(cut);
  assert.deepEqual(skipped, [{ line: 6, why: "not JSON" }]);
  const t = new Trace(events);
  assert.equal(t.cycles.length, 1);
  assert.equal(t.end, undefined);
  assert.equal(t.line(0), "1 $ldc 5  S=nil  E=nil  C=nil  D=nil  R=nil");
});

// A run of three cycles over cells 1 to 4: S is (5 . nil) at first, and
// cell 1 is changed to (6 . nil) before the third cycle.
const run = new Trace(
  parseLines(
    lines(
      header,
      text(0, "$ldc 5"),
      text(1, "nil"),
      text(2, "(5)"),
      text(3, "(6)"),
      pair(1, 0, 2, 3),
      number(2, 0, 5),
      symbol(3, 0, "nil"),
      cycle(1, [1, 3, 3, 3, 3], [2, 1, 1, 1, 1]),
      { type: "later" },
      cycle(2, [1, 3, 3, 3, 3], [2, 1, 1, 1, 1]),
      number(4, 0, 6),
      pair(1, 1, 4, 3),
      cycle(3, [1, 3, 3, 3, 3], [3, 1, 1, 1, 1]),
      { type: "choice", cycle: 2, id: 0 },
      { type: "choice", cycle: 2, id: 1, parent: 0, branch: 0 },
      { type: "backtrack", cycle: 3, choice: 1, failed: true, node: 1, branch: 0 },
      { type: "backtrack", cycle: 7, failed: true, node: 1, branch: 1 },
      end,
    ),
  ).events,
);

test("a cell's contents are the version given before the cycle shown", () => {
  assert.deepEqual(run.cell(1, 0), { type: "cell", id: 1, v: 0, pair: [2, 3] });
  assert.deepEqual(run.cell(1, 1).pair, [2, 3]);
  assert.deepEqual(run.cell(1, 2).pair, [4, 3]);
  assert.equal(run.cell(4, 1), undefined, "cell 4 is given only before the third cycle");
  assert.equal(run.cell(4, 2).number, 6);
  assert.equal(run.cell(99, 2), undefined);
});

test("the text trace's line of each cycle", () => {
  assert.equal(run.line(0), "1 $ldc 5  S=(5)  E=nil  C=nil  D=nil  R=nil");
  assert.equal(run.line(2), "3 $ldc 5  S=(6)  E=nil  C=nil  D=nil  R=nil");
});

test("a cycle's number to its index, held to the window", () => {
  const cases = [
    [1, 0],
    [3, 2],
    [2.4, 1],
    [0, 0],
    [-5, 0],
    [1000, 2],
  ];
  for (const [n, k] of cases) assert.equal(run.indexOf(n), k, `cycle ${n}`);
  assert.equal(new Trace([]).indexOf(5), 0);
});

test("the place on the search tree that each cycle is in", () => {
  const cases = [
    [1, {}],
    [2, { node: 1, branch: 0 }],
    [3, { node: 1, branch: 0 }],
    [4, { node: 1, branch: 1 }],
    [7, { node: 1, branch: 1 }],
    [8, {}],
  ];
  for (const [n, place] of cases) assert.deepEqual(run.placeAt(n), place, `cycle ${n}`);
});

test("the tables of the events", () => {
  assert.equal(run.header.program, "queens");
  assert.equal(run.cycles.length, 3);
  assert.deepEqual([...run.choices.keys()], [0, 1]);
  assert.equal(run.backtracks.length, 2);
  assert.equal(run.end.status, "result");
  assert.equal(run.failure, undefined);
});

// The walk from a register: breadth first, car before cdr, each cell once,
// at most the header's walk of them.
function walkOf(cells, root, walk = 64) {
  const t = new Trace(
    parseLines(lines({ ...header, walk }, ...cells, cycle(1, [root, root, root, root, root])))
      .events,
  );
  return t.walk(root, 0);
}

test("the walk of a register", () => {
  const list = [
    pair(1, 0, 2, 3),
    number(2, 0, 1),
    pair(3, 0, 4, 5),
    number(4, 0, 2),
    symbol(5, 0, "nil"),
  ];
  const cases = [
    ["a list", list, 1, 64, [1, 2, 3, 4, 5]],
    ["a list cut by the walk", list, 1, 3, [1, 2, 3]],
    ["an atom", list, 2, 64, [2]],
    ["a shared car and cdr", [pair(1, 0, 2, 2), number(2, 0, 1)], 1, 64, [1, 2]],
    ["a cell that holds itself", [pair(1, 0, 1, 1)], 1, 64, [1]],
    ["a cell never given", [pair(1, 0, 2, 9), number(2, 0, 1)], 1, 64, [1, 2, 9]],
  ];
  for (const [name, cells, root, walk, order] of cases)
    assert.deepEqual(walkOf(cells, root, walk), order, name);
});

// Cycles with source places and a failure with the terminal's report.
const placed = new Trace(
  parseLines(
    lines(
      header,
      text(0, "$car"),
      text(1, "nil"),
      symbol(1, 0, "nil"),
      { type: "place", id: 0, file: "q.scm", line: 3, column: 7, proc: "walk" },
      { ...cycle(10, [1, 1, 1, 1, 1]), place: 0 },
      cycle(11, [1, 1, 1, 1, 1]),
      { type: "place", id: 1, file: "q.scm", line: 1, column: 21 },
      { ...cycle(12, [1, 1, 1, 1, 1]), place: 1 },
      {
        type: "failure",
        cycle: 12,
        message: "[car] arg not _pair! 0",
        report: "q.scm:1:21: in second: car of ()\n  called at q.scm:3:7 in walk (2 times)\n",
      },
      end,
    ),
  ).events,
);

test("each cycle's source place, and none where the cycle has none", () => {
  assert.equal(placed.placeOf(0).line, 3);
  assert.equal(placed.placeOf(0).proc, "walk");
  assert.equal(placed.placeOf(1), undefined);
  assert.equal(placed.placeOf(2).column, 21);
  assert.equal(placed.placeOf(3), undefined, "past the window");
});

test("the failure's lines as the terminal prints them", () => {
  assert.deepEqual(placed.failureLines(), [
    "[car] arg not _pair! 0",
    "q.scm:1:21: in second: car of ()",
    "  called at q.scm:3:7 in walk (2 times)",
  ]);
  const bare = new Trace([header, { type: "failure", cycle: 1, message: "[car] x" }]);
  assert.deepEqual(bare.failureLines(), ["[car] x"]);
  assert.deepEqual(run.failureLines(), []);
});

test("a jump outside the window is said, one inside is not", () => {
  const cases = [
    [11, undefined],
    [10, undefined],
    [12, undefined],
    [40, "the answer at cycle 40 is outside the cycles this page holds (10–12): shown cycle 12"],
    [3, "the answer at cycle 3 is outside the cycles this page holds (10–12): shown cycle 10"],
  ];
  for (const [n, note] of cases)
    assert.equal(placed.outsideWindow(n, "answer"), note, `cycle ${n}`);
  assert.equal(new Trace([]).outsideWindow(5, "answer"), undefined);
});
