// The viewer: reads the run embedded in the page and shows one cycle at a
// time: the registers as text and as drawings of their cells, the search
// tree, the source, and the pool over the run.
import { hierarchy, tree, HierarchyPointNode } from "d3-hierarchy";
import { Trace, REGISTERS, parseLines, CellValue, Place } from "./trace";

const SVG = "http://www.w3.org/2000/svg";

function el<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  attrs: Record<string, string> = {},
  text?: string,
): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  if (text !== undefined) e.textContent = text;
  return e;
}

function svg(tag: string, attrs: Record<string, string | number> = {}): SVGElement {
  const e = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, String(v));
  return e;
}

function atomText(v: CellValue | undefined): string {
  if (!v) return "…";
  if ("symbol" in v) return v.symbol;
  if ("number" in v) return String(v.number);
  if ("sign" in v) return v.sign;
  return "·";
}

// A short text of a cell from the table, for the frames of R; cells that
// the walk did not reach are written "…".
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

interface DrawNode {
  id: number;
  children: DrawNode[];
  shared: number[]; // cells already drawn that this one points to
}

class Viewer {
  private t: Trace;
  private k = 0;
  private stateLine = el("div", { class: "line", "data-cycle": "" });
  private regText = new Map<string, HTMLElement>();
  private regDraw = new Map<string, HTMLElement>();
  private slider = el("input", { type: "range", min: "0", "aria-label": "cycle" });
  private cycleInput = el("input", { type: "number", "aria-label": "go to cycle" });
  private treeNodes = new Map<string, SVGElement>();
  private lit: SVGElement[] = [];
  private plotCursor?: SVGElement;
  private sourceBox = el("pre", { class: "source" });
  private sourceLines: HTMLElement[] = [];
  private status = el("div", { class: "status", role: "status" });
  private bkpts: number[] = [];

  constructor(t: Trace, root: HTMLElement) {
    this.t = t;
    this.bkpts = t.cycles.filter((c) => c.op === "$bkpt").map((c) => c.cycle);
    root.append(this.build());
    this.drawSearch();
    this.drawPlot();
    this.drawSource();
    window.addEventListener("hashchange", () => this.fromHash());
    document.addEventListener("keydown", (e) => {
      if (e.target instanceof HTMLInputElement) return;
      if (e.key === "ArrowRight") this.go(this.k + 1);
      else if (e.key === "ArrowLeft") this.go(this.k - 1);
    });
    if (!this.fromHash()) this.go(0);
  }

  private fromHash(): boolean {
    const m = /cycle=(\d+)/.exec(location.hash);
    if (!m) return false;
    this.go(this.t.indexOf(Number(m[1])), false);
    return true;
  }

