// The search tree: the choice points, the failed branches, the answers and
// the failure, laid out top-down. The path from the root to the choice
// point the shown cycle is under stays lit, with the branch it is on and
// where that branch ends (a failure ×, an answer ■, or the next choice);
// after a backtrack the restored choice point is marked, and the choice
// point that the next "$non" restores is ringed. The pane keeps the
// current node in view; it zooms and pans, and is one tab stop whose arrow
// keys move among the nodes.
import { hierarchy, tree, HierarchyPointNode } from "d3-hierarchy";
import { Trace, Branch } from "./trace";
import { Pane, el, extent, sidePane, svg } from "./layout";
import { ChoiceStacks, LISTED } from "./choice_points";

interface Node {
  key: string;
  label: string;
  kind: string;
  cycle: number;
  branch?: Branch;
  children: Node[];
}

// The tree of the whole run: each choice under the branch it was made on,
// each end of a branch under the choice point it ended in.
function searchTree(t: Trace): Node {
  const root: Node = { key: "root", label: "start", kind: "root", cycle: 1, children: [] };
  const byKey = new Map<string, Node>([["root", root]]);
  const parentOf = (node?: number) => (node === undefined ? root : (byKey.get(`c${node}`) ?? root));
  // A node under the choice point whose branch it is on. The parent is
  // found before the node is known by its key, so that no node is its own
  // parent.
  const add = (
    key: string,
    label: string,
    kind: string,
    e: { cycle: number; branch?: Branch },
    under?: number,
  ) => {
    const n: Node = { key, label, kind, cycle: e.cycle, branch: e.branch, children: [] };
    parentOf(under).children.push(n);
    byKey.set(key, n);
  };
  const choices = [...t.choices.values()].sort((a, b) => a.id - b.id);
  for (const c of choices)
    add(`c${c.id}`, `choice point ${c.id}: $sor at ${c.cycle}`, "choice", c, c.parent);
  t.backtracks.forEach((b, i) => {
    if (b.failed) add(`f${i}`, `failed at ${b.cycle}`, "fail", b, b.node);
  });
  t.answers.forEach((a, i) => add(`a${i}`, `answer ${a.text}`, "answer", a, a.node));
  if (t.failure) add("x", t.failure.message, "error", t.failure, t.failure.node);
  for (const n of byKey.values())
    n.children.sort((a, b) => (a.branch ?? 0) - (b.branch ?? 0) || a.cycle - b.cycle);
  return root;
}

type Laid = HierarchyPointNode<Node>;

// The marks of a node that draw a ring around it.
const RINGED = new Set(["leaf", "ahead", "restored", "saved", "next-restore"]);

export class SearchTree implements Pane {
  readonly element = sidePane("search", "search tree", "Search tree");
  private box = el("div", {
    class: "tree",
    id: "search-tree",
    tabindex: "0",
    role: "group",
    "aria-label":
      "search tree: arrow keys move among the nodes, Enter goes to a node's cycle, + and − zoom, 0 fits",
  });
  private svg: SVGElement;
  private laid = new Map<string, Laid>();
  private nodes = new Map<string, SVGElement>(); // nodes by key, edges by "e:" and the key below
  private marked: [Element, string][] = [];
  private back = svg("path", { class: "return" });
  private focusKey = "root";
  private scale = 1;
  private width: number;
  private height: number;
  private origin: { x: number; y: number };
  private current = "root";

