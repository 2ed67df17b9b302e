// R drawn as the stack of saved states it is: each choice point is the
// list (S E C D . R) that "$sor" pushed, its fields in the short form of
// the text trace.
import { Trace } from "./trace";
import { atomText, el } from "./layout";

// A short text of a cell from the table; cells that the walk did not
// reach are written "…".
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

// The choice points on R at cycle index `k`, from the newest.
export function drawStack(t: Trace, root: number, k: number): HTMLElement {
  const seen = new Set(t.walk(root, k));
  const list = el("ol", { class: "stack" });
  let p = root;
  for (let frame = 0; ; ++frame) {
    const v = t.cell(p, k);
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
      const qv = t.cell(q, k);
      if (!seen.has(q) || !qv || !("pair" in qv)) {
        complete = false;
        break;
      }
      fields.append(el("dt", {}, name), el("dd", {}, shortText(t, qv.pair[0], k, seen, 0)));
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
