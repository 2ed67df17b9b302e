// The program's editor: CodeMirror 6, with the Lisp's highlighting (the
// Scheme mode of @codemirror/legacy-modes), bracket matching, line
// numbers, undo, and the places of a compile error or a failure lit as
// diagnostics.
//
// CodeMirror 6 from npm, through viewer/package-lock.json, rather than
// Debian's CodeMirror 5 (libjs-codemirror): the page is bundled with
// esbuild from the same lock file as the viewer, so the editor comes the
// same way as the viewer's own packages, only the parts used are bundled,
// its types let tsc check this code, and 5 is kept only for fixes.
import { EditorState } from "@codemirror/state";
import { EditorView, keymap, lineNumbers, highlightActiveLine } from "@codemirror/view";
import {
  StreamLanguage,
  bracketMatching,
  defaultHighlightStyle,
  syntaxHighlighting,
} from "@codemirror/language";
import { defaultKeymap, history, historyKeymap } from "@codemirror/commands";
import { scheme } from "@codemirror/legacy-modes/mode/scheme";
import { Diagnostic, lintGutter, setDiagnostics } from "@codemirror/lint";
import { Place } from "./protocol";

export class Editor {
  readonly view: EditorView;

  constructor(parent: HTMLElement, text: string) {
    this.view = new EditorView({
      parent,
      state: EditorState.create({
        doc: text,
        extensions: [
          lineNumbers(),
          highlightActiveLine(),
          history(),
          bracketMatching(),
          StreamLanguage.define(scheme),
          syntaxHighlighting(defaultHighlightStyle),
          lintGutter(),
          keymap.of([...defaultKeymap, ...historyKeymap]),
          EditorView.lineWrapping,
        ],
      }),
    });
  }

  get text(): string {
    return this.view.state.doc.toString();
  }

  set text(text: string) {
    this.view.dispatch({ changes: { from: 0, to: this.view.state.doc.length, insert: text } });
    this.clear();
  }

  // Lights the expression at `place` (to the end of its datum, or of its
  // token) with `message`.
  mark(place: Place, message: string): void {
    const doc = this.view.state.doc;
    const line = doc.line(Math.max(1, Math.min(doc.lines, place.line)));
    const from = Math.min(line.to, line.from + Math.max(0, place.column - 1));
    const to = Math.max(from + 1, datumEnd(doc.toString(), from));
    const d: Diagnostic = { from, to: Math.min(to, doc.length), severity: "error", message };
    this.view.dispatch(setDiagnostics(this.view.state, [d]));
    this.view.dispatch({ selection: { anchor: from }, scrollIntoView: true });
  }

  clear(): void {
    this.view.dispatch(setDiagnostics(this.view.state, []));
  }
}

// Where the datum that starts at `from` ends: its closing bracket, or the
// end of its token.
export function datumEnd(text: string, from: number): number {
  if (text[from] !== "(") {
    const m = /[\s()]/.exec(text.slice(from));
    return m ? from + m.index : text.length;
  }
  let depth = 0;
  for (let k = from; k < text.length; ++k) {
    const c = text[k];
    if (c === ";") {
      while (k < text.length && text[k] !== "\n") ++k;
    } else if (c === '"') {
      for (++k; k < text.length && text[k] !== '"'; ++k) if (text[k] === "\\") ++k;
    } else if (c === "(") {
      ++depth;
    } else if (c === ")" && --depth === 0) {
      return k + 1;
    }
  }
  return text.length;
}