  private build(): HTMLElement {
    const t = this.t;
    const main = el("main");
    const head = el("header");
    head.append(el("h1", {}, `secdr-run ${t.header.program}`));
    const facts: string[] = [];
    if (t.cycles.length > 0)
      facts.push(
        `cycles ${t.cycles[0].cycle}–${t.cycles[t.cycles.length - 1].cycle} shown`,
      );
    if (t.end) facts.push(`${t.end.cycles} cycles in all, ended: ${t.end.status}`);
    facts.push(`${t.answers.length} answer(s)`, `${t.backtracks.length} backtrack(s)`);
    facts.push(`${t.collections.length} collection(s)`);
    head.append(el("p", { class: "facts" }, facts.join(" · ")));
    if (t.failure) head.append(el("p", { class: "failure" }, t.failure.message));
    main.append(head);

    const controls = el("nav", { class: "controls", "aria-label": "steps" });
    const button = (label: string, name: string, action: () => void) => {
      const b = el("button", { type: "button", "data-action": name }, label);
      b.addEventListener("click", action);
      controls.append(b);
    };
    button("first", "first", () => this.go(0));
    button("◀ step", "back", () => this.go(this.k - 1));
    button("step ▶", "forward", () => this.go(this.k + 1));
    button("last", "last", () => this.go(t.cycles.length - 1));
    const jumps: [string, string, () => number[]][] = [
      ["backtrack", "backtrack", () => t.backtracks.map((b) => b.cycle)],
      ["choice", "choice", () => [...t.choices.values()].map((c) => c.cycle)],
      ["answer", "answer", () => t.answers.map((a) => a.cycle)],
      ["collection", "collection", () => t.collections.map((c) => c.cycle)],
      ["$bkpt", "bkpt", () => this.bkpts],
    ];
    for (const [label, name, cycles] of jumps) {
      const sorted = cycles().sort((a, b) => a - b);
      button(`◀ ${label}`, `prev-${name}`, () => this.jump(sorted, -1));
      button(`${label} ▶`, `next-${name}`, () => this.jump(sorted, 1));
    }
    this.slider.max = String(Math.max(0, t.cycles.length - 1));
    this.slider.addEventListener("input", () => this.go(Number(this.slider.value)));
    this.cycleInput.addEventListener("change", () =>
      this.go(t.indexOf(Number(this.cycleInput.value))),
    );
    const slide = el("div", { class: "slide" });
    slide.append(this.slider, el("label", {}, " cycle "), this.cycleInput);
    main.append(controls, slide, this.status);

    const state = el("section", { class: "state", "aria-label": "state as text" });
    state.append(this.stateLine);
    const dl = el("dl");
    for (const r of REGISTERS) {
      const dd = el("dd", { "data-register": r });
      this.regText.set(r, dd);
      dl.append(el("dt", {}, r), dd);
    }
    state.append(dl);
    main.append(state);

    const panes = el("div", { class: "panes" });
    const regs = el("section", { class: "registers", "aria-label": "registers drawn" });
    for (const r of REGISTERS) {
      const box = el("figure", { class: "register" });
      box.append(el("figcaption", {}, r === "R" ? "R: saved states" : r));
      const draw = el("div", { class: "draw" });
      this.regDraw.set(r, draw);
      box.append(draw);
      regs.append(box);
    }
    const side = el("div", { class: "side" });
    const search = el("section", { class: "search", "aria-label": "search tree" });
    search.append(el("h2", {}, "Search tree"));
    search.append(el("div", { class: "tree", id: "search-tree" }));
    const plot = el("section", { class: "plot", "aria-label": "cells over the run" });
    plot.append(el("h2", {}, "Cells in use and kept"));
    plot.append(el("div", { id: "plot" }));
    side.append(search, plot);
    if (t.source) {
      const src = el("section", { class: "source-pane", "aria-label": "source" });
      src.append(el("h2", {}, `Source: ${t.source.name}`), this.sourceBox);
      side.append(src);
    }
    panes.append(regs, side);
    main.append(panes);
    return main;
  }

  private jump(cycles: number[], direction: number): void {
    if (this.t.cycles.length === 0) return;
    const now = this.t.cycles[this.k].cycle;
    const target =
      direction > 0 ? cycles.find((c) => c > now) : [...cycles].reverse().find((c) => c < now);
    if (target === undefined) {
      this.status.textContent = "none in that direction";
      return;
    }
    this.status.textContent = "";
    this.go(this.t.indexOf(target));
  }

  go(k: number, setHash = true): void {
    const t = this.t;
    if (t.cycles.length === 0) {
      this.stateLine.textContent = "no cycle in the window";
      return;
    }
    this.k = Math.max(0, Math.min(t.cycles.length - 1, k));
    const c = t.cycles[this.k];
    this.stateLine.setAttribute("data-cycle", String(c.cycle));
    this.stateLine.textContent = `cycle ${c.cycle}: ${t.texts[c.code]}`;
    REGISTERS.forEach((r, i) => {
      this.regText.get(r)!.textContent = t.texts[c.texts[i]];
    });
    this.slider.value = String(this.k);
    this.cycleInput.value = String(c.cycle);
    if (setHash) history.replaceState(null, "", `#cycle=${c.cycle}`);
    REGISTERS.forEach((r, i) => {
      const box = this.regDraw.get(r)!;
      box.replaceChildren(r === "R" ? this.drawStack(c.regs[i]) : this.drawCells(c.regs[i]));
    });
    this.light(t.placeAt(c.cycle));
    if (this.plotCursor) this.plotCursor.setAttribute("x1", String(c.cycle));
    if (this.plotCursor) this.plotCursor.setAttribute("x2", String(c.cycle));
    this.lightSource(c.source);
  }

