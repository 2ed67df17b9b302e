// What a step did: the instructions' transitions (the table the page
// holds, written from the machine's own table of them), and what changed
// between the cycle shown and the one before it: the registers whose cells
// or texts differ, the cells the last instruction made and the cell it
// wrote in place.
import { Trace, Five, REGISTERS } from "./trace";

// One instruction's row of the table: what it does, the cells it makes as
// paths into the state after it ("S", "D.cdr.car"; alternatives apart by
// " | "), the cell whose car it sets as a path into the state before it.
export interface Transition {
  sign: string;
  does: string;
  makes: string;
  writes: string;
}

// The table by sign, from the page's data block; empty when the page has
// none or it is not the table.
export function readTransitions(text: string | null | undefined): Map<string, Transition> {
  const table = new Map<string, Transition>();
  if (!text) return table;
  let rows: unknown;
  try {
    rows = JSON.parse(text);
  } catch {
    return table;
  }
  if (!Array.isArray(rows)) return table;
  for (const row of rows) {
    const r = row as Record<string, unknown>;
    if (
      typeof r === "object" &&
      r !== null &&
      typeof r.sign === "string" &&
      typeof r.does === "string" &&
      typeof r.makes === "string" &&
      typeof r.writes === "string"
    )
      table.set(r.sign, r as unknown as Transition);
  }
  return table;
}

// The cell at `path` from the registers `regs` as cycle index `k` sees
// them, or undefined where a step meets no pair the trace holds.
export function atPath(t: Trace, regs: Five<number>, k: number, path: string): number | undefined {
  const steps = path.split(".");
  const r = REGISTERS.indexOf(steps[0] as (typeof REGISTERS)[number]);
  if (r < 0) return undefined;
  let id = regs[r];
  for (const step of steps.slice(1)) {
    const v = t.cell(id, k);
    if (!v || !("pair" in v)) return undefined;
    if (step === "car") id = v.pair[0];
    else if (step === "cdr") id = v.pair[1];
    else return undefined;
  }
  return id;
}

export interface Changes {
  // Index of the cycle whose instruction made the changes; -1 at the first.
  from: number;
  registers: boolean[]; // S, E, C, D, R: root cell or text differs
  made: Set<number>;
  written: Set<number>;
}

export const NO_CHANGES: Changes = {
  from: -1,
  registers: [false, false, false, false, false],
  made: new Set(),
  written: new Set(),
};

// What the instruction of cycle index k - 1 changed, as cycle index k
// shows it. A cell counts as made when the table names it and the trace
// gives it a version that begins at k (a cell the machine had before keeps
// its version, as the roomy machine's tail call keeps D).
export function changesAt(t: Trace, table: Map<string, Transition>, k: number): Changes {
  if (k <= 0 || k >= t.cycles.length) return NO_CHANGES;
  const before = t.cycles[k - 1];
  const now = t.cycles[k];
  const registers = REGISTERS.map(
    (_, i) => before.regs[i] !== now.regs[i] || before.texts[i] !== now.texts[i],
  );
  const made = new Set<number>();
  const written = new Set<number>();
  const row = table.get(before.op);
  if (row) {
    for (const path of row.makes.split(" ")) {
      if (path === "" || path === "|") continue;
      const id = atPath(t, now.regs, k, path);
      if (id !== undefined && t.cell(id, k) !== undefined && t.cell(id, k) !== t.cell(id, k - 1))
        made.add(id);
    }
    if (row.writes !== "") {
      const id = atPath(t, before.regs, k - 1, row.writes);
      if (id !== undefined) written.add(id);
    }
  }
  return { from: k - 1, registers, made, written };
}

// The parts of `before` and `now` that differ: the length of their common
// beginning and of their common end.
export function differing(before: string, now: string): { head: number; tail: number } {
  let head = 0;
  const n = Math.min(before.length, now.length);
  while (head < n && before[head] === now[head]) ++head;
  let tail = 0;
  while (tail < n - head && before[before.length - 1 - tail] === now[now.length - 1 - tail]) ++tail;
  return { head, tail };
}
