// The viewer: reads the run embedded in the page and shows one cycle at a
// time in its panes: the registers as text and as drawings of their cells
// (registers.ts, R in choice_points.ts), the search tree (tree.ts), the
// pool over the run (plot.ts) and the source (source.ts); the steps
// through the run are in controls.ts.
import { Trace, Skipped, parseLines } from "./trace";
import { Pane, el } from "./layout";
import { Controls } from "./controls";
import { RegisterDrawings, RegisterTexts } from "./registers";
import { SearchTree } from "./tree";
import { CellPlot } from "./plot";
import { SourcePane } from "./source";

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

  constructor(
    private t: Trace,
    root: HTMLElement,
    skipped: Skipped[],
    private options: ViewerOptions = {},
  ) {
    const controls = new Controls(
      t,
      (k) => this.go(k),
      () => this.k,
    );
    this.texts = new RegisterTexts(t);
    const drawings = new RegisterDrawings(t);
    const search = new SearchTree(t, (k) => this.go(k));
    const plot = new CellPlot(t);
    const source = t.source || t.sourcePlaces.length > 0 ? new SourcePane(t, t.source) : undefined;
    this.panes = [this.texts, controls, drawings, search, plot, ...(source ? [source] : [])];

    const main = el("main");
    const side = el("div", { class: "side" });
    side.append(search.element, plot.element, ...(source ? [source.element] : []));
    const panes = el("div", { class: "panes" });
    panes.append(drawings.element, side);
    main.append(header(t, skipped), ...controls.elements, this.texts.element, panes);
    root.append(main);

    const signal = this.listening.signal;
    window.addEventListener("hashchange", () => this.fromHash(), { signal });
    document.addEventListener(
      "keydown",
      (e) => {
        if (e.target instanceof HTMLInputElement) return;
        if (e.target instanceof HTMLElement && e.target.isContentEditable) return;
        if (e.key === "ArrowRight") this.go(this.k + 1);
        else if (e.key === "ArrowLeft") this.go(this.k - 1);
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
  (window as unknown as { secdrViewer: Viewer }).secdrViewer = new Viewer(
    new Trace(events),
    app,
    skipped,
  );
}
