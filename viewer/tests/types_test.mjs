// The trace's types in src/trace.ts against docs/trace-format.schema.json,
// so that neither drifts from the other: the TypeScript compiler reads the
// union TraceEvent, a sample line is made from each of its members (every
// field, and only the required ones), and ajv holds the samples to the
// schema. The schema must take every sample and each value a field's type
// allows, must refuse a sample without a field the type requires, and must
// name no field the type lacks; the two must know the same types of line.
// The viewer's sources must also type-check, which holds the reader's
// table of required fields to the same types.
//   node --test tests/types_test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { need } from "./need.mjs";

const ts = (await need("typescript")).default;
const Ajv2020 = (await need("ajv/dist/2020.js")).default;

const viewer = join(dirname(fileURLToPath(import.meta.url)), "..");
const schema = JSON.parse(readFileSync(join(viewer, "../docs/trace-format.schema.json"), "utf8"));
const validate = new Ajv2020({ allErrors: true, strict: true, strictRequired: false }).compile(
  schema,
);

const config = ts.readConfigFile(join(viewer, "tsconfig.json"), ts.sys.readFile);
const parsed = ts.parseJsonConfigFileContent(config.config, ts.sys, viewer);
const program = ts.createProgram(parsed.fileNames, parsed.options);
const checker = program.getTypeChecker();

test("the viewer's sources type-check", () => {
  const problems = ts
    .getPreEmitDiagnostics(program)
    .map((d) => ts.flattenDiagnosticMessageText(d.messageText, "\n"));
  assert.deepEqual(problems, []);
});

const traceFile = program.getSourceFile(join(viewer, "src/trace.ts"));
const exported = checker.getExportsOfModule(checker.getSymbolAtLocation(traceFile));
const eventSymbol = exported.find((s) => s.name === "TraceEvent");
const members = checker.getDeclaredTypeOfSymbol(eventSymbol).types;

// The values a type allows, as sample values: each literal of a union of
// literals, one of anything else. A string is "$car", which is also a
// sign and an instruction as the schema's patterns want them.
function values(type) {
  if (type.isUnion()) return type.types.flatMap(values);
  if (type.isStringLiteral() || type.isNumberLiteral()) return [type.value];
  if (type.flags & ts.TypeFlags.BooleanLiteral) return [checker.typeToString(type) === "true"];
  if (type.flags & ts.TypeFlags.Number) return [1];
  if (type.flags & ts.TypeFlags.String) return ["$car"];
  if (checker.isTupleType(type)) return [checker.getTypeArguments(type).map((t) => values(t)[0])];
  if (checker.isArrayType(type)) return [[values(checker.getTypeArguments(type)[0])[0]]];
  if (type.flags & ts.TypeFlags.Object) return [sample(fields(type), true)];
  throw new Error(`no sample value for ${checker.typeToString(type)}`);
}

// A type's fields: name, whether required, the values it allows.
function fields(type) {
  return checker.getPropertiesOfType(type).map((p) => ({
    name: p.name,
    required: (p.flags & ts.SymbolFlags.Optional) === 0,
    values: values(checker.getNonNullableType(checker.getTypeOfSymbol(p))),
  }));
}

function sample(fs, every) {
  return Object.fromEntries(
    fs.filter((f) => every || f.required).map((f) => [f.name, f.values[0]]),
  );
}

const why = () => JSON.stringify(validate.errors?.slice(0, 3));

// Each member of the union with its fields, by the type of line it is.
const byType = new Map();
for (const member of members) {
  const fs = fields(member);
  const type = fs.find((f) => f.name === "type")?.values;
  assert.ok(type?.length === 1, `${checker.typeToString(member)} has one "type"`);
  if (!byType.has(type[0])) byType.set(type[0], []);
  byType.get(type[0]).push({ text: checker.typeToString(member), fields: fs });
}
const defs = new Map(
  schema.oneOf.map(({ $ref }) => {
    const def = schema.$defs[$ref.split("/").pop()];
    return [def.properties.type.const, def];
  }),
);

test("the types and the schema know the same types of line", () => {
  assert.deepEqual([...byType.keys()].sort(), [...defs.keys()].sort());
});

for (const [type, variants] of byType) {
  test(`a ${type} line: its type against the schema`, () => {
    const def = defs.get(type);
    const named = new Set(variants.flatMap((v) => v.fields.map((f) => f.name)));
    assert.deepEqual([...named].sort(), Object.keys(def.properties).sort(), "the fields");
    for (const { text, fields: fs } of variants) {
      const full = sample(fs, true);
      assert.ok(validate(full), `${text}, every field: ${why()}`);
      const least = sample(fs, false);
      assert.ok(validate(least), `${text}, the required fields: ${why()}`);
      for (const f of fs) {
        if (f.required && f.name !== "type") {
          const { [f.name]: _, ...without } = least;
          assert.ok(!validate(without), `${text}: the schema takes it without ${f.name}`);
        }
        for (const value of f.values)
          assert.ok(
            validate({ ...full, [f.name]: value }),
            `${text}: ${f.name} = ${JSON.stringify(value)}: ${why()}`,
          );
      }
    }
  });
}
