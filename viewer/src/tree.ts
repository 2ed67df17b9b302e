// The search tree: the choice points, the failed branches, the answers and
// the failure, laid out top-down; a node takes the page to its cycle, and
// the path from the root to where the shown cycle is stays lit.
import { hierarchy, tree } from "d3-hierarchy";
import { Trace, Branch } from "./trace";
import { Pane, el, extent, sidePane, svg } from "./layout";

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
  for (const c of choices) add(`c${c.id}`, `$sor at ${c.cycle}`, "choice", c, c.parent);
  t.backtracks.forEach((b, i) => {
    if (b.failed) add(`f${i}`, `failed at ${b.cycle}`, "fail", b, b.node);
  });
  t.answers.forEach((a, i) => add(`a${i}`, `answer ${a.text}`, "answer", a, a.node));
  if (t.failure) add("x", t.failure.message, "error", t.failure, t.failure.node);
  for (const n of byKey.values())
    n.children.sort((a, b) => (a.branch ?? 0) - (b.branch ?? 0) || a.cycle - b.cycle);
  return root;
}

export class SearchTree implements Pane {
  readonly element = sidePane("search", "search tree", "Search tree");
  private nodes = new Map<string, SVGElement>(); // nodes by key, edges by "e:" and the key below
  private parents = new Map<string, string | undefined>();
  private lit: SVGElement[] = [];

  // `open` takes the page to a cycle index.
  constructor(
    private t: Trace,
    open: (k: number) => void,
  ) {
    const laid = tree<Node>().nodeSize([14, 28])(hierarchy(searchTree(t), (d) => d.children));
    const { minX, maxX, maxY } = extent(laid);
    // Drawn top-down: x across, depth downward.
    const s = svg("svg", {
      viewBox: `${minX - 10} -10 ${maxX - minX + 20} ${maxY + 20}`,
      width: maxX - minX + 20,
      height: maxY + 20,
    });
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
    s.append(edges);
    laid.each((p) => {
      const d = p.data;
      const g = svg("g", {
        transform: `translate(${p.x},${p.y})`,
        class: `node ${d.kind}`,
        "data-node": d.key,
        "data-cycle": d.cycle,
        tabindex: 0,
        role: "button",
      });
      g.append(
        d.kind === "answer"
          ? svg("rect", { x: -5, y: -5, width: 10, height: 10 })
          : d.kind === "fail" || d.kind === "error"
            ? svg("path", { d: "M-4,-4L4,4M4,-4L-4,4" })
            : svg("circle", { r: 4.5 }),
      );
      g.append(svg("title", {}, `${d.label} (cycle ${d.cycle})`));
      const go = () => open(t.indexOf(d.cycle));
      g.addEventListener("click", go);
      g.addEventListener("keydown", (e) => {
        if ((e as KeyboardEvent).key === "Enter") go();
      });
      s.append(g);
      this.nodes.set(d.key, g);
      this.parents.set(d.key, p.parent ? p.parent.data.key : undefined);
    });
    const box = el("div", { class: "tree", id: "search-tree" });
    box.append(s);
    this.element.append(box);
  }

  // Lights the path from the root to the choice point's branch that the
  // cycle is on.
  show(k: number): void {
    const place = this.t.placeAt(this.t.cycles[k].cycle);
    for (const e of this.lit) e.classList.remove("lit");
    this.lit = [];
    let key: string | undefined = place.node === undefined ? "root" : `c${place.node}`;
    while (key !== undefined) {
      const n = this.nodes.get(key);
      const e = this.nodes.get(`e:${key}`);
      if (n) this.lit.push(n);
      if (e) this.lit.push(e);
      key = this.parents.get(key);
    }
    for (const e of this.lit) e.classList.add("lit");
  }
}