  // `open` takes the page to a cycle index.
  constructor(
    private t: Trace,
    private stacks: ChoiceStacks,
    private open: (k: number) => void,
  ) {
    const laid = tree<Node>().nodeSize([14, 28])(hierarchy(searchTree(t), (d) => d.children));
    const { minX, maxX, maxY } = extent(laid);
    this.width = maxX - minX + 20;
    this.height = maxY + 20;
    this.origin = { x: minX - 10, y: -10 };
    // Drawn top-down: x across, depth downward.
    const s = svg("svg", {
      viewBox: `${minX - 10} -10 ${this.width} ${this.height}`,
      width: this.width,
      height: this.height,
    });
    this.svg = s;
    const edges = svg("g", { class: "edges" });
    laid.links().forEach((l) => {
      const line = svg("line", {
        x1: l.source.x,
        y1: l.source.y,
        x2: l.target.x,
        y2: l.target.y,
        class: `edge branch${l.target.data.branch ?? 0}`,
      });
      edges.append(line);
      this.nodes.set(`e:${l.target.data.key}`, line);
    });
    s.append(edges, this.back);
    laid.each((p) => {
      const d = p.data;
      const g = svg("g", {
        transform: `translate(${p.x},${p.y})`,
        class: `node ${d.kind}`,
        id: `node-${d.key}`,
        "data-node": d.key,
        "data-cycle": d.cycle,
      });
      g.append(
        d.kind === "answer"
          ? svg("rect", { x: -5, y: -5, width: 10, height: 10, class: "mark" })
          : d.kind === "fail" || d.kind === "error"
            ? svg("path", { d: "M-4,-4L4,4M4,-4L-4,4", class: "mark" })
            : svg("circle", { r: 4.5, class: "mark" }),
      );
      g.append(svg("title", {}, `${d.label} (cycle ${d.cycle})`));
      g.addEventListener("click", () => {
        if (this.dragged) return;
        this.focusOn(d.key);
        open(t.indexOf(d.cycle));
      });
      s.append(g);
      this.nodes.set(d.key, g);
      this.laid.set(d.key, p);
    });
    this.box.append(s);
    const zoom = el("div", { class: "zoom" });
    const button = (label: string, name: string, action: () => void) => {
      const b = el("button", { type: "button", "data-action": name }, label);
      b.addEventListener("click", action);
      zoom.append(b);
    };
    button("+", "zoom-in", () => this.zoom(1.5));
    button("−", "zoom-out", () => this.zoom(1 / 1.5));
    button("fit", "zoom-fit", () => this.fit());
    button("current", "tree-current", () => this.follow(this.current, true));
    this.element.append(zoom, this.box, treeLegend());
    this.box.addEventListener("keydown", (e) => this.key(e));
    this.box.addEventListener(
      "wheel",
      (e) => {
        if (!e.ctrlKey) return;
        e.preventDefault();
        this.zoom(e.deltaY < 0 ? 1.25 : 0.8);
      },
      { passive: false },
    );
    this.panning();
  }

  private dragged = false;

  // Dragging the tree pans it; a drag is no click on a node.
  private panning(): void {
    let start: { x: number; y: number; left: number; top: number } | undefined;
    this.box.addEventListener("pointerdown", (e) => {
      if (e.button !== 0) return;
      start = { x: e.clientX, y: e.clientY, left: this.box.scrollLeft, top: this.box.scrollTop };
      this.dragged = false;
    });
    this.box.addEventListener("pointermove", (e) => {
      if (!start) return;
      const dx = e.clientX - start.x;
      const dy = e.clientY - start.y;
      if (!this.dragged && Math.hypot(dx, dy) < 4) return;
      this.dragged = true;
      this.box.scrollLeft = start.left - dx;
      this.box.scrollTop = start.top - dy;
    });
    const stop = () => {
      start = undefined;
      // The click that ends a drag comes after pointerup.
      setTimeout(() => (this.dragged = false), 0);
    };
    this.box.addEventListener("pointerup", stop);
    this.box.addEventListener("pointercancel", stop);
  }

  private zoom(by: number): void {
    this.setScale(this.scale * by);
    this.follow(this.current, true);
  }

  private fit(): void {
    const w = this.box.clientWidth || this.width;
    const h = this.box.clientHeight || this.height;
    this.setScale(Math.min(w / this.width, h / this.height));
  }

  private setScale(scale: number): void {
    this.scale = Math.max(0.05, Math.min(8, scale));
    this.svg.setAttribute("width", String(this.width * this.scale));
    this.svg.setAttribute("height", String(this.height * this.scale));
    this.box.setAttribute("data-scale", this.scale.toFixed(3));
  }

  // Scrolls the pane so that node `key` is in view: only when it is not,
  // or always when `center`.
  private follow(key: string, center = false): void {
    const p = this.laid.get(key);
    if (!p) return;
    const x = (p.x - this.origin.x) * this.scale;
    const y = (p.y - this.origin.y) * this.scale;
    const b = this.box;
    const margin = 20;
    const inView =
      x >= b.scrollLeft + margin &&
      x <= b.scrollLeft + b.clientWidth - margin &&
      y >= b.scrollTop + margin &&
      y <= b.scrollTop + b.clientHeight - margin;
    if (inView && !center) return;
    b.scrollLeft = x - b.clientWidth / 2;
    b.scrollTop = y - b.clientHeight / 2;
  }

  // Shows choice point `id`'s node: in view, and pointed out for a moment.
  point(id: number): void {
    const key = `c${id}`;
    this.follow(key, true);
    this.focusOn(key);
    this.box.focus({ preventScroll: true });
  }

  private focusOn(key: string): void {
    this.nodes.get(this.focusKey)?.classList.remove("focus");
    this.focusKey = key;
    const n = this.nodes.get(key);
    if (n) {
      n.classList.add("focus");
      this.ring(n);
    }
    this.box.setAttribute("aria-activedescendant", `node-${key}`);
  }

