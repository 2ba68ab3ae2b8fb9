// A read-only hook for the end-to-end tests: the text the visible terminal holds. The GPU renderer
// draws on a canvas, so the page's DOM does not carry the terminal's text.
declare global {
  interface Window {
    __getTerminalText?: () => string;
    /** The last `lines` lines of the visible terminal: for polling while output floods. */
    __getTerminalTail?: (lines: number) => string;
    /**
     * For the benchmark: feeds bytes straight into the visible terminal widget, bypassing the back
     * end, and calls `done` once the widget has written them. It never reaches a shell.
     */
    __feedTerminalWidget?: (bytes: Uint8Array, done: () => void) => void;
  }
}

type Reader = {
  visible(): boolean;
  text(): string;
  tail(lines: number): string;
  feed(bytes: Uint8Array, done: () => void): void;
};
const readers = new Set<Reader>();

export function registerTerminalText(reader: Reader): () => void {
  readers.add(reader);
  window.__getTerminalText ??= () => [...readers].find((r) => r.visible())?.text() ?? '';
  window.__getTerminalTail ??= (lines) => [...readers].find((r) => r.visible())?.tail(lines) ?? '';
  window.__feedTerminalWidget ??= (bytes, done) => [...readers].find((r) => r.visible())?.feed(bytes, done);
  return () => readers.delete(reader);
}
