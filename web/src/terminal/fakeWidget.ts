// A stand-in for the terminal widget in component tests: records what the view does with it.
import type { TerminalWidget, WidgetOptions } from './widget';

export const SCROLLBACK_LINES = 10000;

export class FakeWidget implements TerminalWidget {
  cols = 80;
  rows = 24;
  written: Uint8Array[] = [];
  options: WidgetOptions;
  disposed = false;
  selected = '';
  inputListener: ((text: string) => void) | null = null;
  keyHandler: ((e: KeyboardEvent) => boolean) | null = null;
  constructor(
    options: WidgetOptions,
    readonly onLink: (event: MouseEvent, uri: string) => void,
  ) {
    this.options = options;
  }
  open() {}
  fit() {}
  /** Write callbacks not yet run; a test runs them with `finishWrites`, as the real widget would. */
  pendingWrites: (() => void)[] = [];
  write(bytes: Uint8Array, written?: () => void) {
    this.written.push(bytes);
    if (written) this.pendingWrites.push(written);
  }
  finishWrites() {
    for (const done of this.pendingWrites.splice(0)) done();
  }
  onInput(listener: (text: string) => void) {
    this.inputListener = listener;
  }
  onResize() {}
  setKeyHandler(handler: (e: KeyboardEvent) => boolean) {
    this.keyHandler = handler;
  }
  selection() {
    return this.selected;
  }
  focused = 0;
  focus() {
    this.focused++;
  }
  bufferText() {
    return this.text();
  }
  bufferTail(lines: number) {
    return this.text().split('\n').slice(-lines).join('\n').trimEnd();
  }
  setOptions(options: WidgetOptions) {
    this.options = options;
  }
  dispose() {
    this.disposed = true;
  }
  text(): string {
    return this.written.map((b) => new TextDecoder().decode(b)).join('');
  }
}

export const widgets: FakeWidget[] = [];

export function createTerminalWidget(
  options: WidgetOptions,
  onLink: (event: MouseEvent, uri: string) => void,
): TerminalWidget {
  const w = new FakeWidget(options, onLink);
  widgets.push(w);
  return w;
}