  // The arrow keys inside the tree: up to the parent, down to the first
  // child, left and right to the siblings; Enter goes to the node's cycle.
  private key(e: KeyboardEvent): void {
    const p = this.laid.get(this.focusKey);
    if (!p) return;
    let to: Laid | undefined;
    const siblings = p.parent?.children ?? [p];
    const at = siblings.indexOf(p);
    switch (e.key) {
      case "ArrowUp":
        to = p.parent ?? undefined;
        break;
      case "ArrowDown":
        to = p.children?.[0];
        break;
      case "ArrowLeft":
        to = siblings[at - 1];
        break;
      case "ArrowRight":
        to = siblings[at + 1];
        break;
      case "Enter":
        this.open(this.t.indexOf(p.data.cycle));
        break;
      case "+":
      case "=":
        this.zoom(1.5);
        break;
      case "-":
        this.zoom(1 / 1.5);
        break;
      case "0":
        this.fit();
        break;
      default:
        return;
    }
    e.preventDefault();
    e.stopPropagation();
    if (to) {
      this.focusOn(to.data.key);
      this.follow(to.data.key);
    }
  }

  private mark(e: Element | undefined, cls: string): void {
    if (!e) return;
    e.classList.add(cls);
    this.marked.push([e, cls]);
    // The ring a node's marks draw, made the first time one is needed: a
    // few nodes of a tree are ever marked.
    if (RINGED.has(cls)) this.ring(e);
  }

  private ring(e: Element): void {
    if (e.firstElementChild?.classList.contains("ring")) return;
    e.prepend(svg("circle", { r: 8, class: "ring" }));
  }

  // The node where the branch that cycle number `n` is on ends: of the
  // nodes on that branch, the first at or after `n`, else the last.
  private branchEnd(node: string, branch: number, n: number): Laid | undefined {
    const p = this.laid.get(node);
    const on = (p?.children ?? []).filter((c) => (c.data.branch ?? 0) === branch);
    return on.find((c) => c.data.cycle >= n) ?? on[on.length - 1];
  }

  show(k: number): void {
    const n = this.t.cycles[k].cycle;
    const place = this.t.placeAt(n);
    for (const [e, cls] of this.marked) e.classList.remove(cls);
    this.marked = [];
    const at = place.node === undefined ? "root" : `c${place.node}`;
    for (let key: string | undefined = at; key !== undefined;) {
      this.mark(this.nodes.get(key), "lit");
      this.mark(this.nodes.get(`e:${key}`), "lit");
      key = this.laid.get(key)?.parent?.data.key;
    }
    // A branch 1 is only ever entered by a backtrack: its choice point is
    // the state just restored.
    if (place.branch === 1) this.mark(this.nodes.get(at), "restored");
    const end = this.branchEnd(at, place.branch ?? 0, n);
    let current = at;
    if (end) {
      this.mark(this.nodes.get(`e:${end.data.key}`), "taken");
      const leaf = end.data.kind !== "choice";
      this.mark(this.nodes.get(end.data.key), leaf ? "leaf" : "ahead");
      if (leaf) current = end.data.key;
    }
    const next = this.stacks.at(n);
    // Every choice point whose state R holds, as far as R's list names them.
    let saved = next;
    for (let m = 0; saved && m < LISTED; ++m, saved = saved.below)
      this.mark(this.nodes.get(`c${saved.id}`), "saved");
    this.back.setAttribute("d", "");
    if (next) {
      const key = `c${next.id}`;
      this.mark(this.nodes.get(key), "next-restore");
      // From a failure about to happen, the way back to the state that
      // the "$non" restores.
      const from = end && end.data.kind === "fail" ? end : undefined;
      const to = this.laid.get(key);
      if (from && to && from.data.cycle === n) {
        const mx = Math.max(from.x, to.x) + 30;
        this.back.setAttribute(
          "d",
          `M${from.x},${from.y}Q${mx},${(from.y + to.y) / 2} ${to.x},${to.y}`,
        );
      }
    }
    this.current = current;
    // Scrolled to once the frame is drawn: a step does not wait for the
    // layout, and many steps in one frame scroll once.
    if (!this.following) {
      this.following = true;
      requestAnimationFrame(() => {
        this.following = false;
        this.follow(this.current);
      });
    }
  }

  private following = false;
}

// What each mark of the tree means.
function treeLegend(): HTMLElement {
  const box = el("p", { class: "legend tree-legend", "data-legend": "" });
  box.textContent =
    "○ choice point · × failed branch · ■ answer · lit: the path to where the run is · " +
    "thick: the branch it is on, to where that branch ends · green ring: the state just restored by a backtrack · " +
    "thin purple ring: a state R holds · dashed ring: the state the next $non restores · dashed edge: a second branch · drag to pan, + − to zoom";
  return box;
}
