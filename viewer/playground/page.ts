// The playground page: a program typed, pasted, picked from the examples
// or opened from a link; compiled (its code shown with the source place of
// each line, or its error lit in the editor); run on either machine in a
// worker (worker.ts) with its answers, the next one, all of them or their
// count; and stepped through with the viewer of --view (../src/main.ts),
// a window of cycles at a time, which the worker writes from the run's
// checkpoints wherever in the run it is asked for.
import { Editor } from "./editor";
import { hashOfProgram, looksLikeCode, Program, programFromHash } from "./link";
import { mergeWindow } from "./merge";
import { Mode, Place, Reply, Request, Status } from "./protocol";
import { Viewer } from "../src/main";
import { Trace } from "../src/trace";
import { el } from "../src/layout";

interface Example extends Program {
  name: string;
}

// The cycles of one window of the viewer. The worker writes a window in
// some milliseconds per hundred cycles, plus the cycles from the
// checkpoint before it, run again.
const WINDOW = 400;

function data(id: string): string {
  return document.getElementById(id)?.textContent ?? "";
}

const examples = JSON.parse(data("secdr-examples")) as Example[];

class Playground {
  private editor: Editor;
  private worker: Worker;
  private ready = false;
  private queue: Request[] = [];
  private lisp = true;
  private afterCompile: Mode | undefined;
  private mode: Mode = "first";
  private status: Status | undefined;
  private viewer: Viewer | undefined;
  private trace: Trace | undefined;
  private asked = false;
  private target = 0;
  private outline = "";
  private answerLines: string[] = [];
  // Whether the page waits for its worker, and how many times it has
  // stopped waiting (for tests: an action is over when this grows).
  private busy = false;
  private running = false;
  private replies = 0;

  private exampleBox = el("select", { "data-control": "example", "aria-label": "example" });
  private languageBox = el("select", { "data-control": "language", "aria-label": "language" });
  private argsBox = el("input", { "data-control": "args", "aria-label": "arguments", size: "24" });
  private machineBox = el("select", { "data-control": "machine", "aria-label": "machine" });
  private cellsBox = el("input", {
    "data-control": "cells",
    "aria-label": "pool in cells",
    type: "number",
    min: "1",
    value: "32767",
  });
  private limitBox = el("input", {
    "data-control": "max-cycles",
    "aria-label": "cycle limit",
    type: "number",
    min: "0",
    value: "100000000",
  });
  private linkBox = el("input", { "data-control": "link", "aria-label": "link", readonly: "" });
  private answerBox = el("div", { class: "answer", "data-answer": "" });
  private statusBox = el("div", { class: "run-status", role: "status", "data-status": "" });
  private answersBox = el("pre", { class: "answers" });
  private reportBox = el("pre", { class: "report" });
  private codeBox = el("pre", { class: "code-view", "aria-label": "code" });
  private steps = el("section", { class: "steps", "aria-label": "the run, cycle by cycle" });