  // A register's cells as a tree of boxes: each cell drawn once, a pointer
  // to a cell drawn already shown as a dashed line to it.
  private drawCells(root: number): SVGElement | HTMLElement {
    const t = this.t;
    const order = t.walk(root, this.k);
    const inWalk = new Set(order);
    const nodes = new Map<number, DrawNode>();
    const top: DrawNode = { id: root, children: [], shared: [] };
    nodes.set(root, top);
    for (const id of order) {
      const n = nodes.get(id);
      const v = t.cell(id, this.k);
      if (!n || !v || !("pair" in v)) continue;
      for (const child of v.pair) {
        if (nodes.has(child)) {
          n.shared.push(child);
        } else if (inWalk.has(child)) {
          const d: DrawNode = { id: child, children: [], shared: [] };
          nodes.set(child, d);
          n.children.push(d);
        } else {
          n.children.push({ id: -1 - child, children: [], shared: [] });
        }
      }
    }
    const h = hierarchy(top, (d) => d.children);
    const laid = tree<DrawNode>().nodeSize([44, 40])(h);
    let minX = 0;
    let maxX = 0;
    let maxY = 0;
    laid.each((p) => {
      minX = Math.min(minX, p.x);
      maxX = Math.max(maxX, p.x);
      maxY = Math.max(maxY, p.y);
    });
    const s = svg("svg", {
      viewBox: `${minX - 30} -14 ${maxX - minX + 60} ${maxY + 28}`,
      width: maxX - minX + 60,
      height: maxY + 28,
      role: "img",
    });
    const at = new Map<number, HierarchyPointNode<DrawNode>>();
    laid.each((p) => at.set(p.data.id, p));
    laid.links().forEach((l) =>
      s.append(
        svg("line", { x1: l.source.x, y1: l.source.y, x2: l.target.x, y2: l.target.y, class: "edge" }),
      ),
    );
    laid.each((p) => {
      for (const target of p.data.shared) {
        const q = at.get(target);
        if (q)
          s.append(svg("path", { d: `M${p.x},${p.y} Q${p.x + 30},${(p.y + q.y) / 2} ${q.x},${q.y}`, class: "shared" }));
      }
    });
    laid.each((p) => {
      const g = svg("g", { transform: `translate(${p.x},${p.y})` });
      const id = p.data.id;
      if (id < 0) {
        g.append(svg("text", { class: "more", "text-anchor": "middle", dy: 4 }));
        g.lastChild!.textContent = "…";
      } else {
        const v = t.cell(id, this.k);
        const pair = v !== undefined && "pair" in v;
        g.append(svg("rect", pair ? { x: -8, y: -6, width: 16, height: 12, class: "pair" } : { x: -20, y: -8, width: 40, height: 16, class: "atom" }));
        if (!pair) {
          const text = svg("text", { "text-anchor": "middle", dy: 4 });
          const label = atomText(v);
          text.textContent = label.length > 7 ? label.slice(0, 6) + "…" : label;
          g.append(text);
        }
        const title = svg("title");
        title.textContent = pair ? `cell ${id}` : `cell ${id}: ${atomText(v)}`;
        g.append(title);
      }
      s.append(g);
    });
    return s;
  }

