// The run as the page holds it: the events of the structured trace
// (docs/trace-format.md) read into tables indexed by cycle.

export type CellValue =
  { pair: [number, number] } | { symbol: string } | { number: number } | { sign: string };

// S, E, C, D, R in this order.
export type Five<T> = [T, T, T, T, T];

// Which branch of a choice point: 0 the first, 1 the one taken on backtracking.
export type Branch = 0 | 1;

export interface HeaderEvent {
  type: "header";
  format: "secdr-trace";
  version: 2;
  program: string;
  all: boolean;
  pool: number;
  walk: number;
  from: number;
  to?: number;
}

export interface SourceEvent {
  type: "source";
  name: string;
  text: string;
}

// A place in the source (lines and columns from 1): what a cycle's
// instruction was compiled from, or where it stands in a code's own text.
export interface PlaceEvent {
  type: "place";
  id: number;
  file: string;
  line: number;
  column: number;
  proc?: string;
}

export interface TextEvent {
  type: "text";
  id: number;
  text: string;
}

// A cell line: the id and version, and one of the four kinds of contents.
export interface CellHead {
  type: "cell";
  id: number;
  v: number;
}
export type CellEvent = CellHead & CellValue;

export interface CycleEvent {
  type: "cycle";
  cycle: number;
  op: string;
  code: number;
  operands: number[];
  regs: Five<number>;
  texts: Five<number>;
  place?: number;
}

export interface ChoiceEvent {
  type: "choice";
  cycle: number;
  id: number;
  parent?: number;
  branch?: Branch;
}

export interface BacktrackEvent {
  type: "backtrack";
  cycle: number;
  choice?: number;
  failed: boolean;
  node?: number;
  branch?: Branch;
  regs?: Five<number>;
  texts?: Five<number>;
}

export interface AnswerEvent {
  type: "answer";
  cycle: number;
  text: string;
  node?: number;
  branch?: Branch;
}

export interface FailureEvent {
  type: "failure";
  cycle: number;
  message: string;
  report?: string;
  node?: number;
  branch?: Branch;
}

export interface CollectionEvent {
  type: "collection";
  cycle: number;
  n: number;
  marked: number;
  collected: number;
  freed: number[];
}

export interface SampleEvent {
  type: "cells";
  cycle: number;
  used: number;
  kept: number;
}

export type EndStatus =
  | "result"
  | "no_answer"
  | "breakpoint"
  | "cycle_limit"
  | "failure"
  | "out_of_cells"
  | "interrupted";

export interface EndEvent {
  type: "end";
  status: EndStatus;
  cycles: number;
}

// One line of the trace.
export type TraceEvent =
  | HeaderEvent
  | SourceEvent
  | PlaceEvent
  | TextEvent
  | CellEvent
  | CycleEvent
  | ChoiceEvent
  | BacktrackEvent
  | AnswerEvent
  | FailureEvent
  | CollectionEvent
  | SampleEvent
  | EndEvent;

export const REGISTERS = ["S", "E", "C", "D", "R"] as const;

// A cell's versions, each with the index of the first cycle it holds for.
interface Versions {
  since: number[];
  values: CellValue[];
}

// A place on the search tree: a choice point's branch, or the root.
export interface Place {
  node?: number;
  branch?: number;
}

export class Trace {
  header: HeaderEvent = {
    type: "header",
    format: "secdr-trace",
    version: 2,
    program: "",
    all: false,
    pool: 0,
    walk: 64,
    from: 1,
  };
  source?: SourceEvent;
  // The source places, by id.
  sourcePlaces: PlaceEvent[] = [];
  texts: string[] = [];
  cycles: CycleEvent[] = [];
  choices = new Map<number, ChoiceEvent>();
  backtracks: BacktrackEvent[] = [];
  answers: AnswerEvent[] = [];
  collections: CollectionEvent[] = [];
  samples: SampleEvent[] = [];
  failure?: FailureEvent;
  end?: EndEvent;
  // The place on the search tree that each cycle of the run starts in,
  // as a list of changes: from cycle `cycle` on, the run is at `place`.
  places: { cycle: number; place: Place }[] = [{ cycle: 0, place: {} }];
  private cells = new Map<number, Versions>();

  constructor(events: TraceEvent[]) {
    for (const e of events) this.add(e);
  }

