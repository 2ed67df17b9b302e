// The source pane's reading of a place (src/source.ts): the offset of a
// line and column, and the extent of the expression that starts there, the
// part of the source that the page lights.
//   node --test tests/source_test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import { loadModule } from "./load_ts.mjs";

const { offsetOf, expressionEnd, placeText } = await loadModule("src/source.ts");

const program = [
  "(define (second xs) (car (cdr xs)))",
  "(define (f s)",
  '  (g "a ) string" ; a ) comment',
  "     'x '(1 (2)) [3 4])) ; after",
  "($ldc 5 $car",
  " $stop)",
].join("\n");

// line, column, the expression lit there
const cases = [
  [1, 1, "(define (second xs) (car (cdr xs)))"],
  [1, 21, "(car (cdr xs))"],
  [1, 26, "(cdr xs)"],
  [1, 31, "xs"],
  [2, 1, null], // the definition runs to the end of line 4
  [3, 3, null],
  [3, 6, '"a ) string"'],
  [4, 6, "'x"],
  [4, 9, "'(1 (2))"],
  [4, 18, "[3 4]"],
  [5, 2, "$ldc"],
  [5, 9, "$car"],
  [6, 2, "$stop"],
];

test("the expression that starts at each place", () => {
  for (const [line, column, want] of cases) {
    const at = offsetOf(program, line, column);
    assert.ok(at >= 0, `${line}:${column}`);
    const lit = program.slice(at, expressionEnd(program, at));
    if (want !== null) assert.equal(lit, want, `${line}:${column}`);
    else assert.ok(lit.startsWith("(") && lit.endsWith(")"), `${line}:${column}: ${lit}`);
  }
  const definition = program.slice(
    offsetOf(program, 2, 1),
    expressionEnd(program, offsetOf(program, 2, 1)),
  );
  assert.equal(
    definition.split("\n").length,
    3,
    "a list that spans lines, past the string and comment",
  );
  const call = program.slice(
    offsetOf(program, 3, 3),
    expressionEnd(program, offsetOf(program, 3, 3)),
  );
  assert.ok(call.endsWith("[3 4])"), call);
});

test("places the text does not have", () => {
  for (const [line, column] of [
    [0, 1],
    [7, 1],
    [1, 0],
    [1, 36],
    [100, 3],
  ])
    assert.equal(offsetOf(program, line, column), -1, `${line}:${column}`);
});

test("an expression cut short ends with the text", () => {
  const text = '(a (b "c';
  assert.equal(expressionEnd(text, 0), text.length);
  assert.equal(expressionEnd(text, 3), text.length);
  assert.equal(expressionEnd("'", 0), 1);
});

test("a place as the terminal names it", () => {
  assert.equal(placeText({ type: "place", id: 0, file: "a.scm", line: 3, column: 7 }), "a.scm:3:7");
  assert.equal(placeText(undefined), "");
});
