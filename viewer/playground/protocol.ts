// The messages between the page and its worker, which holds the machine.

export type Mode = "first" | "next" | "all" | "count";

export type Request =
  | { type: "compile"; source: string; args: string; lisp: boolean }
  | { type: "run"; mode: Mode; exact: boolean; cells: number; maxCycles: number }
  | { type: "stop" }
  | { type: "window"; from: number; count: number; outline: boolean };

// A place in the editor: line and column from 1.
export interface Place {
  line: number;
  column: number;
}

export interface Compiled {
  ok: boolean;
  code?: string;
  error?: string;
  place?: Place;
}

// How a run stands after the worker's last slice of it.
export interface Status {
  state:
    "running" | "answer" | "no_answer" | "breakpoint" | "limit" | "failed" | "stopped" | "none";
  cycles: number;
  answers: number;
  line?: string;
  report?: string;
  place?: Place;
}

export type Reply =
  | { type: "ready" }
  | { type: "compiled"; result: Compiled }
  | { type: "started"; ok: boolean; line?: string; place?: Place }
  | { type: "progress"; status: Status }
  | { type: "answer"; status: Status }
  | { type: "done"; status: Status; mode: Mode }
  | { type: "window"; text: string; outline?: string; ms: number };
