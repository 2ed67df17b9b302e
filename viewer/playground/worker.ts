// The worker of the playground page: the WebAssembly machine
// (src/playground/playground.cpp), compiled and run here so that a long
// run never holds the page. A run goes in slices, with a look at the
// page's messages between two, so that the stop button ends it.
import { Compiled, Mode, Reply, Request, Status } from "./protocol";

interface Module {
  ccall(name: string, ret: "string", types: string[], args: (string | number)[]): string;
}
declare const SecdrPlayground: () => Promise<Module>;

interface WorkerScope {
  postMessage(message: Reply): void;
  onmessage: ((e: MessageEvent<Request>) => void) | null;
}
const scope = self as unknown as WorkerScope;

// Cycles between two looks at the page's messages: some milliseconds.
const SLICE = 1 << 20;

let machine: Module | undefined;
let stopAsked = false;
let running = false;
const waiting: Request[] = [];

function call<T>(name: string, types: string[], args: (string | number)[]): T {
  return JSON.parse(machine!.ccall(name, "string", types, args)) as T;
}

// Lets the page's messages in: a stop asked while a run goes on.
function pause(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

async function run(mode: Mode, exact: boolean, cells: number, maxCycles: number) {
  if (mode !== "next") {
    const started = call<{ ok: boolean; line?: string; place?: Status["place"] }>(
      "playground_start",
      ["number", "number", "number"],
      [exact ? 1 : 0, cells, maxCycles],
    );
    scope.postMessage({ type: "started", ...started });
    if (!started.ok) return;
  }
  running = true;
  stopAsked = false;
  let next = mode === "next";
  try {
    for (;;) {
      const status = call<Status>(
        "playground_advance",
        ["number", "number"],
        [SLICE, next ? 1 : 0],
      );
      next = false;
      if (status.state === "running") {
        scope.postMessage({ type: "progress", status });
        await pause();
        if (stopAsked) {
          scope.postMessage({ type: "done", status: { ...status, state: "stopped" }, mode });
          return;
        }
        continue;
      }
      if ((mode === "all" || mode === "count") && status.state === "answer") {
        if (mode === "all") scope.postMessage({ type: "answer", status });
        next = true;
        continue;
      }
      scope.postMessage({ type: "done", status, mode });
      return;
    }
  } finally {
    running = false;
  }
}

function handle(r: Request): void {
  switch (r.type) {
    case "compile": {
      const result = call<Compiled>(
        "playground_compile",
        ["string", "string", "number"],
        [r.source, r.args, r.lisp ? 1 : 0],
      );
      scope.postMessage({ type: "compiled", result });
      break;
    }
    case "run":
      void run(r.mode, r.exact, r.cells, r.maxCycles).then(() => {
        while (waiting.length > 0 && !running) handle(waiting.shift()!);
      });
      break;
    case "window": {
      const start = performance.now();
      const text = machine!.ccall(
        "playground_window",
        "string",
        ["number", "number"],
        [r.from, r.count],
      );
      const outline = r.outline
        ? machine!.ccall("playground_outline", "string", [], [])
        : undefined;
      scope.postMessage({ type: "window", text, outline, ms: performance.now() - start });
      break;
    }
    case "stop":
      stopAsked = true;
      break;
  }
}

scope.onmessage = (e) => {
  const r = e.data;
  if (r.type === "stop") stopAsked = true;
  else if (!machine || running) waiting.push(r);
  else handle(r);
};

void SecdrPlayground().then((m) => {
  machine = m;
  scope.postMessage({ type: "ready" });
  while (waiting.length > 0 && !running) handle(waiting.shift()!);
});
