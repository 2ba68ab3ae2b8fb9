// Where a typed key's time goes inside the page, for the key benchmark (web/e2e/bench_keys.mjs):
// the moment the key handler ran, its write was sent and answered, its echo's output arrived, the
// widget parsed it and the next animation frame came. Off unless the benchmark starts it; while
// off, each note is one test of a null and nothing is kept.

/** One key, in wall-clock milliseconds (the page's time origin plus its clock). */
export interface KeyHops {
  key: number;
  sent?: number;
  answered?: number;
  data?: number;
  parsed?: number;
  frame?: number;
}

const LIMIT = 10_000;
let entries: KeyHops[] | null = null;
// The latest key whose echo has not arrived yet.
let open: KeyHops | null = null;

const wall = () => performance.timeOrigin + performance.now();

export function traceKey(): void {
  if (!entries || entries.length >= LIMIT) return;
  open = { key: wall() };
  entries.push(open);
}

/** The write of the latest key went out; its answer is noted on the returned entry. */
export function traceSent(): KeyHops | null {
  if (!open || open.sent !== undefined) return null;
  open.sent = wall();
  return open;
}

export function traceAnswered(entry: KeyHops | null): void {
  if (entry) entry.answered = wall();
}

/** Output arrived for the view; the entry it echoes, to be finished when the widget has parsed it. */
export function traceData(): KeyHops | null {
  if (!open || open.sent === undefined) return null;
  const entry = open;
  entry.data = wall();
  open = null;
  return entry;
}

export function traceParsed(entry: KeyHops): void {
  entry.parsed = wall();
  // The widget draws in its own animation-frame callback, asked for while it parsed; this one
  // comes after it in the same frame.
  requestAnimationFrame(() => {
    entry.frame = wall();
  });
}

export function startKeyTrace(): void {
  entries = [];
  open = null;
}

export function takeKeyTrace(): KeyHops[] {
  const taken = entries ?? [];
  entries = null;
  open = null;
  return taken;
}

declare global {
  interface Window {
    __vornKeyTrace?: { start(): void; take(): KeyHops[] };
  }
}

export function installKeyTraceHook(target: Window = window): void {
  target.__vornKeyTrace ??= { start: startKeyTrace, take: takeKeyTrace };
}
