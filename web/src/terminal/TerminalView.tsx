// One terminal widget joined to one back-end session.
import { useEffect, useRef } from 'react';
import {
  encodeBase64,
  sessionClose,
  sessionOpen,
  sessionResize,
  sessionWrite,
  shellOpen,
  type AppSettings,
} from '../bridge';
import { isWindowShortcutForTerminal } from '../frame/keys';
import { panelSlots } from '../frame/slots';
import { useSettingsStore } from '../settings/settingsStore';
import { registerTerminalText } from './inspection';
import { registerTerminalFocus, terminalMayTakeFocus } from './focus';
import { installKeyTraceHook, traceAnswered, traceData, traceKey, traceParsed, traceSent } from './keyTrace';
import { acknowledge } from './outputFlow';
import { openSessionStream } from './sessionStream';
import { useTabStore } from './tabStore';
import { resolveTheme } from './themes';
import { createTerminalWidget, type TerminalWidget, type WidgetOptions } from './widget';

export interface TerminalViewProps {
  /** The tab's session, when it already has one: the view attaches instead of opening. */
  sessionId: string | null;
  visible: boolean;
  onOpened(sessionId: string): void;
  onExit(): void;
}

const WEBKIT_SHIFT_GAP_MS = 50;
const encoder = new TextEncoder();

function widgetOptions(settings: AppSettings): WidgetOptions {
  const t = settings.terminal;
  return {
    fontFamily: t.font_family,
    fontSize: t.font_size,
    lineHeight: t.line_height,
    cursorStyle: t.cursor_style,
    theme: resolveTheme(t.theme, settings.ui.theme_mode).colors,
  };
}

function isWebKitPage(): boolean {
  const ua = navigator.userAgent;
  return ua.includes('AppleWebKit') && !ua.includes('Chrome');
}

