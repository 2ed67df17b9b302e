// R as the stack of saved states it is, each saved state by the identity
// of the choice point ("$sor") that saved it: the ids come from the
// search's events (a "choice" pushes one on R, a "backtrack" takes the
// newest off), so a state keeps its id from its "$sor" until the "$non"
// that restores it. Each state's fields (S E C D, C being the other
// alternative) are read from R's cells as far as the trace walked them.
import { Trace, lastFrom } from "./trace";
import { Pane, atomText, el, sidePane } from "./layout";

// A stack of choice ids, newest first, shared with the stacks below it.
export interface ChoiceStack {
  id: number;
  depth: number;
  below?: ChoiceStack;
}

// The stack on R at every cycle of the run, as a list of changes: from
// cycle `cycle` on, R holds `stack`.
export class ChoiceStacks {
  private changes: { cycle: number; stack?: ChoiceStack }[] = [{ cycle: 0 }];

  constructor(t: Trace) {
    const events: { cycle: number; push?: number }[] = [];
    // The state each event makes holds from the cycle after it.
    for (const c of t.choices.values()) events.push({ cycle: c.cycle + 1, push: c.id });
    for (const b of t.backtracks) events.push({ cycle: b.cycle + 1 });
    events.sort((a, b) => a.cycle - b.cycle);
    let top: ChoiceStack | undefined;
    for (const e of events) {
      if (e.push !== undefined) top = { id: e.push, depth: (top?.depth ?? 0) + 1, below: top };
      else top = top?.below;
      this.changes.push({ cycle: e.cycle, stack: top });
    }
  }

  // R's choice points at cycle number `n`, newest first.
  at(n: number): ChoiceStack | undefined {
    return this.changes[lastFrom(this.changes, n)].stack;
  }
}

// A short text of a cell from the table; cells that the walk did not
// reach are written "…".
function shortText(t: Trace, id: number, k: number, seen: Set<number>, depth: number): string {
  if (!seen.has(id)) return "…";
  const v = t.cell(id, k);
  if (!v || !("pair" in v)) return atomText(v);
  if (depth >= 3) return "(...)";
  const parts: string[] = [];
  let p: number = id;
  for (let n = 0; ; ++n) {
    const pv = t.cell(p, k);
    if (!pv || !("pair" in pv)) break;
    if (n === 6) {
      parts.push("...");
      break;
    }
    parts.push(shortText(t, pv.pair[0], k, seen, depth + 1));
    const next = pv.pair[1];
    const nv = t.cell(next, k);
    if (!seen.has(next)) {
      parts.push(". …");
      break;
    }
    if (nv && !("pair" in nv)) {
      if (!("symbol" in nv && nv.symbol === "nil")) parts.push(". " + atomText(nv));
      break;
    }
    p = next;
  }
  return "(" + parts.join(" ") + ")";
}

// The most saved states listed one by one; past them the list says how
// many more R holds.
export const LISTED = 40;

// The pane of R: every saved state, newest first, each with the choice
// point it belongs to; the newest is the one the next "$non" restores.
export class SavedStates implements Pane {
  readonly element = sidePane("saved", "R: saved states", "R: saved states");
  private list = el("ol", { class: "stack" });

  // `point` shows a choice point's node on the search tree.
  constructor(
    private t: Trace,
    private stacks: ChoiceStacks,
    private point: (choice: number) => void,
  ) {
    this.element.append(
      el("p", { class: "legend" }, "newest first; each state's C is its other alternative"),
      this.list,
    );
  }

  show(k: number): void {
    const t = this.t;
    const c = t.cycles[k];
    let stack = this.stacks.at(c.cycle);
    const root = c.regs[4];
    const seen = new Set(t.walk(root, k));
    this.list.replaceChildren();
    if (!stack) {
      this.list.append(el("li", { class: "empty" }, "no saved state: a $non now ends the run"));
      return;
    }
    const total = stack.depth;
    let p: number | undefined = root;
    for (let n = 0; stack && n < LISTED; ++n, stack = stack.below) {
      const id = stack.id;
      const choice = t.choices.get(id);
      const item = el("li", { "data-choice": String(id) });
      if (n === 0) item.setAttribute("data-next-restore", "");
      const head = el(
        "button",
        { type: "button", class: "frame", title: "show its node on the search tree" },
        `choice point ${id}` + (choice ? `, saved by $sor at cycle ${choice.cycle}` : ""),
      );
      head.addEventListener("click", () => this.point(id));
      item.append(head);
      if (n === 0) item.append(el("span", { class: "restore" }, " ← the next $non restores it"));
      // The state's four fields, from R's cells as far as they were walked.
      const fields = el("dl");
      for (const name of ["S", "E", "C", "D"]) {
        const v: ReturnType<Trace["cell"]> =
          p !== undefined && seen.has(p) ? t.cell(p, k) : undefined;
        if (!v || !("pair" in v)) {
          p = undefined;
          fields.append(el("dt", {}, name), el("dd", { class: "more" }, "… past the walk"));
          continue;
        }
        fields.append(el("dt", {}, name), el("dd", {}, shortText(t, v.pair[0], k, seen, 0)));
        p = v.pair[1];
      }
      item.append(fields);
      this.list.append(item);
    }
    if (stack)
      this.list.append(
        el(
          "li",
          { class: "more", "data-more": String(stack.depth) },
          `… and ${stack.depth} more saved state(s), ${total} in all`,
        ),
      );
  }
}