  constructor(root: HTMLElement) {
    for (const [k, e] of examples.entries())
      this.exampleBox.append(el("option", { value: String(k) }, e.name));
    this.exampleBox.prepend(el("option", { value: "" }, "— an example —"));
    this.exampleBox.value = "";
    this.languageBox.append(
      el("option", { value: "lisp" }, "Lisp"),
      el("option", { value: "code" }, "machine code"),
    );
    this.machineBox.append(
      el("option", { value: "roomy" }, "roomy machine"),
      el("option", { value: "exact" }, "exact machine"),
    );

    const head = el("header");
    head.append(el("h1", {}, "secdr playground"));
    const bar = el("div", { class: "bar" });
    const label = (text: string, box: HTMLElement) => {
      const l = el("label", {}, text + " ");
      l.append(box);
      return l;
    };
    bar.append(
      this.exampleBox,
      this.languageBox,
      label("arguments", this.argsBox),
      this.machineBox,
      label("pool", this.cellsBox),
      label("cycle limit", this.limitBox),
    );
    const actions = el("nav", { class: "actions", "aria-label": "run" });
    const button = (text: string, name: string, action: () => void) => {
      const b = el("button", { type: "button", "data-action": name }, text);
      b.addEventListener("click", action);
      actions.append(b);
    };
    button("compile", "compile", () => this.compile(undefined));
    button("run", "run", () => this.compile("first"));
    button("next answer", "next", () => this.next());
    button("all answers", "all", () => this.compile("all"));
    button("count", "count", () => this.compile("count"));
    button("stop", "stop", () => this.post({ type: "stop" }));
    button("share", "share", () => this.share());
    actions.append(this.linkBox);

    const editorBox = el("div", { class: "editor" });
    const left = el("section", { class: "edit", "aria-label": "program" });
    left.append(bar, editorBox, actions);
    const right = el("section", { class: "output", "aria-label": "answers" });
    right.append(
      this.statusBox,
      this.answerBox,
      this.answersBox,
      this.reportBox,
      el("h2", {}, "Code"),
      this.codeBox,
    );
    const top = el("div", { class: "top" });
    top.append(left, right);
    root.append(head, top, this.steps);

    this.editor = new Editor(editorBox, "");
    const opened = programFromHash(location.hash);
    if (opened) this.load(opened);
    else if (examples.length > 0) this.pick(0);
    this.exampleBox.addEventListener("change", () => {
      if (this.exampleBox.value !== "") this.pick(Number(this.exampleBox.value));
    });
    this.languageBox.addEventListener("change", () => {
      this.lisp = this.languageBox.value === "lisp";
      this.machineBox.value = this.lisp ? "roomy" : "exact";
    });
    window.addEventListener("hashchange", () => {
      const p = programFromHash(location.hash);
      if (p && (p.source !== this.editor.text || p.args !== this.argsBox.value)) this.load(p);
    });

    const source = new Blob([data("secdr-worker")], { type: "text/javascript" });
    this.worker = new Worker(URL.createObjectURL(source));
    this.worker.onmessage = (e: MessageEvent<Reply>) => this.reply(e.data);
    this.worker.onerror = (e) => this.say(`the machine's worker failed: ${e.message}`);
    this.say("loading the machine…");
  }

  private pick(k: number): void {
    this.load(examples[k]);
    this.exampleBox.value = String(k);
  }

  private load(p: Program): void {
    this.editor.text = p.source;
    this.argsBox.value = p.args;
    this.lisp = p.lisp;
    this.languageBox.value = p.lisp ? "lisp" : "code";
    this.machineBox.value = p.lisp ? "roomy" : "exact";
    this.codeBox.textContent = "";
    this.reportBox.textContent = "";
  }

  private post(r: Request): void {
    if (this.ready) this.worker.postMessage(r);
    else this.queue.push(r);
  }

  private say(text: string): void {
    this.statusBox.textContent = text;
  }

  private wait(): void {
    this.busy = true;
  }

  private over(): void {
    this.busy = false;
    ++this.replies;
  }

  private compile(then: Mode | undefined): void {
    // A run that goes on ends first: the worker takes one thing at a time.
    if (this.running) this.post({ type: "stop" });
    this.wait();
    this.editor.clear();
    this.afterCompile = then;
    this.reportBox.textContent = "";
    this.post({
      type: "compile",
      source: this.editor.text,
      args: this.argsBox.value,
      lisp: this.lisp,
    });
  }

  private run(mode: Mode): void {
    this.running = true;
    this.mode = mode;
    if (mode !== "next") this.answerLines = [];
    this.say("running…");
    this.post({
      type: "run",
      mode,
      exact: this.machineBox.value === "exact",
      cells: Number(this.cellsBox.value) || 32767,
      maxCycles: Math.max(0, Math.round(Number(this.limitBox.value) || 0)),
    });
  }

  private next(): void {
    if (this.status?.state !== "answer") {
      this.say("no run has an answer to go on from: run it first");
      return;
    }
    this.wait();
    this.run("next");
  }

  private share(): void {
    const hash = hashOfProgram({
      source: this.editor.text,
      args: this.argsBox.value,
      lisp: this.lisp,
    });
    history.replaceState(null, "", hash);
    this.linkBox.value = location.href;
    this.linkBox.select();
  }

  private mark(place: Place | undefined, message: string): void {
    if (place) this.editor.mark(place, message);
  }

