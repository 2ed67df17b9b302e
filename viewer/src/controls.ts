// The steps through the run: to the first and last cycle, a cycle back and
// forward, to the previous or next backtrack, choice, answer, collection
// and "$bkpt", the slider over the window and the box of a cycle's number.
// Every step has a key, listed on the page; the jumps to events the run
// has none of are left out.
import { Trace } from "./trace";
import { Pane, el } from "./layout";

interface Step {
  label: string;
  name: string;
  keys: string[]; // KeyboardEvent.key values
  keyText: string;
  run: () => void;
}

export class Controls implements Pane {
  readonly elements: HTMLElement[];
  readonly help: HTMLElement;
  private slider = el("input", { type: "range", min: "0", "aria-label": "cycle" });
  private cycleBox = el("input", { type: "number", "aria-label": "go to cycle" });
  private status = el("div", { class: "status", role: "status" });
  private steps: Step[] = [];

  // `go` takes the page to a cycle index, `now` is the index shown.
  constructor(
    private t: Trace,
    private go: (k: number) => void,
    now: () => number,
  ) {
    const controls = el("nav", { class: "controls", "aria-label": "steps" });
    const add = (label: string, name: string, keys: string[], keyText: string, run: () => void) => {
      const step = { label, name, keys, keyText, run };
      this.steps.push(step);
      const b = el("button", {
        type: "button",
        "data-action": name,
        title: `${label} (key: ${keyText})`,
        "aria-keyshortcuts": keys.join(" "),
      });
      b.textContent = label;
      b.addEventListener("click", run);
      controls.append(b);
    };
    // A cycle of the run by its index in the window, which may lie outside
    // it: the viewer holds it to the window, or reaches past it.
    const at = (n: number) => n - (t.cycles.length > 0 ? t.cycles[0].cycle : 1);
    add("first", "first", ["Home"], "Home", () => go(at(1)));
    add("◀ step", "back", ["ArrowLeft"], "←", () => go(now() - 1));
    add("step ▶", "forward", ["ArrowRight"], "→", () => go(now() + 1));
    add("last", "last", ["End"], "End", () => go(t.end ? at(t.end.cycles) : t.cycles.length - 1));
    add("◀ 100", "back-100", ["PageUp"], "Page Up", () => go(now() - 100));
    add("100 ▶", "forward-100", ["PageDown"], "Page Down", () => go(now() + 100));
    const bkpts = t.cycles.filter((c) => c.op === "$bkpt").map((c) => c.cycle);
    const jumps: [string, string, string, number[]][] = [
      ["backtrack", "backtrack", "b", t.backtracks.map((b) => b.cycle)],
      ["choice", "choice", "c", [...t.choices.values()].map((c) => c.cycle)],
      ["answer", "answer", "a", t.answers.map((a) => a.cycle)],
      ["collection", "collection", "g", t.collections.map((c) => c.cycle)],
      ["$bkpt", "bkpt", "k", bkpts],
    ];
    for (const [label, name, key, cycles] of jumps) {
      // A jump to events the run has none of would never go anywhere.
      if (cycles.length === 0) continue;
      const sorted = cycles.sort((a, b) => a - b);
      const up = key.toUpperCase();
      add(`◀ ${label}`, `prev-${name}`, [up], `Shift+${key}`, () =>
        this.jump(sorted, now(), -1, label),
      );
      add(`${label} ▶`, `next-${name}`, [key], key, () => this.jump(sorted, now(), 1, label));
    }
    this.slider.max = String(Math.max(0, t.cycles.length - 1));
    this.slider.addEventListener("input", () => go(Number(this.slider.value)));
    this.cycleBox.addEventListener("change", () => go(at(Math.round(Number(this.cycleBox.value)))));
    const slide = el("div", { class: "slide" });
    slide.append(this.slider, el("label", {}, " cycle "), this.cycleBox);
    this.help = this.keyList();
    slide.append(this.help);
    this.elements = [controls, slide, this.status];
  }

  // The keys of the page, as a list that opens on demand.
  private keyList(): HTMLElement {
    const details = el("details", { class: "keys", "data-keys": "" });
    details.append(el("summary", {}, "keys"));
    const dl = el("dl");
    for (const s of this.steps) dl.append(el("dt", {}, s.keyText), el("dd", {}, s.label));
    dl.append(el("dt", {}, "/"), el("dd", {}, "the box of a cycle's number"));
    dl.append(el("dt", {}, "t"), el("dd", {}, "the search tree (then ← → ↑ ↓, Enter, + − 0)"));
    details.append(dl);
    return details;
  }

  // Runs the step of the key `key`, if one has it; true when one did.
  key(key: string): boolean {
    const step = this.steps.find((s) => s.keys.includes(key));
    if (step) {
      step.run();
      return true;
    }
    if (key === "/") {
      this.cycleBox.focus();
      this.cycleBox.select();
      return true;
    }
    return false;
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
