// The registers: the state as the text trace writes it, and each
// register's cells drawn as a tree of boxes (R's drawing comes from
// choice_points.ts).
import { hierarchy, tree, HierarchyPointNode } from "d3-hierarchy";
import { Trace, REGISTERS } from "./trace";
import { Pane, atomText, el, extent, svg } from "./layout";
import { drawStack } from "./choice_points";

// The state line and the text of each register.
export class RegisterTexts implements Pane {
  readonly element = el("section", { class: "state", "aria-label": "state as text" });
  private line = el("div", { class: "line", "data-cycle": "" });
  private texts = new Map<string, HTMLElement>();

  constructor(private t: Trace) {
    this.element.append(this.line);
    const dl = el("dl");
    for (const r of REGISTERS) {
      const dd = el("dd", { "data-register": r });
      this.texts.set(r, dd);
      dl.append(el("dt", {}, r), dd);
    }
    this.element.append(dl);
  }

  // What the pane says when the window holds no cycle.
  empty(): void {
    this.line.textContent = "no cycle in the window";
  }

  show(k: number): void {
    const t = this.t;
    const c = t.cycles[k];
    this.line.setAttribute("data-cycle", String(c.cycle));
    this.line.textContent = `cycle ${c.cycle}: ${t.texts[c.code]}`;
    REGISTERS.forEach((r, i) => {
      this.texts.get(r)!.textContent = t.texts[c.texts[i]];
    });
  }
}

// A figure for each register with the drawing of its cells.
export class RegisterDrawings implements Pane {
  readonly element = el("section", { class: "registers", "aria-label": "registers drawn" });
  private draws = new Map<string, HTMLElement>();

  constructor(private t: Trace) {
    for (const r of REGISTERS) {
      const box = el("figure", { class: "register" });
      box.append(el("figcaption", {}, r === "R" ? "R: saved states" : r));
      const draw = el("div", { class: "draw" });
      this.draws.set(r, draw);
      box.append(draw);
      this.element.append(box);
    }
  }

  show(k: number): void {
    const c = this.t.cycles[k];
    REGISTERS.forEach((r, i) => {
      const root = c.regs[i];
      this.draws
        .get(r)!
        .replaceChildren(r === "R" ? drawStack(this.t, root, k) : drawCells(this.t, root, k));
    });
  }
}

interface DrawNode {
  id: number; // a cell, or -1 - id for a cell past the walk
  children: DrawNode[];
  shared: number[]; // cells already drawn that this one points to
}

// A register's cells as a tree of boxes: each cell drawn once, a pointer
// to a cell drawn already shown as a dashed line to it.
function drawCells(t: Trace, root: number, k: number): SVGElement {
  const order = t.walk(root, k);
  const inWalk = new Set(order);
  const nodes = new Map<number, DrawNode>();
  const top: DrawNode = { id: root, children: [], shared: [] };
  nodes.set(root, top);
  for (const id of order) {
    const n = nodes.get(id);
    const v = t.cell(id, k);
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
  const laid = tree<DrawNode>().nodeSize([44, 40])(hierarchy(top, (d) => d.children));
  const { minX, maxX, maxY } = extent(laid);
  const s = svg("svg", {
    viewBox: `${minX - 30} -14 ${maxX - minX + 60} ${maxY + 28}`,
    width: maxX - minX + 60,
    height: maxY + 28,
    role: "img",
  });
  const at = new Map<number, HierarchyPointNode<DrawNode>>();
  laid.each((p) => at.set(p.data.id, p));
  for (const l of laid.links())
    s.append(
      svg("line", {
        x1: l.source.x,
        y1: l.source.y,
        x2: l.target.x,
        y2: l.target.y,
        class: "edge",
      }),
    );
  laid.each((p) => {
    for (const target of p.data.shared) {
      const q = at.get(target);
      if (q)
        s.append(
          svg("path", {
            d: `M${p.x},${p.y} Q${p.x + 30},${(p.y + q.y) / 2} ${q.x},${q.y}`,
            class: "shared",
          }),
        );
    }
  });
  laid.each((p) => {
    const g = svg("g", { transform: `translate(${p.x},${p.y})` });
    const id = p.data.id;
    if (id < 0) {
      g.append(svg("text", { class: "more", "text-anchor": "middle", dy: 4 }, "…"));
    } else {
      const v = t.cell(id, k);
      const pair = v !== undefined && "pair" in v;
      g.append(
        svg(
          "rect",
          pair
            ? { x: -8, y: -6, width: 16, height: 12, class: "pair" }
            : { x: -20, y: -8, width: 40, height: 16, class: "atom" },
        ),
      );
      if (!pair) {
        const label = atomText(v);
        g.append(
          svg(
            "text",
            { "text-anchor": "middle", dy: 4 },
            label.length > 7 ? label.slice(0, 6) + "…" : label,
          ),
        );
      }
      g.append(svg("title", {}, pair ? `cell ${id}` : `cell ${id}: ${atomText(v)}`));
    }
    s.append(g);
  });
  return s;
}
