// The trace of a window of a run, for the viewer: the window's own events
// (its cycles, cells and texts, and the search's events among its cycles)
// with the outline's events of the whole run before and after it, and the
// answers, the failure and the end of the run from the outline. The worker
// writes both with the same numbering of choices (host/stepped_run.h).
import { TraceEvent, parseLines, Skipped } from "../src/trace";

const OWN = new Set(["text", "cell", "cycle", "choice", "backtrack", "collection", "cells"]);
const WHOLE = new Set(["answer", "failure", "end"]);

export function mergeWindow(
  windowText: string,
  outlineText: string,
): { events: TraceEvent[]; skipped: Skipped[] } {
  const win = parseLines(windowText);
  const outline = parseLines(outlineText);
  const cycles = win.events.filter((e) => e.type === "cycle").map((e) => e.cycle);
  const from = cycles.length > 0 ? Math.min(...cycles) : Infinity;
  const last = cycles.length > 0 ? Math.max(...cycles) : -Infinity;
  const head = win.events.filter((e) => e.type === "header" || e.type === "source");
  const cycleOf = (e: TraceEvent) => ("cycle" in e ? e.cycle : 0);
  const around = (keep: (c: number) => boolean) =>
    outline.events.filter((e) => OWN.has(e.type) && keep(cycleOf(e)));
  // A "$sor" on the window's last cycle: the writer names its choice at
  // the next cycle, which the window does not run; the outline's stands in.
  const own = win.events.filter((e) => OWN.has(e.type));
  const chosen = new Set(own.flatMap((e) => (e.type === "choice" ? [e.id] : [])));
  const unnamed = outline.events.filter(
    (e) => e.type === "choice" && e.cycle >= from && e.cycle <= last && !chosen.has(e.id),
  );
  const events = [
    ...head,
    ...around((c) => c < from),
    ...own,
    ...unnamed,
    ...around((c) => c > last),
    ...outline.events.filter((e) => WHOLE.has(e.type)),
  ];
  return { events, skipped: [...win.skipped, ...outline.skipped] };
}
