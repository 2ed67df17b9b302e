// The cells in use and those the last collection kept, over the whole
// run, from the trace's samples, with a cursor at the shown cycle. What a
// collection kept holds until the next one: it is drawn as steps.
import { Trace } from "./trace";
import { Pane, el, sidePane, svg } from "./layout";

export class CellPlot implements Pane {
  readonly element = sidePane("plot", "cells over the run", "Cells in use and kept");
  private cursor?: SVGElement;

  constructor(private t: Trace) {
    const box = el("div", { id: "plot" });
    this.element.append(box);
    if (t.samples.length === 0) {
      box.textContent = "no samples";
      return;
    }
    const last = Math.max(t.end?.cycles ?? 1, ...t.samples.map((p) => p.cycle), 1);
    const pool = Math.max(1, ...t.samples.map((p) => Math.max(p.used, p.kept))) * 1.1;
    const s = svg("svg", {
      viewBox: `0 0 ${last} ${pool}`,
      preserveAspectRatio: "none",
      width: 320,
      height: 90,
    });
    const points = (f: (p: { used: number; kept: number }) => number) =>
      t.samples.map((p) => `${p.cycle},${pool - f(p)}`).join(" ");
    s.append(
      svg("polyline", {
        points: points((p) => p.used),
        class: "used",
        "vector-effect": "non-scaling-stroke",
      }),
    );
    const steps: string[] = [];
    t.samples.forEach((p, n) => {
      if (n > 0) steps.push(`${p.cycle},${pool - t.samples[n - 1].kept}`);
      steps.push(`${p.cycle},${pool - p.kept}`);
    });
    s.append(
      svg("polyline", {
        points: steps.join(" "),
        class: "kept",
        "vector-effect": "non-scaling-stroke",
      }),
    );
    this.cursor = svg("line", {
      x1: 0,
      x2: 0,
      y1: 0,
      y2: pool,
      class: "cursor",
      "vector-effect": "non-scaling-stroke",
    });
    s.append(this.cursor);
    box.append(
      s,
      el(
        "p",
        { class: "legend" },
        `pool ${t.header.pool} cells; in use (blue) and kept by the last collection (orange), sampled over ${last} cycles`,
      ),
    );
  }

  show(k: number): void {
    const cycle = String(this.t.cycles[k].cycle);
    this.cursor?.setAttribute("x1", cycle);
    this.cursor?.setAttribute("x2", cycle);
  }
}