  private add(e: TraceEvent): void {
    switch (e.type) {
      case "header":
        this.header = e;
        break;
      case "source":
        this.source = e;
        break;
      case "place":
        this.sourcePlaces[e.id] = e;
        break;
      case "text":
        this.texts[e.id] = e.text;
        break;
      case "cell": {
        let versions = this.cells.get(e.id);
        if (!versions) {
          versions = { since: [], values: [] };
          this.cells.set(e.id, versions);
        }
        versions.since.push(this.cycles.length);
        versions.values.push(e);
        break;
      }
      case "cycle":
        this.cycles.push(e);
        break;
      case "choice":
        this.choices.set(e.id, e);
        this.places.push({ cycle: e.cycle, place: { node: e.id, branch: 0 } });
        break;
      case "backtrack":
        this.backtracks.push(e);
        this.places.push({
          cycle: e.cycle + 1,
          place: e.choice === undefined ? {} : { node: e.choice, branch: 1 },
        });
        break;
      case "answer":
        this.answers.push(e);
        break;
      case "failure":
        this.failure = e;
        break;
      case "collection":
        this.collections.push(e);
        break;
      case "cells":
        this.samples.push(e);
        break;
      case "end":
        this.end = e;
        break;
    }
  }

  // The contents of cell `id` as cycle index `k` sees them.
  cell(id: number, k: number): CellValue | undefined {
    const v = this.cells.get(id);
    if (!v) return undefined;
    let lo = 0;
    let hi = v.since.length - 1;
    let found = -1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (v.since[mid] <= k) {
        found = mid;
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
    }
    return found < 0 ? undefined : v.values[found];
  }

  // The index of cycle number `n` in the window, or of the nearest one.
  indexOf(n: number): number {
    const first = this.cycles.length > 0 ? this.cycles[0].cycle : 1;
    const k = Math.round(n) - first;
    return Math.max(0, Math.min(this.cycles.length - 1, k));
  }

  // The place that cycle number `n` is in.
  placeAt(n: number): Place {
    return this.places[lastFrom(this.places, n)].place;
  }

  // The source place of cycle index `k`'s instruction, if known.
  placeOf(k: number): PlaceEvent | undefined {
    const id = this.cycles[k]?.place;
    return id === undefined ? undefined : this.sourcePlaces[id];
  }

  // The lines the terminal prints for the run's failure: the machine's
  // line, then the place, what failed in the source's words and the calls.
  failureLines(): string[] {
    if (!this.failure) return [];
    const report = this.failure.report ?? "";
    return [this.failure.message, ...report.split("\n").filter((l) => l !== "")];
  }

  // What the page says of a jump to cycle number `n` of `what` that lies
  // outside the window, or undefined when it lies inside.
  outsideWindow(n: number, what: string): string | undefined {
    if (this.cycles.length === 0) return undefined;
    const first = this.cycles[0].cycle;
    const last = this.cycles[this.cycles.length - 1].cycle;
    if (n >= first && n <= last) return undefined;
    const edge = n < first ? first : last;
    return `the ${what} at cycle ${n} is outside the cycles this page holds (${first}–${last}): shown cycle ${edge}`;
  }

  // The trace line that the text trace writes for cycle index `k`.
  line(k: number): string {
    const c = this.cycles[k];
    const regs = REGISTERS.map((r, i) => `${r}=${this.texts[c.texts[i]]}`);
    return `${c.cycle} ${this.texts[c.code]}  ${regs.join("  ")}`;
  }

  // The cells drawn from a register: breadth first, car before cdr, each
  // once, at most header.walk of them, as the writer walked them.
  walk(root: number, k: number): number[] {
    const order: number[] = [];
    const seen = new Set<number>();
    const queue = [root];
    for (let q = 0; q < queue.length && order.length < this.header.walk; ++q) {
      const id = queue[q];
      if (seen.has(id)) continue;
      seen.add(id);
      order.push(id);
      const v = this.cell(id, k);
      if (v && "pair" in v) queue.push(v.pair[0], v.pair[1]);
    }
    return order;
  }
}

// What a field of an event holds, as far as the reader checks it.
type FieldKind = "number" | "string" | "boolean" | "array" | "object";
type KindOf<T> = T extends number
  ? "number"
  : T extends string
    ? "string"
    : T extends boolean
      ? "boolean"
      : T extends unknown[]
        ? "array"
        : "object";