  // R as the stack of saved states it is: each choice point is the list
  // (S E C D . R) that "$sor" pushed.
  private drawStack(root: number): HTMLElement {
    const t = this.t;
    const seen = new Set(t.walk(root, this.k));
    const list = el("ol", { class: "stack" });
    let p = root;
    for (let frame = 0; ; ++frame) {
      const v = t.cell(p, this.k);
      if (!seen.has(p) || !v) {
        list.append(el("li", { class: "more" }, "… more saved states"));
        break;
      }
      if (!("pair" in v)) break;
      const item = el("li");
      const fields = el("dl");
      let q = p;
      let complete = true;
      for (const name of ["S", "E", "C", "D"]) {
        const qv = t.cell(q, this.k);
        if (!seen.has(q) || !qv || !("pair" in qv)) {
          complete = false;
          break;
        }
        fields.append(el("dt", {}, name), el("dd", {}, shortText(t, qv.pair[0], this.k, seen, 0)));
        q = qv.pair[1];
      }
      item.append(el("span", { class: "frame" }, `choice point ${frame + 1}`), fields);
      list.append(item);
      if (!complete) break;
      p = q;
    }
    if (list.childElementCount === 0) list.append(el("li", { class: "empty" }, "no choice point"));
    return list;
  }

  private drawSearch(): void {
    const t = this.t;
    interface Node {
      key: string;
      label: string;
      kind: string;
      cycle: number;
      branch?: number;
      children: Node[];
    }
    const root: Node = { key: "root", label: "start", kind: "root", cycle: 1, children: [] };
    const byKey = new Map<string, Node>([["root", root]]);
    const parentOf = (node?: number) => (node === undefined ? root : byKey.get(`c${node}`) ?? root);
    const choices = [...t.choices.values()].sort((a, b) => a.id - b.id);
    for (const c of choices) {
      const n: Node = { key: `c${c.id}`, label: `$sor at ${c.cycle}`, kind: "choice", cycle: c.cycle, branch: c.branch, children: [] };
      byKey.set(n.key, n);
      parentOf(c.parent).children.push(n);
    }
    t.backtracks.forEach((b, i) => {
      if (!b.failed) return;
      const n: Node = { key: `f${i}`, label: `failed at ${b.cycle}`, kind: "fail", cycle: b.cycle, branch: b.branch, children: [] };
      byKey.set(n.key, n);
      parentOf(b.node).children.push(n);
    });
    t.answers.forEach((a, i) => {
      const n: Node = { key: `a${i}`, label: `answer ${a.text}`, kind: "answer", cycle: a.cycle, branch: a.branch, children: [] };
      byKey.set(n.key, n);
      parentOf(a.node).children.push(n);
    });
    if (t.failure) {
      const f = t.failure;
      const n: Node = { key: "x", label: f.message, kind: "error", cycle: f.cycle, branch: f.branch, children: [] };
      parentOf(f.node).children.push(n);
    }
    for (const n of byKey.values()) n.children.sort((a, b) => (a.branch ?? 0) - (b.branch ?? 0) || a.cycle - b.cycle);
    const laid = tree<Node>().nodeSize([14, 28])(hierarchy(root, (d) => d.children));
    let minX = 0;
    let maxX = 0;
    let maxY = 0;
    laid.each((p) => {
      minX = Math.min(minX, p.x);
      maxX = Math.max(maxX, p.x);
      maxY = Math.max(maxY, p.y);
    });
    // Drawn top-down: x across, depth downward.
    const s = svg("svg", { viewBox: `${minX - 10} -10 ${maxX - minX + 20} ${maxY + 20}`, width: maxX - minX + 20, height: maxY + 20 });
    const edges = svg("g", { class: "edges" });
    laid.links().forEach((l) => {
      const line = svg("line", { x1: l.source.x, y1: l.source.y, x2: l.target.x, y2: l.target.y, class: `edge branch${l.target.data.branch ?? 0}` });
      edges.append(line);
      this.treeNodes.set(`e:${l.target.data.key}`, line);
    });
    s.append(edges);
    laid.each((p) => {
      const d = p.data;
      const g = svg("g", { transform: `translate(${p.x},${p.y})`, class: `node ${d.kind}`, "data-node": d.key, "data-cycle": d.cycle, tabindex: 0, role: "button" });
      g.append(d.kind === "answer" ? svg("rect", { x: -5, y: -5, width: 10, height: 10 }) : d.kind === "fail" || d.kind === "error" ? svg("path", { d: "M-4,-4L4,4M4,-4L-4,4" }) : svg("circle", { r: 4.5 }));
      const title = svg("title");
      title.textContent = `${d.label} (cycle ${d.cycle})`;
      g.append(title);
      const open = () => this.go(this.t.indexOf(d.cycle));
      g.addEventListener("click", open);
      g.addEventListener("keydown", (e) => {
        if ((e as KeyboardEvent).key === "Enter") open();
      });
      s.append(g);
      this.treeNodes.set(d.key, g);
      this.parents.set(d.key, p.parent ? p.parent.data.key : undefined);
    });
    document.getElementById("search-tree")!.append(s);
  }

