// A read-only hook for the end-to-end tests: the text the visible terminal holds. The GPU renderer
// draws on a canvas, so the page's DOM does not carry the terminal's text.
declare global {
  interface Window {
    __getTerminalText?: () => string;
  }
}

type Reader = { visible(): boolean; text(): string };
const readers = new Set<Reader>();

export function registerTerminalText(reader: Reader): () => void {
  readers.add(reader);
  window.__getTerminalText ??= () => [...readers].find((r) => r.visible())?.text() ?? '';
  return () => readers.delete(reader);
}
