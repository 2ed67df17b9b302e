// The registers: the state as the text trace writes it, with what the
// last step changed marked, the line that says what the next instruction
// does, and each register's cells drawn as boxes of two parts, car and
// cdr, with arrows (R's saved states are listed by choice_points.ts).
import { Trace, REGISTERS } from "./trace";
import { Pane, atomText, el, svg } from "./layout";
import { Changes, Transition, differing } from "./steps";

// The state line, what its instruction does, what the step before it
// changed, and the text of each register.
export class RegisterTexts implements Pane {
  readonly element = el("section", { class: "state", "aria-label": "state as text" });
  private line = el("div", { class: "line", "data-cycle": "" });
  private does = el("div", { class: "does", "data-does": "" });
  private changed = el("div", { class: "changed-line", "data-changed": "" });
  private texts = new Map<string, HTMLElement>();
  private names = new Map<string, HTMLElement>();
  private backtracks: Map<number, number | undefined>; // by cycle: the choice taken

  constructor(
    private t: Trace,
    private table: Map<string, Transition>,
    private changes: (k: number) => Changes,
  ) {
    this.backtracks = new Map(t.backtracks.map((b) => [b.cycle, b.choice]));
    this.element.append(this.line, this.does, this.changed);
    const dl = el("dl");
    for (const r of REGISTERS) {
      const dd = el("dd", { "data-register": r });
      const dt = el("dt", {}, r);
      this.texts.set(r, dd);
      this.names.set(r, dt);
      dl.append(dt, dd);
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
    const ch = this.changes(k);
    this.line.setAttribute("data-cycle", String(c.cycle));
    this.line.textContent = `cycle ${c.cycle}: ${t.texts[c.code]}`;
    const row = this.table.get(c.op);
    this.does.textContent = row ? `${c.op} ${row.does}` : "";
    this.changed.replaceChildren();
    if (ch.from >= 0) {
      const before = t.cycles[ch.from];
      const names = REGISTERS.filter((_, i) => ch.registers[i]);
      const parts = [`cycle ${before.cycle}'s ${before.op} `];
      // A backtrack says whose state it restored.
      const restored = this.backtracks.get(before.cycle);
      if (before.op === "$non" && restored !== undefined) {
        const saved = t.choices.get(restored);
        parts.push(
          `restored the state of choice point ${restored}` +
            (saved ? ` (saved at cycle ${saved.cycle})` : "") +
            ": ",
        );
        this.changed.setAttribute("data-restored", String(restored));
      } else {
        this.changed.removeAttribute("data-restored");
      }
      parts.push("changed ");
      parts.push(names.length > 0 ? names.join(", ") : "no register");
      if (ch.made.size > 0) parts.push(`, made ${ch.made.size} cell(s)`);
      if (ch.written.size > 0)
        parts.push(`, wrote the car of cell ${[...ch.written].map((id) => `#${id}`).join(", ")}`);
      this.changed.textContent = parts.join("");
    } else {
      this.changed.textContent = "the first cycle shown: nothing marked";
    }
    REGISTERS.forEach((r, i) => {
      const dd = this.texts.get(r)!;
      const text = t.texts[c.texts[i]];
      const changed = ch.registers[i];
      dd.classList.toggle("changed", changed);
      this.names.get(r)!.classList.toggle("changed", changed);
      if (!changed) {
        dd.textContent = text;
        return;
      }
      // The part that differs from the text before is marked; the text
      // itself stays what the text trace writes.
      const was = t.texts[t.cycles[ch.from].texts[i]];
      const { head, tail } = differing(was, text);
      dd.replaceChildren(
        text.slice(0, head),
        el("mark", {}, text.slice(head, text.length - tail)),
        text.slice(text.length - tail),
      );
    });
  }
}

// A figure for each register but R with the drawing of its cells, and
// the legend of the marks.
export class RegisterDrawings implements Pane {
  readonly element = el("section", { class: "registers", "aria-label": "registers drawn" });
  private draws = new Map<string, HTMLElement>();
  private boxes = new Map<string, HTMLElement>();

  constructor(
    private t: Trace,
    private changes: (k: number) => Changes,
  ) {
    this.element.append(legend());
    for (const r of DRAWN) {
      const box = el("figure", { class: "register", "data-drawn": r });
      box.append(el("figcaption", {}, r));
      const draw = el("div", { class: "draw" });
      this.draws.set(r, draw);
      this.boxes.set(r, box);
      box.append(draw);
      this.element.append(box);
    }
  }

  show(k: number): void {
    const c = this.t.cycles[k];
    const ch = this.changes(k);
    DRAWN.forEach((r) => {
      const i = REGISTERS.indexOf(r);
      this.boxes.get(r)!.classList.toggle("changed", ch.registers[i]);
      this.draws.get(r)!.replaceChildren(drawCells(this.t, c.regs[i], k, ch));
    });
  }
}

const DRAWN = ["S", "E", "C", "D"] as const;

// What each mark of the drawings and the texts means.
function legend(): HTMLElement {
  const box = el("div", { class: "legend", "data-legend": "" });
  const item = (swatch: string, text: string) => {
    const s = el("span", { class: `swatch ${swatch}` });
    const li = el("span", { class: "key" });
    li.append(s, text);
    box.append(li);
  };
  item("pair", "a pair: car | cdr");
  item("arrow", "car ↓ and cdr → point to the cells they hold");
  item("nil", "/ in a part: nil");
  item("made", "made by the last step");
  item("written", "car written in place by the last step ($rplaca, $upd, $rap)");
  item("changed", "register the last step changed (its text's change marked)");
  item("shared", "a cell drawn already, pointed to again");
  item("more", "… past the cells the trace walks");
  return box;
}

const HALF = 34; // one part of a pair's box
const BOX_H = 18;
const COL = 2 * HALF + 18;
const ROW = 40;

// An atom's text in a part of a box: as long as fits.
function fitted(text: string): string {
  return text.length > 5 ? text.slice(0, 4) + "…" : text;
}

// A register's cells as boxes of two parts: each pair drawn once, its
// list running to the right (cdr) and each element below it (car); an
// atom written in the part that holds it, at each use; a cell drawn
// already reached by a curved arrow.
function drawCells(t: Trace, root: number, k: number, ch: Changes): SVGElement {
  const walked = new Set(t.walk(root, k));
  const isPair = (id: number) => {
    const v = walked.has(id) ? t.cell(id, k) : undefined;
    return v !== undefined && "pair" in v;
  };
  const at = new Map<number, { col: number; row: number }>();
  let cols = 1;
  let rows = 1;
  // Lays out the list from `id` at (col, row); returns the columns it took.
  const lay = (id: number, col: number, row: number): number => {
    let c = col;
    let p = id;
    rows = Math.max(rows, row + 1);
    for (;;) {
      at.set(p, { col: c, row });
      cols = Math.max(cols, c + 1);
      const v = t.cell(p, k) as { pair: [number, number] };
      const [a, d] = v.pair;
      let width = 1;
      if (isPair(a) && !at.has(a)) width = Math.max(1, lay(a, c, row + 1));
      if (!isPair(d) || at.has(d)) return c + width - col;
      c += width;
      p = d;
    }
  };
  const s = svg("svg", { role: "img" });
  if (!isPair(root)) {
    const v = walked.has(root) ? t.cell(root, k) : undefined;
    const g = svg("g", { transform: "translate(4,4)" });
    const cls = ["atom", ch.made.has(root) ? "made" : ""].join(" ").trim();
    g.append(svg("rect", { x: 0, y: 0, width: HALF + 12, height: BOX_H, class: cls }));
    g.append(svg("text", { x: (HALF + 12) / 2, y: 13, "text-anchor": "middle" }, atomText(v)));
    g.append(svg("title", {}, `cell ${root}: ${atomText(v)}`));
    s.append(g);
    s.setAttribute("width", String(HALF + 20));
    s.setAttribute("height", String(BOX_H + 8));
    return s;
  }
  lay(root, 0, 0);
  const arrows = svg("g", { class: "arrows" });
  const boxes = svg("g");
  const x = (id: number) => 4 + at.get(id)!.col * COL;
  const y = (id: number) => 4 + at.get(id)!.row * ROW;
  for (const [id] of at) {
    const v = t.cell(id, k) as { pair: [number, number] };
    const cls = ["pair", ch.made.has(id) ? "made" : "", ch.written.has(id) ? "written" : ""]
      .join(" ")
      .trim();
    const g = svg("g", { transform: `translate(${x(id)},${y(id)})`, "data-cell": id });
    g.append(svg("rect", { x: 0, y: 0, width: 2 * HALF, height: BOX_H, class: cls }));
    g.append(svg("line", { x1: HALF, y1: 0, x2: HALF, y2: BOX_H, class: "split" }));
    g.append(svg("title", {}, `cell ${id}`));
    v.pair.forEach((target, part) => {
      const px = part * HALF;
      if (isPair(target)) {
        arrows.append(arrow(x(id) + px + HALF / 2, y(id) + BOX_H / 2, target, part, x, y));
        return;
      }
      const tv = walked.has(target) ? t.cell(target, k) : undefined;
      if (tv && "symbol" in tv && tv.symbol === "nil") {
        g.append(
          svg("line", { x1: px + 3, y1: BOX_H - 3, x2: px + HALF - 3, y2: 3, class: "nil" }),
        );
        return;
      }
      const label = tv ? fitted(atomText(tv)) : "…";
      g.append(
        svg(
          "text",
          { x: px + HALF / 2, y: 13, "text-anchor": "middle", class: tv ? "" : "more" },
          label,
        ),
      );
      if (tv) g.append(svg("title", {}, `${part === 0 ? "car" : "cdr"}: ${atomText(tv)}`));
    });
    boxes.append(g);
  }
  s.append(arrows, boxes);
  s.setAttribute("width", String(cols * COL + 8));
  s.setAttribute("height", String((rows - 1) * ROW + BOX_H + 8));
  return s;
}

// An arrow from a part's middle to the box of `target`: straight to the
// next box of a list or the first element below, curved to a cell drawn
// elsewhere, with its head drawn as a triangle.
function arrow(
  sx: number,
  sy: number,
  target: number,
  part: number,
  x: (id: number) => number,
  y: (id: number) => number,
): SVGElement {
  const g = svg("g");
  const tx = x(target);
  const ty = y(target);
  let ex: number;
  let ey: number;
  let path: string;
  let cls = "arrow";
  let dx: number;
  let dy: number;
  if (part === 1 && ty === sy - BOX_H / 2 && tx > sx) {
    ex = tx;
    ey = sy;
    path = `M${sx},${sy}L${ex},${ey}`;
    dx = 1;
    dy = 0;
  } else if (part === 0 && tx === sx - HALF / 2 && ty > sy) {
    ex = sx;
    ey = ty;
    path = `M${sx},${sy}L${ex},${ey}`;
    dx = 0;
    dy = 1;
  } else {
    // A shared cell: into the top of its box from above.
    ex = tx + 8;
    ey = ty;
    const cx = (sx + ex) / 2 + 24;
    const cy = Math.min(sy, ey) - 22;
    path = `M${sx},${sy}Q${cx},${cy} ${ex},${ey}`;
    const len = Math.hypot(ex - cx, ey - cy) || 1;
    dx = (ex - cx) / len;
    dy = (ey - cy) / len;
    cls = "arrow shared";
  }
  g.append(svg("path", { d: path, class: cls }));
  const hx = ex - dx * 6;
  const hy = ey - dy * 6;
  g.append(
    svg("polygon", {
      points: `${ex},${ey} ${hx - dy * 3},${hy + dx * 3} ${hx + dy * 3},${hy - dx * 3}`,
      class: `head${cls.includes("shared") ? " shared" : ""}`,
    }),
  );
  return g;
}
