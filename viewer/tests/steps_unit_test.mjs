// What a step changed and R's choice points, on small traces written
// here: the parts of two texts that differ, the cells an instruction made
// and wrote as the table names them, and the choice ids on R at each cycle.
//   node --test tests/steps_unit_test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import { loadModule } from "./load_ts.mjs";

const { Trace } = await loadModule("src/trace.ts");
const { changesAt, differing, readTransitions, atPath } = await loadModule("src/steps.ts");
const { ChoiceStacks } = await loadModule("src/choice_points.ts");

const header = {
  type: "header",
  format: "secdr-trace",
  version: 1,
  program: "p",
  all: false,
  pool: 100,
  walk: 64,
  from: 1,
};
const pair = (id, v, car, cdr) => ({ type: "cell", id, v, pair: [car, cdr] });
const symbol = (id, v, s) => ({ type: "cell", id, v, symbol: s });
const number = (id, v, n) => ({ type: "cell", id, v, number: n });
const cycle = (n, op, regs, texts = [0, 0, 0, 0, 0]) => ({
  type: "cycle",
  cycle: n,
  op,
  code: 0,
  operands: [],
  regs,
  texts,
});
const table = readTransitions(
  JSON.stringify([
    { sign: "$ldc", does: "loads", makes: "S", writes: "" },
    { sign: "$cons", does: "pairs", makes: "S S.car", writes: "" },
    { sign: "$ap", does: "calls", makes: "E D D.cdr", writes: "" },
    { sign: "$rplaca", does: "sets", makes: "S", writes: "S.car" },
    { sign: "$stop", does: "stops", makes: "", writes: "" },
  ]),
);

test("the table is read from its data block; a block that is not one gives none", () => {
  assert.equal(table.size, 5);
  assert.equal(table.get("$cons").makes, "S S.car");
  for (const bad of ["", "not json", "{}", '[{"sign":"$ldc"}]', "[1]", null])
    assert.equal(readTransitions(bad).size, 0, String(bad));
});

const differingCases = [
  ["(1 2)", "(1 3)", 3, 1],
  ["", "(1)", 0, 0],
  ["(1 2)", "(1 2)", 5, 0],
  ["(a b)", "(a x b)", 3, 2],
  ["(1 2 3)", "(2 3)", 1, 4],
  ["nil", "(5)", 0, 0],
];
for (const [before, now, head, tail] of differingCases)
  test(`the differing part of ${before} and ${now}`, () => {
    const d = differing(before, now);
    assert.deepEqual(d, { head, tail });
    // The parts that agree are the same in both texts and do not overlap.
    assert.ok(head + tail <= Math.min(before.length, now.length));
    assert.equal(before.slice(0, head), now.slice(0, head));
    assert.equal(before.slice(before.length - tail), now.slice(now.length - tail));
  });

// nil (0), the numbers 5 (1) and 7 (2); S is nil, then $ldc 5 pushes
// (5) = pair 3, $cons pairs it with 7 from below; $rplaca sets a car.
const nil = symbol(0, 0, "nil");
test("the cells an instruction made, as the table names them", () => {
  const t = new Trace([
    header,
    nil,
    number(1, 0, 5),
    number(2, 0, 7),
    pair(4, 0, 2, 0), // S = (7)
    cycle(1, "$ldc", [4, 0, 0, 0, 0]),
    pair(3, 0, 1, 4), // S = (5 7)
    cycle(2, "$cons", [3, 0, 0, 0, 0]),
    pair(5, 0, 6, 0), // S = ((5 . 7))
    pair(6, 0, 1, 2),
    cycle(3, "$rplaca", [5, 0, 0, 0, 0], [1, 0, 0, 0, 0]),
    pair(6, 1, 0, 2), // the car of (5 . 7) set to nil
    pair(7, 0, 6, 0),
    cycle(4, "$stop", [7, 0, 0, 0, 0], [2, 0, 0, 0, 0]),
  ]);
  assert.deepEqual([...changesAt(t, table, 1).made], [3]);
  assert.deepEqual(changesAt(t, table, 1).registers, [true, false, false, false, false]);
  assert.deepEqual([...changesAt(t, table, 2).made].sort(), [5, 6]);
  const c = changesAt(t, table, 3);
  assert.deepEqual([...c.made], [7]);
  assert.deepEqual([...c.written], [6]);
  assert.equal(atPath(t, [5, 0, 0, 0, 0], 2, "S.car.cdr"), 2);
  assert.equal(atPath(t, [5, 0, 0, 0, 0], 2, "S.car.cdr.car"), undefined);
  assert.equal(atPath(t, [5, 0, 0, 0, 0], 2, "X"), undefined);
  // Nothing is marked at the first cycle of the window.
  assert.equal(changesAt(t, table, 0).from, -1);
});

test("a cell the table names that the machine had before is not made", () => {
  // $ap on the roomy machine in a tail call: D is the D that was.
  const t = new Trace([
    header,
    nil,
    pair(1, 0, 0, 0),
    pair(2, 0, 0, 0),
    cycle(1, "$ap", [0, 0, 0, 1, 0]),
    pair(3, 0, 0, 0),
    cycle(2, "$stop", [0, 3, 0, 1, 0]),
  ]);
  const c = changesAt(t, table, 1);
  assert.deepEqual([...c.made], [3]);
  assert.deepEqual(c.registers, [false, true, false, false, false]);
});

test("the choice ids on R at each cycle", () => {
  const t = new Trace([
    header,
    { type: "choice", cycle: 2, id: 0 },
    { type: "choice", cycle: 5, id: 1, parent: 0, branch: 0 },
    { type: "backtrack", cycle: 8, choice: 1, failed: true, node: 1, branch: 0 },
    { type: "choice", cycle: 10, id: 2, parent: 1, branch: 1 },
    { type: "backtrack", cycle: 12, choice: 2, failed: true, node: 2, branch: 0 },
    { type: "backtrack", cycle: 15, choice: 0, failed: true, node: 2, branch: 1 },
  ]);
  const stacks = new ChoiceStacks(t);
  const ids = (n) => {
    const out = [];
    for (let s = stacks.at(n); s; s = s.below) out.push(s.id);
    return out;
  };
  const cases = [
    [1, []],
    [2, []],
    [3, [0]],
    [6, [1, 0]],
    [8, [1, 0]],
    [9, [0]],
    [11, [2, 0]],
    [13, [0]],
    [15, [0]],
    [16, []],
  ];
  for (const [n, want] of cases) assert.deepEqual(ids(n), want, `cycle ${n}`);
  assert.equal(stacks.at(6).depth, 2);
});
