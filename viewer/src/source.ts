// The source of the run (the Lisp program, or for a run of machine code the
// code itself) with the expression of the shown cycle's instruction lit and
// kept in view, and that cycle's place as FILE:LINE:COL.
import { Trace, SourceEvent, PlaceEvent } from "./trace";
import { Pane, el, sidePane } from "./layout";

// The offset in `text` of line `line`, column `column` (both from 1), or
// -1 when the text has no such place.
export function offsetOf(text: string, line: number, column: number): number {
  if (line < 1) return -1;
  let at = 0;
  for (let n = 1; n < line; ++n) {
    const next = text.indexOf("\n", at);
    if (next < 0) return -1;
    at = next + 1;
  }
  const end = text.indexOf("\n", at);
  const length = (end < 0 ? text.length : end) - at;
  return column >= 1 && column - 1 < length ? at + column - 1 : -1;
}

const DELIMITERS = ' \t\r\n()[]";';

// Where the expression that starts at `start` ends: a list to its closing
// parenthesis (past strings, character names and comments inside it), a
// string to its closing quote, a quoted datum with its quote, an atom to
// the next delimiter.
export function expressionEnd(text: string, start: number): number {
  let i = start;
  while (i < text.length && "'`,@".includes(text[i])) ++i;
  if (i >= text.length) return text.length;
  const stringEnd = (from: number): number => {
    let j = from + 1;
    while (j < text.length && text[j] !== '"') j += text[j] === "\\" ? 2 : 1;
    return Math.min(text.length, j + 1);
  };
  if (text[i] === '"') return stringEnd(i);
  if (text[i] !== "(" && text[i] !== "[") {
    let j = i;
    if (text.startsWith("#\\", j)) j += 3; // a character, which may be a delimiter
    while (j < text.length && !DELIMITERS.includes(text[j])) ++j;
    return Math.max(j, i + 1);
  }
  let depth = 0;
  for (let j = i; j < text.length;) {
    const c = text[j];
    if (c === '"') {
      j = stringEnd(j);
      continue;
    }
    if (c === ";") {
      const eol = text.indexOf("\n", j);
      j = eol < 0 ? text.length : eol;
      continue;
    }
    if (text.startsWith("#\\", j)) {
      j += 3;
      continue;
    }
    if (c === "(" || c === "[") ++depth;
    if (c === ")" || c === "]") {
      --depth;
      if (depth === 0) return j + 1;
    }
    ++j;
  }
  return text.length;
}

// FILE:LINE:COL of a place, as the terminal names it.
export function placeText(p: PlaceEvent | undefined): string {
  return p ? `${p.file}:${p.line}:${p.column}` : "";
}

export class SourcePane implements Pane {
  readonly element: HTMLElement;
  private box = el("pre", { class: "source" });
  private place = el("code", { "data-place": "" });
  private proc = el("span", { class: "proc" });
  private text: string;
  private shown?: PlaceEvent | null;

  constructor(
    private t: Trace,
    private source: SourceEvent | undefined,
  ) {
    const heading = source ? `Source: ${source.name}` : "Source";
    this.element = sidePane("source-pane", "source", heading);
    const where = el("p", { class: "place" });
    where.append(this.place, this.proc);
    // Every line ends with a line break, the last one too.
    this.text = source ? source.text + "\n" : "";
    this.box.textContent = this.text;
    this.element.append(where, this.box);
  }

  show(k: number): void {
    const p = this.t.placeOf(k);
    const where = placeText(p);
    this.place.setAttribute("data-place", where);
    this.place.textContent = where;
    this.proc.textContent = p?.proc ? ` in ${p.proc}` : "";
    if ((p ?? null) === this.shown) return;
    this.shown = p ?? null;
    const start =
      p && this.source && p.file === this.source.name ? offsetOf(this.text, p.line, p.column) : -1;
    if (start < 0) {
      this.box.textContent = this.text;
      return;
    }
    const end = expressionEnd(this.text, start);
    const lit = el("mark", { class: "lit", "data-lit": where }, this.text.slice(start, end));
    this.box.replaceChildren(
      document.createTextNode(this.text.slice(0, start)),
      lit,
      document.createTextNode(this.text.slice(end)),
    );
    // Into view within the pane alone: the page itself does not move.
    const r = lit.getBoundingClientRect();
    const b = this.box.getBoundingClientRect();
    if (r.top < b.top || r.bottom > b.bottom)
      this.box.scrollTop += r.top - b.top - Math.max(0, (b.height - r.height) / 3);
    if (r.left < b.left || r.right > b.right) this.box.scrollLeft += r.left - b.left - 16;
  }
}
