// The run as the page holds it: the events of the structured trace
// (docs/trace-format.md) read into tables indexed by cycle.

export type CellValue =
  | { pair: [number, number] }
  | { symbol: string }
  | { number: number }
  | { sign: string };

export interface SourcePosition {
  line: number;
  column: number;
  end_line?: number;
  end_column?: number;
}

export interface CycleEvent {
  type: "cycle";
  cycle: number;
  op: string;
  code: number;
  operands: number[];
  regs: number[];
  texts: number[];
  source?: SourcePosition;
}

export interface ChoiceEvent {
  type: "choice";
  cycle: number;
  id: number;
  parent?: number;
  branch?: number;
}

export interface BacktrackEvent {
  type: "backtrack";
  cycle: number;
  choice?: number;
  failed: boolean;
  node?: number;
  branch?: number;
}

export interface AnswerEvent {
  type: "answer";
  cycle: number;
  text: string;
  node?: number;
  branch?: number;
}

export interface FailureEvent {
  type: "failure";
  cycle: number;
  message: string;
  node?: number;
  branch?: number;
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

export interface Header {
  type: "header";
  version: number;
  program: string;
  all: boolean;
  pool: number;
  walk: number;
  from: number;
  to?: number;
}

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
  header: Header = {
    type: "header",
    version: 0,
    program: "",
    all: false,
    pool: 0,
    walk: 64,
    from: 1,
  };
  source?: { name: string; text: string };
  texts: string[] = [];
  cycles: CycleEvent[] = [];
  choices = new Map<number, ChoiceEvent>();
  backtracks: BacktrackEvent[] = [];
  answers: AnswerEvent[] = [];
  collections: CollectionEvent[] = [];
  samples: SampleEvent[] = [];
  failure?: FailureEvent;
  end?: { status: string; cycles: number };
  // The place on the search tree that each cycle of the run starts in,
  // as a list of changes: from cycle `cycle` on, the run is at `place`.
  places: { cycle: number; place: Place }[] = [{ cycle: 0, place: {} }];
  private cells = new Map<number, Versions>();

  constructor(lines: unknown[]) {
    for (const line of lines) this.add(line as { type: string });
  }

  private add(e: { type: string }): void {
    switch (e.type) {
      case "header":
        this.header = e as Header;
        break;
      case "source":
        this.source = e as unknown as { name: string; text: string };
        break;
      case "text": {
        const t = e as unknown as { id: number; text: string };
        this.texts[t.id] = t.text;
        break;
      }
      case "cell": {
        const c = e as unknown as { id: number } & CellValue;
        let versions = this.cells.get(c.id);
        if (!versions) {
          versions = { since: [], values: [] };
          this.cells.set(c.id, versions);
        }
        versions.since.push(this.cycles.length);
        versions.values.push(c);
        break;
      }
      case "cycle":
        this.cycles.push(e as CycleEvent);
        break;
      case "choice": {
        const c = e as ChoiceEvent;
        this.choices.set(c.id, c);
        this.places.push({ cycle: c.cycle, place: { node: c.id, branch: 0 } });
        break;
      }
      case "backtrack": {
        const b = e as BacktrackEvent;
        this.backtracks.push(b);
        this.places.push({
          cycle: b.cycle + 1,
          place: b.choice === undefined ? {} : { node: b.choice, branch: 1 },
        });
        break;
      }
      case "answer":
        this.answers.push(e as AnswerEvent);
        break;
      case "failure":
        this.failure = e as FailureEvent;
        break;
      case "collection":
        this.collections.push(e as CollectionEvent);
        break;
      case "cells":
        this.samples.push(e as SampleEvent);
        break;
      case "end":
        this.end = e as unknown as { status: string; cycles: number };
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
    let lo = 0;
    let hi = this.places.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.places[mid].cycle <= n) lo = mid;
      else hi = mid - 1;
    }
    return this.places[lo].place;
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

// Reads the JSON Lines of the page's data block.
export function parseLines(text: string): unknown[] {
  const body = text.trim();
  if (body === "") return [];
  return JSON.parse("[" + body.split("\n").join(",") + "]") as unknown[];
}
