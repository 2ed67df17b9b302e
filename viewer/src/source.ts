// The Lisp source of the run, when the trace holds it, with the lines of
// the shown cycle's expression lit.
import { Trace, SourceEvent } from "./trace";
import { Pane, el, sidePane } from "./layout";

export class SourcePane implements Pane {
  readonly element: HTMLElement;
  private lines: HTMLElement[] = [];

  constructor(
    private t: Trace,
    source: SourceEvent,
  ) {
    this.element = sidePane("source-pane", "source", `Source: ${source.name}`);
    const box = el("pre", { class: "source" });
    for (const line of source.text.split("\n")) {
      const span = el("span", { class: "src-line" }, line + "\n");
      this.lines.push(span);
      box.append(span);
    }
    this.element.append(box);
  }

  show(k: number): void {
    const pos = this.t.cycles[k].source;
    for (const s of this.lines) s.classList.remove("current");
    if (!pos) return;
    const endLine = pos.end_line ?? pos.line;
    for (let n = pos.line; n <= endLine; ++n) this.lines[n - 1]?.classList.add("current");
    this.lines[pos.line - 1]?.scrollIntoView({ block: "nearest" });
  }
}