  private reply(r: Reply): void {
    switch (r.type) {
      case "ready":
        this.ready = true;
        this.say("ready");
        for (const q of this.queue) this.worker.postMessage(q);
        this.queue = [];
        break;
      case "compiled":
        if (!r.result.ok) {
          this.codeBox.textContent = "";
          this.answerBox.textContent = r.result.error ?? "";
          this.say("the program does not compile");
          this.mark(r.result.place, r.result.error ?? "");
          this.over();
          return;
        }
        this.codeBox.textContent = r.result.code ?? "";
        if (this.afterCompile) {
          this.run(this.afterCompile);
        } else {
          this.say("compiled");
          this.over();
        }
        break;
      case "started":
        if (!r.ok) {
          this.answerBox.textContent = r.line ?? "";
          this.say("the program could not be read");
          this.mark(r.place, r.line ?? "");
          this.running = false;
          this.over();
        }
        break;
      case "progress":
        this.say(`running… ${r.status.cycles} cycles`);
        break;
      case "answer":
        this.answerLines.push(r.status.line ?? "");
        this.answerBox.textContent = r.status.line ?? "";
        this.answersBox.textContent = this.answerLines.join("\n");
        break;
      case "done":
        this.finished(r.status, r.mode);
        break;
      case "window":
        if (r.outline !== undefined) this.outline = r.outline;
        this.show(r.text);
        this.over();
        break;
    }
  }

  private finished(s: Status, mode: Mode): void {
    this.running = false;
    this.status = s;
    const line = s.line ?? "";
    switch (s.state) {
      case "answer":
        this.answerLines.push(line);
        this.answerBox.textContent = line;
        this.say(`answer ${s.answers} after ${s.cycles} cycles`);
        break;
      case "no_answer":
        if (mode === "count") {
          this.answerBox.textContent = String(s.answers);
          this.say(`${s.answers} answer(s) in ${s.cycles} cycles`);
        } else {
          this.answerBox.textContent =
            s.answers === 0 || mode !== "all" ? line : (this.answerLines.at(-1) ?? "");
          this.say(
            `${mode === "all" ? `${s.answers} answer(s); ` : ""}no more answers after ${s.cycles} cycles`,
          );
        }
        break;
      case "stopped":
        this.say(`stopped after ${s.cycles} cycles`);
        break;
      case "failed":
      case "limit":
      case "breakpoint":
        this.answerBox.textContent = line;
        this.reportBox.textContent = s.report ?? "";
        this.say(`${s.state === "failed" ? "failed" : "stopped"} after ${s.cycles} cycles`);
        if (s.state === "failed") this.mark(s.place, line);
        break;
      default:
        break;
    }
    this.answersBox.textContent = mode === "all" ? this.answerLines.join("\n") : "";
    if (s.cycles > 0) this.reach(s.cycles, true);
    else this.over();
  }

  // Asks the worker for the window around cycle `cycle` of the run.
  private reach(cycle: number, outline = false): void {
    const last = this.status?.cycles ?? 0;
    const target = Math.max(1, Math.min(last, cycle));
    if (this.asked || last === 0) return;
    const t = this.trace;
    if (!outline && t && this.viewer && t.cycles.length > 0) {
      const first = t.cycles[0].cycle;
      if (target >= first && target <= t.cycles[t.cycles.length - 1].cycle) {
        this.viewer.go(target - first);
        return;
      }
    }
    this.asked = true;
    this.wait();
    this.target = target;
    const from =
      cycle >= last ? Math.max(1, last - WINDOW + 1) : Math.max(1, target - Math.floor(WINDOW / 2));
    this.post({ type: "window", from, count: WINDOW, outline });
  }

  private show(text: string): void {
    this.asked = false;
    const { events, skipped } = mergeWindow(text, this.outline);
    const trace = new Trace(events);
    this.trace = trace;
    this.viewer?.close();
    this.steps.replaceChildren();
    this.viewer = new Viewer(trace, this.steps, skipped, new Map(), {
      hash: false,
      reach: (cycle) => this.reach(cycle),
    });
    if (trace.cycles.length > 0) this.viewer.go(this.target - trace.cycles[0].cycle, false);
  }
}

const app = document.getElementById("playground");
if (app) {
  (window as unknown as { secdrPlayground: Playground }).secdrPlayground = new Playground(app);
}