/** Follows a link from the output: into the browser panel when it is open, else to the system. */
export function openLink(event: MouseEvent, uri: string): void {
  if (!(event.metaKey || event.ctrlKey)) return;
  // Only web addresses leave the terminal: a program's link to file: or anything else opens nothing.
  if (!/^https?:\/\//i.test(uri)) return;
  const browser = panelSlots.browser;
  if (browser && browser.panelOpen()) {
    const area = document.querySelector('[aria-label="浏览器内容"]');
    if (!area) {
      shellOpen(uri).catch(() => {});
      return;
    }
    const r = area.getBoundingClientRect();
    browser.openTab(uri, { x: r.x, y: r.y, w: r.width, h: r.height }).catch((err) => {
      console.warn('openTab 失败 fallback 系统浏览器', err);
      shellOpen(uri).catch(() => {});
    });
    return;
  }
  shellOpen(uri).catch((err) => console.warn('shellOpen 失败', err));
}

export function TerminalView({ sessionId, visible, onOpened, onExit }: TerminalViewProps) {
  const containerRef = useRef<HTMLDivElement>(null);
  const callbacks = useRef({ onOpened, onExit });
  callbacks.current = { onOpened, onExit };
  // The session the view was created for; a later change comes from this view's own report.
  const initialSession = useRef(sessionId);
  const visibleRef = useRef(visible);
  visibleRef.current = visible;
  const widgetRef = useRef<TerminalWidget | null>(null);

  useEffect(() => {
    const container = containerRef.current!;
    const widget = createTerminalWidget(widgetOptions(useSettingsStore.getState().settings), openLink);
    let removed = false;
    let session: string | null = initialSession.current;
    let lastInputAt = 0;
    let swallowPress: string | null = null;

    // Every input goes out at once, never behind the answer of an earlier write: the back end
    // takes a tab's writes in the order they were sent.
    const send = (bytes: Uint8Array, failure: string) => {
      if (!session) return;
      const traced = traceSent();
      const written = sessionWrite(session, encodeBase64(bytes));
      if (traced) written.then(() => traceAnswered(traced), () => {});
      written.catch((err) => console.error(failure, err));
    };

    widget.open(container);
    widget.setKeyHandler((e) => {
      if (e.type === 'keypress' && swallowPress !== null) {
        const same = e.key === swallowPress;
        swallowPress = null;
        if (same) return false;
      }
      if (e.type !== 'keydown') return true;
      traceKey();
      if (isWindowShortcutForTerminal(e)) return false;
      if (e.metaKey || e.ctrlKey) {
        if (e.key.toLowerCase() === 'c') {
          const selected = widget.selection();
          if (selected) {
            navigator.clipboard?.writeText(selected).catch(() => {});
            return false;
          }
        }
        return true;
      }
      // WebKit loses shifted symbols typed quickly after other input; send them ourselves.
      if (
        isWebKitPage() &&
        session &&
        e.shiftKey &&
        !e.altKey &&
        [...e.key].length === 1 &&
        !/^[A-Za-z]$/.test(e.key) &&
        performance.now() - lastInputAt > WEBKIT_SHIFT_GAP_MS
      ) {
        lastInputAt = performance.now();
        swallowPress = e.key;
        send(encoder.encode(e.key), 'WebKit workaround sessionWrite 失败');
        return false;
      }
      return true;
    });
    widget.fit();
    // A new cell size (fonts loaded late, a font setting) changes the grid without any change of
    // the container's size; the shell must learn the new size all the same.
    widget.onResize((cols, rows) => {
      if (session) sessionResize(session, cols, rows).catch(() => {});
    });
    widget.onInput((text) => {
      lastInputAt = performance.now();
      send(encoder.encode(text), '写入失败');
    });

    const stopInspection = registerTerminalText({
      visible: () => visibleRef.current,
      text: () => widget.bufferText(),
      tail: (lines) => widget.bufferTail(lines),
      feed: (bytes, done) => widget.write(bytes, done),
    });
    installKeyTraceHook();
    const stopFocus = registerTerminalFocus({ visible: () => visibleRef.current, focus: () => widget.focus() });
    widgetRef.current = widget;
    const stream = openSessionStream();
    // Bytes handed to the widget and not yet written by it; acknowledged when it has written them,
    // or when the view goes away before it did, so the session never waits for a gone widget.
    // Their holds (see DataHandler) go the same way.
    let unwritten = 0;
    const holding = new Set<() => void>();
    const attach = (id: string) =>
      stream.attach(
        id,
        (bytes, acknowledged, done) => {
          const traced = traceData();
          holding.add(done);
          const written = () => {
            if (traced) traceParsed(traced);
            holding.delete(done);
            done();
          };
          if (acknowledged) {
            widget.write(bytes, written);
          } else {
            unwritten += bytes.length;
            widget.write(bytes, () => {
              written();
              if (removed) return;
              unwritten -= bytes.length;
              acknowledge(id, bytes.length);
            });
          }
          const tab = useTabStore.getState().tabs.find((t) => t.sessionId === id);
          if (tab) useTabStore.getState().markUnread(tab.id);
        },
        () => callbacks.current.onExit(),
      );

    void (async () => {
      // The subscriptions are in place before the session can produce anything.
      await stream.ready.catch((err) => console.warn('[terminal] subscription failed', err));
      if (removed) return;
      if (!session) {
        let opened: string;
        try {
          opened = await sessionOpen({ cols: widget.cols, rows: widget.rows });
        } catch {
          stream.dispose();
          return;
        }
        if (removed) {
          sessionClose(opened).catch(() => {});
          return;
        }
        session = opened;
        callbacks.current.onOpened(opened);
      }
      attach(session);
    })();

    let observer: ResizeObserver | null = null;
    if (typeof ResizeObserver !== 'undefined') {
      observer = new ResizeObserver(() => {
        try {
          widget.fit();
        } catch {
          return;
        }
        if (session) sessionResize(session, widget.cols, widget.rows).catch(() => {});
      });
      observer.observe(container);
    }

    const follow = () => widget.setOptions(widgetOptions(useSettingsStore.getState().settings));
    const stopSettings = useSettingsStore.subscribe(follow);
    const scheme = typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-color-scheme: light)') : null;
    const onScheme = () => {
      if (useSettingsStore.getState().settings.ui.theme_mode === 'auto') follow();
    };
    scheme?.addEventListener('change', onScheme);

    return () => {
      removed = true;
      if (session && unwritten > 0) acknowledge(session, unwritten);
      stopInspection();
      stopFocus();
      widgetRef.current = null;
      stream.dispose();
      observer?.disconnect();
      stopSettings();
      scheme?.removeEventListener('change', onScheme);
      widget.dispose();
      for (const done of holding) done();
      holding.clear();
    };
  }, []);

  // Becoming the active tab (a new tab, a switch, the first tab at start) takes the keyboard.
  useEffect(() => {
    if (visible && terminalMayTakeFocus()) widgetRef.current?.focus();
  }, [visible]);

  return (
    <div
      className={`terminal-view${visible ? ' visible' : ''}`}
      aria-hidden={!visible}
      data-testid="terminal-view"
    >
      <div ref={containerRef} className="terminal-container" />
    </div>
  );
}
