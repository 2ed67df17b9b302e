// The steps through the run: to the first and last cycle, a cycle back and
// forward, to the previous or next backtrack, choice, answer, collection
// and "$bkpt", the slider over the window and the box of a cycle's number.
import { Trace } from "./trace";
import { Pane, el } from "./layout";

export class Controls implements Pane {
  readonly elements: HTMLElement[];
  private slider = el("input", { type: "range", min: "0", "aria-label": "cycle" });
  private cycleBox = el("input", { type: "number", "aria-label": "go to cycle" });
  private status = el("div", { class: "status", role: "status" });

  // `go` takes the page to a cycle index, `now` is the index shown.
  constructor(
    private t: Trace,
    private go: (k: number) => void,
    now: () => number,
  ) {
    const controls = el("nav", { class: "controls", "aria-label": "steps" });
    const button = (label: string, name: string, action: () => void) => {
      const b = el("button", { type: "button", "data-action": name }, label);
      b.addEventListener("click", action);
      controls.append(b);
    };
    // A cycle of the run by its index in the window, which may lie outside
    // it: the viewer holds it to the window, or reaches past it.
    const at = (n: number) => n - (t.cycles.length > 0 ? t.cycles[0].cycle : 1);
    button("first", "first", () => go(at(1)));
    button("◀ step", "back", () => go(now() - 1));
    button("step ▶", "forward", () => go(now() + 1));
    button("last", "last", () => go(t.end ? at(t.end.cycles) : t.cycles.length - 1));
    const bkpts = t.cycles.filter((c) => c.op === "$bkpt").map((c) => c.cycle);
    const jumps: [string, string, number[]][] = [
      ["backtrack", "backtrack", t.backtracks.map((b) => b.cycle)],
      ["choice", "choice", [...t.choices.values()].map((c) => c.cycle)],
      ["answer", "answer", t.answers.map((a) => a.cycle)],
      ["collection", "collection", t.collections.map((c) => c.cycle)],
      ["$bkpt", "bkpt", bkpts],
    ];
    for (const [label, name, cycles] of jumps) {
      const sorted = cycles.sort((a, b) => a - b);
      button(`◀ ${label}`, `prev-${name}`, () => this.jump(sorted, now(), -1, label));
      button(`${label} ▶`, `next-${name}`, () => this.jump(sorted, now(), 1, label));
    }
    this.slider.max = String(Math.max(0, t.cycles.length - 1));
    this.slider.addEventListener("input", () => go(Number(this.slider.value)));
    this.cycleBox.addEventListener("change", () => go(at(Math.round(Number(this.cycleBox.value)))));
    const slide = el("div", { class: "slide" });
    slide.append(this.slider, el("label", {}, " cycle "), this.cycleBox);
    this.elements = [controls, slide, this.status];
  }

  // To the nearest of `cycles` (sorted) before or after cycle index `k`.
  private jump(cycles: number[], k: number, direction: number, what: string): void {
    if (this.t.cycles.length === 0) return;
    const now = this.t.cycles[k].cycle;
    const target =
      direction > 0 ? cycles.find((c) => c > now) : [...cycles].reverse().find((c) => c < now);
    if (target === undefined) {
      this.status.textContent = "none in that direction";
      return;
    }
    // A jump past the window's edge: the page goes to the edge and says
    // so, or reaches past it (the playground, which takes the window
    // there).
    this.status.textContent = this.t.outsideWindow(target, what) ?? "";
    this.go(target - this.t.cycles[0].cycle);
  }

  show(k: number): void {
    this.slider.value = String(k);
    this.cycleBox.value = String(this.t.cycles[k].cycle);
  }
}
