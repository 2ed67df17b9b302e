// The viewer: reads the run embedded in the page and shows one cycle at a
// time in its panes: the registers as text and as drawings of their cells,
// with what the last step changed marked (registers.ts, steps.ts), R's
// saved states (choice_points.ts), the search tree (tree.ts), the pool over
// the run (plot.ts) and the source (source.ts); the steps through the run
// and their keys are in controls.ts. The controls stay at the top of the
// window; each column of panes scrolls by itself.
import { Trace, Skipped, parseLines } from "./trace";
import { Pane, el } from "./layout";
import { Controls } from "./controls";
import { RegisterDrawings, RegisterTexts } from "./registers";
import { SearchTree } from "./tree";
import { CellPlot } from "./plot";
import { SourcePane } from "./source";
import { ChoiceStacks, SavedStates } from "./choice_points";
import { Changes, Transition, changesAt, readTransitions } from "./steps";

// The run's name and what the trace says of it as a whole.
function header(t: Trace, skipped: Skipped[]): HTMLElement {
  const head = el("header");
  head.append(el("h1", {}, `secdr-run ${t.header.program}`));
  const facts: string[] = [];
  if (t.cycles.length > 0)
    facts.push(`cycles ${t.cycles[0].cycle}–${t.cycles[t.cycles.length - 1].cycle} shown`);
  if (t.end) facts.push(`${t.end.cycles} cycles in all, ended: ${t.end.status}`);
  facts.push(`${t.answers.length} answer(s)`, `${t.backtracks.length} backtrack(s)`);
  facts.push(`${t.collections.length} collection(s)`);
  head.append(el("p", { class: "facts" }, facts.join(" · ")));
  // The failure as the terminal tells it: its line, then the place and
  // the calls where the code has a map.
  if (t.failure)
    head.append(el("p", { class: "failure", "data-failure": "" }, t.failureLines().join("\n")));
  // What the page itself says of its window, when a page could not hold
  // the whole run.
  const note = document.getElementById("secdr-note");
  if (note) head.append(note);
  if (skipped.length > 0) {
    const first = skipped[0];
    const text = `${skipped.length} line(s) of the trace left out, the first: line ${first.line}, ${first.why}`;
    head.append(el("p", { class: "skipped" }, text));
  }
  return head;
}

// What a page that holds a window of a longer run tells the viewer: where
// to ask for a cycle outside the window, and whether the address names the
// cycle shown.
export interface ViewerOptions {
  reach?: (cycle: number) => void;
  hash?: boolean;
}

export class Viewer {
  private k = 0;
  private texts: RegisterTexts;
  private panes: Pane[];
  private listening = new AbortController();
  private changed?: { k: number; changes: Changes };

  // `transitions` is the instructions' table (the page holds it); without
  // it the page says nothing of what an instruction does or made.
  constructor(
    private t: Trace,
    root: HTMLElement,
    skipped: Skipped[] = [],
    transitions: Map<string, Transition> = new Map(),
    private options: ViewerOptions = {},
  ) {
    const controls = new Controls(
      t,
      (k) => this.go(k),
      () => this.k,
    );
    const changes = (k: number) => {
      if (this.changed?.k !== k) this.changed = { k, changes: changesAt(t, transitions, k) };
      return this.changed.changes;
    };
    this.texts = new RegisterTexts(t, transitions, changes);
    const drawings = new RegisterDrawings(t, changes);
    const stacks = new ChoiceStacks(t);
    const search = new SearchTree(t, stacks, (k) => this.go(k));
    const saved = new SavedStates(t, stacks, (id) => search.point(id));
    const plot = new CellPlot(t);
    const source = t.source || t.sourcePlaces.length > 0 ? new SourcePane(t, t.source) : undefined;
    this.panes = [this.texts, controls, drawings, saved, search, plot, ...(source ? [source] : [])];

    const main = el("main");
    const top = el("div", { class: "top" });
    top.append(...controls.elements);
    const column = (name: string, ...parts: HTMLElement[]) => {
      const c = el("div", { class: `column ${name}` });
      c.append(...parts);
      return c;
    };
    const work = el("div", { class: "work" });
    work.append(
      column("col-state", this.texts.element, drawings.element),
      column("col-search", saved.element, search.element),
      column("col-source", ...(source ? [source.element] : []), plot.element),
    );
    main.append(header(t, skipped), top, work);
    root.append(main);

    const signal = this.listening.signal;
    window.addEventListener("hashchange", () => this.fromHash(), { signal });
    document.addEventListener(
      "keydown",
      (e) => {
        if (e.defaultPrevented || e.ctrlKey || e.altKey || e.metaKey) return;
        if (e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement) return;
        // Keys typed in an editor (the playground's) are the editor's.
        if (e.target instanceof HTMLElement && e.target.isContentEditable) return;
        if (e.target instanceof HTMLTextAreaElement) return;
        if (e.key === "t") {
          document.getElementById("search-tree")?.focus();
          e.preventDefault();
        } else if (controls.key(e.key)) {
          e.preventDefault();
        }
      },
      { signal },
    );
    if (!this.fromHash()) this.go(0);
  }

  // Stops listening to the page's keys and address.
  close(): void {
    this.listening.abort();
  }

  private fromHash(): boolean {
    const m = /cycle=(\d+)/.exec(location.hash);
    if (!m) return false;
    this.go(this.t.indexOf(Number(m[1])), false);
    return true;
  }

  // Shows cycle index `k` (held to the window, unless the page reaches
  // past it) in every pane, and names its cycle in the address unless
  // `setHash` is false.
  go(k: number, setHash = true): void {
    const t = this.t;
    if (t.cycles.length === 0) {
      this.texts.empty();
      return;
    }
    // A cycle box left empty names no cycle.
    if (!Number.isFinite(k)) return;
    if (this.options.reach && (k < 0 || k >= t.cycles.length)) {
      this.options.reach(t.cycles[0].cycle + k);
      return;
    }
    this.k = Math.max(0, Math.min(t.cycles.length - 1, k));
    for (const pane of this.panes) pane.show(this.k);
    if (setHash && this.options.hash !== false)
      history.replaceState(null, "", `#cycle=${t.cycles[this.k].cycle}`);
  }
}

const data = document.getElementById("secdr-trace");
const app = document.getElementById("app");
if (data && app) {
  const { events, skipped } = parseLines(data.textContent ?? "");
  const table = readTransitions(document.getElementById("secdr-instructions")?.textContent);
  (window as unknown as { secdrViewer: Viewer }).secdrViewer = new Viewer(
    new Trace(events),
    app,
    skipped,
    table,
  );
}