  private parents = new Map<string, string | undefined>();

  private light(place: Place): void {
    for (const e of this.lit) e.classList.remove("lit");
    this.lit = [];
    let key: string | undefined = place.node === undefined ? "root" : `c${place.node}`;
    while (key !== undefined) {
      const n = this.treeNodes.get(key);
      const e = this.treeNodes.get(`e:${key}`);
      if (n) this.lit.push(n);
      if (e) this.lit.push(e);
      key = this.parents.get(key);
    }
    for (const e of this.lit) e.classList.add("lit");
  }

  private drawPlot(): void {
    const t = this.t;
    const box = document.getElementById("plot")!;
    if (t.samples.length === 0) {
      box.textContent = "no samples";
      return;
    }
    const last = Math.max(t.end?.cycles ?? 1, ...t.samples.map((p) => p.cycle), 1);
    const pool = Math.max(1, ...t.samples.map((p) => Math.max(p.used, p.kept))) * 1.1;
    const s = svg("svg", { viewBox: `0 0 ${last} ${pool}`, preserveAspectRatio: "none", width: 320, height: 90 });
    const points = (f: (p: { used: number; kept: number }) => number) =>
      t.samples.map((p) => `${p.cycle},${pool - f(p)}`).join(" ");
    s.append(svg("polyline", { points: points((p) => p.used), class: "used", "vector-effect": "non-scaling-stroke" }));
    s.append(svg("polyline", { points: points((p) => p.kept), class: "kept", "vector-effect": "non-scaling-stroke" }));
    this.plotCursor = svg("line", { x1: 0, x2: 0, y1: 0, y2: pool, class: "cursor", "vector-effect": "non-scaling-stroke" });
    s.append(this.plotCursor);
    box.append(s, el("p", { class: "legend" }, `pool ${t.header.pool} cells; in use (blue) and kept by the collections (orange), sampled over ${last} cycles`));
  }

  private drawSource(): void {
    const t = this.t;
    if (!t.source) return;
    for (const line of t.source.text.split("\n")) {
      const span = el("span", { class: "src-line" }, line + "\n");
      this.sourceLines.push(span);
      this.sourceBox.append(span);
    }
  }

  private lightSource(pos?: { line: number; column: number; end_line?: number; end_column?: number }): void {
    for (const s of this.sourceLines) s.classList.remove("current");
    if (!pos) return;
    const endLine = pos.end_line ?? pos.line;
    for (let n = pos.line; n <= endLine; ++n) this.sourceLines[n - 1]?.classList.add("current");
    this.sourceLines[pos.line - 1]?.scrollIntoView({ block: "nearest" });
  }
}

const data = document.getElementById("secdr-trace");
const app = document.getElementById("app");
if (data && app) {
  const trace = new Trace(parseLines(data.textContent ?? "").events);
  (window as unknown as { secdrViewer: Viewer }).secdrViewer = new Viewer(trace, app);
}
