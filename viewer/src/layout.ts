// The helpers every pane of the page builds its part with: elements, SVG
// elements, the extent of a laid-out tree, and the label of an atom.
import { HierarchyPointNode } from "d3-hierarchy";
import { CellValue } from "./trace";

// A part of the page that shows the cycle at index `k` of the window.
export interface Pane {
  show(k: number): void;
}

const SVG = "http://www.w3.org/2000/svg";

export function el<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  attrs: Record<string, string> = {},
  text?: string,
): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  if (text !== undefined) e.textContent = text;
  return e;
}

export function svg(
  tag: string,
  attrs: Record<string, string | number> = {},
  text?: string,
): SVGElement {
  const e = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, String(v));
  if (text !== undefined) e.textContent = text;
  return e;
}

// A section of the side column: its class, its label for assistive
// technology, and its heading.
export function sidePane(name: string, label: string, heading: string): HTMLElement {
  const section = el("section", { class: name, "aria-label": label });
  section.append(el("h2", {}, heading));
  return section;
}

// How far a tree laid out by d3 reaches: across from its root (x) and
// down (y).
export interface Extent {
  minX: number;
  maxX: number;
  maxY: number;
}

export function extent<T>(laid: HierarchyPointNode<T>): Extent {
  const e = { minX: 0, maxX: 0, maxY: 0 };
  laid.each((p) => {
    e.minX = Math.min(e.minX, p.x);
    e.maxX = Math.max(e.maxX, p.x);
    e.maxY = Math.max(e.maxY, p.y);
  });
  return e;
}

// An atom's label; "…" for a cell the trace has not given.
export function atomText(v: CellValue | undefined): string {
  if (!v) return "…";
  if ("symbol" in v) return v.symbol;
  if ("number" in v) return String(v.number);
  if ("sign" in v) return v.sign;
  return "·";
}