type RequiredKeys<T> = { [K in keyof T]-?: undefined extends T[K] ? never : K }[keyof T];
type Checked<E> = E extends CellEvent ? CellHead : E;
// The fields each type of event must have, with their kinds: the required
// fields of the event's interface above, which the compiler holds this
// table to (a field added, dropped or made optional there fails to build).
type Required = {
  [T in TraceEvent["type"]]: {
    [F in Exclude<RequiredKeys<Checked<Extract<TraceEvent, { type: T }>>>, "type">]: KindOf<
      Checked<Extract<TraceEvent, { type: T }>>[F]
    >;
  };
};
const REQUIRED: Required = {
  header: {
    format: "string",
    version: "number",
    program: "string",
    all: "boolean",
    pool: "number",
    walk: "number",
    from: "number",
  },
  source: { name: "string", text: "string" },
  place: { id: "number", file: "string", line: "number", column: "number" },
  text: { id: "number", text: "string" },
  cell: { id: "number", v: "number" },
  cycle: {
    cycle: "number",
    op: "string",
    code: "number",
    operands: "array",
    regs: "array",
    texts: "array",
  },
  choice: { cycle: "number", id: "number" },
  backtrack: { cycle: "number", failed: "boolean" },
  answer: { cycle: "number", text: "string" },
  failure: { cycle: "number", message: "string" },
  collection: {
    cycle: "number",
    n: "number",
    marked: "number",
    collected: "number",
    freed: "array",
  },
  cells: { cycle: "number", used: "number", kept: "number" },
  end: { status: "string", cycles: "number" },
};
const FIELDS = new Map<string, [string, FieldKind][]>(
  Object.entries(REQUIRED).map(([type, fields]) => [type, Object.entries(fields)]),
);

// Of a list of changes by cycle, sorted, whose first is at or before any
// cycle asked: the index of the last one made at or before cycle number
// `n`.
export function lastFrom(changes: { cycle: number }[], n: number): number {
  let lo = 0;
  let hi = changes.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (changes[mid].cycle <= n) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

function kindOf(v: unknown): string {
  if (Array.isArray(v)) return "array";
  if (v === null) return "null";
  return typeof v;
}

// The kinds of contents a cell line has: exactly one for a well-formed one.
function contentsOf(e: Record<string, unknown>): number {
  const pair = e.pair;
  return (
    Number(
      Array.isArray(pair) &&
        pair.length === 2 &&
        typeof pair[0] === "number" &&
        typeof pair[1] === "number",
    ) +
    Number(typeof e.symbol === "string") +
    Number(typeof e.number === "number") +
    Number(typeof e.sign === "string")
  );
}

// One line read as an event, or why it is not one.
function readEvent(line: string): TraceEvent | string {
  let e: unknown;
  try {
    e = JSON.parse(line);
  } catch {
    return "not JSON";
  }
  if (kindOf(e) !== "object") return "not a JSON object";
  const fields = e as Record<string, unknown>;
  if (typeof fields.type !== "string") return "no type";
  const required = FIELDS.get(fields.type);
  if (!required) return `an unknown type: ${fields.type}`;
  for (const [name, kind] of required) {
    const got = kindOf(fields[name]);
    if (got === "undefined") return `a ${fields.type} without ${name}`;
    if (got !== kind) return `a ${fields.type} whose ${name} is no ${kind}`;
  }
  if (fields.type === "cell" && contentsOf(fields) !== 1)
    return "a cell without exactly one of pair, symbol, number, sign";
  return e as TraceEvent;
}

// A line of the data that the reader left out, numbered from 1.
export interface Skipped {
  line: number;
  why: string;
}

// Reads the JSON Lines of the page's data block. A line that is not an
// event of a known type with the fields of its type (a line cut short, a
// line of a later version of the format) is left out and said in
// `skipped`, so that the rest of the run can still be shown.
export function parseLines(text: string): { events: TraceEvent[]; skipped: Skipped[] } {
  const events: TraceEvent[] = [];
  const skipped: Skipped[] = [];
  text.split("\n").forEach((line, k) => {
    if (line.trim() === "") return;
    const e = readEvent(line);
    if (typeof e === "string") skipped.push({ line: k + 1, why: e });
    else events.push(e);
  });
  return { events, skipped };
}
