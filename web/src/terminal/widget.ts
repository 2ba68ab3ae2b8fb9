// The terminal emulator widget behind a small interface, so the views can be tested without a
// real canvas and the widget library stays in this one file.
import { FitAddon } from '@xterm/addon-fit';
import { WebglAddon } from '@xterm/addon-webgl';
import { WebLinksAddon } from '@xterm/addon-web-links';
import { Terminal } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';
import type { CursorStyle } from '../bridge';
import type { TerminalColors } from './themes';

export interface WidgetOptions {
  fontFamily: string;
  fontSize: number;
  lineHeight: number;
  cursorStyle: CursorStyle;
  theme: TerminalColors;
}

export interface TerminalWidget {
  readonly cols: number;
  readonly rows: number;
  open(container: HTMLElement): void;
  fit(): void;
  /** Queues output; `written` runs once the widget has taken it into its buffer. */
  write(bytes: Uint8Array, written?: () => void): void;
  onInput(listener: (text: string) => void): void;
  /** Columns or rows changed (a fit after a resize, a font change, fonts that finished loading). */
  onResize(listener: (cols: number, rows: number) => void): void;
  setKeyHandler(handler: (event: KeyboardEvent) => boolean): void;
  selection(): string;
  focus(): void;
  /** The lines of the screen and the scrollback as text, for the end-to-end tests. */
  bufferText(): string;
  /** The last `lines` lines of the buffer up to the cursor: cheap enough to poll every frame. */
  bufferTail(lines: number): string;
  /** Takes new options live: fonts, cursor and colours, then redraws and fits again. */
  setOptions(options: WidgetOptions): void;
  dispose(): void;
}

export const SCROLLBACK_LINES = 10000;

function softwareGl(): boolean {
  return new URLSearchParams(window.location.search).get('gl') === 'software';
}

class XtermWidget implements TerminalWidget {
  private readonly term: Terminal;
  private readonly fitAddon = new FitAddon();
  private webgl: WebglAddon | null = null;
  private disposed = false;
  private stopFollowingFonts: () => void = () => {};

  constructor(options: WidgetOptions, onLink: (event: MouseEvent, uri: string) => void) {
    this.term = new Terminal({
      fontFamily: options.fontFamily,
      fontSize: options.fontSize,
      lineHeight: options.lineHeight,
      cursorStyle: options.cursorStyle,
      cursorBlink: true,
      theme: options.theme,
      scrollback: SCROLLBACK_LINES,
      allowProposedApi: true,
      // Links a program marks (OSC 8) take the same path as detected addresses; without a handler
      // the widget would ask its own English "navigate?" question and open nothing.
      linkHandler: { activate: (event, uri) => onLink(event, uri), allowNonHttpProtocols: false },
    });
    this.term.loadAddon(this.fitAddon);
    this.term.loadAddon(new WebLinksAddon(onLink));
  }

  get cols() {
    return this.term.cols;
  }
  get rows() {
    return this.term.rows;
  }

  open(container: HTMLElement) {
    this.term.open(container);
    this.followFonts();
    // The GPU renderer needs the widget in the page; without WebGL the default renderer stays.
    // Where WebGL would run on the CPU (the window says so), the default renderer is faster.
    if (softwareGl()) return this.tuneInput();
    try {
      const webgl = new WebglAddon();
      webgl.onContextLoss(() => {
        webgl.dispose();
        this.webgl = null;
      });
      this.term.loadAddon(webgl);
      this.webgl = webgl;
    } catch (err) {
      console.warn('WebGL renderer 不可用，回退 canvas', err);
    }
    this.tuneInput();
  }

  // The cell is measured with whatever font is there when the widget opens; a web font that loads
  // later (or any font change) would leave the first tab with the fallback's line height. So the
  // widget measures again once the fonts are ready and whenever more of them load.
  private followFonts() {
    const fonts = document.fonts;
    if (!fonts) return;
    const remeasure = () => {
      if (this.disposed) return;
      // A change of the family is what makes the widget measure its cell again; a trailing blank
      // changes the text, not the font stack.
      const family = this.term.options.fontFamily ?? '';
      this.term.options.fontFamily = family.endsWith(' ') ? family.trimEnd() : `${family} `;
      try {
        this.fitAddon.fit();
      } catch {
        /* hidden or being disposed: the next fit corrects it */
      }
    };
    void fonts.ready.then(remeasure);
    fonts.addEventListener('loadingdone', remeasure);
    this.stopFollowingFonts = () => fonts.removeEventListener('loadingdone', remeasure);
  }

  private tuneInput() {
    const input = this.term.textarea;
    if (input) {
      input.setAttribute('autocapitalize', 'off');
      input.setAttribute('autocorrect', 'off');
      input.setAttribute('autocomplete', 'off');
      input.spellcheck = false;
    }
  }

  fit() {
    this.fitAddon.fit();
  }

  write(bytes: Uint8Array, written?: () => void) {
    this.term.write(bytes, written);
  }

  onInput(listener: (text: string) => void) {
    this.term.onData(listener);
  }

  onResize(listener: (cols: number, rows: number) => void) {
    this.term.onResize(({ cols, rows }) => listener(cols, rows));
  }

  setKeyHandler(handler: (event: KeyboardEvent) => boolean) {
    this.term.attachCustomKeyEventHandler(handler);
  }

  selection() {
    return this.term.hasSelection() ? this.term.getSelection() : '';
  }

  focus() {
    this.term.focus();
  }

  bufferText() {
    const buffer = this.term.buffer.active;
    const lines: string[] = [];
    for (let i = 0; i < buffer.length; i++) lines.push(buffer.getLine(i)?.translateToString(true) ?? '');
    return lines.join('\n').trimEnd();
  }

  bufferTail(count: number) {
    const buffer = this.term.buffer.active;
    // Up to the cursor's line: below it the screen is still blank.
    const end = Math.min(buffer.length, buffer.baseY + buffer.cursorY + 1);
    const lines: string[] = [];
    for (let i = Math.max(0, end - count); i < end; i++) {
      lines.push(buffer.getLine(i)?.translateToString(true) ?? '');
    }
    return lines.join('\n').trimEnd();
  }

  setOptions(options: WidgetOptions) {
    this.term.options.fontFamily = options.fontFamily;
    this.term.options.fontSize = options.fontSize;
    this.term.options.lineHeight = options.lineHeight;
    this.term.options.cursorStyle = options.cursorStyle;
    this.term.options.theme = options.theme;
    // Each step may fail while the widget is hidden or its renderer is being replaced; the next
    // change or resize redraws anyway.
    try {
      this.webgl?.clearTextureAtlas();
    } catch {
      /* ignored */
    }
    try {
      this.term.refresh(0, this.term.rows - 1);
    } catch {
      /* ignored */
    }
    try {
      this.fitAddon.fit();
    } catch {
      /* ignored */
    }
  }

  dispose() {
    this.disposed = true;
    this.stopFollowingFonts();
    this.term.dispose();
  }
}

export function createTerminalWidget(
  options: WidgetOptions,
  onLink: (event: MouseEvent, uri: string) => void,
): TerminalWidget {
  return new XtermWidget(options, onLink);
}
