// Keeps the native webview of the active tab laid exactly over the panel's content area.
import { browserSetBounds } from '../bridge';

export const BOUNDS_THROTTLE_MS = 16;
export const LATE_BOUNDS_MS = 250;
/** The macOS title bar's height in window coordinates; GTK's page starts at the window's top. */
export const WEBVIEW_Y_OFFSET = 0;

/**
 * Starts following `area` for tab `tabId`; returns the stop function. Sends at most one update per
 * 16 ms, and when throttled at most one per animation frame.
 */
export function followBounds(tabId: string, area: HTMLElement): () => void {
  let last = -Infinity;
  let frame: number | null = null;
  // Set from a sending until the next animation frame: a frame never carries two updates.
  let sentInFrame = false;
  let clearing: number | null = null;
  let stopped = false;
  const timers: ReturnType<typeof setTimeout>[] = [];
  const frames: number[] = [];

  const send = () => {
    if (stopped) return;
    last = performance.now();
    sentInFrame = true;
    if (clearing === null) {
      clearing = requestAnimationFrame(() => {
        clearing = null;
        sentInFrame = false;
      });
    }
    const r = area.getBoundingClientRect();
    browserSetBounds(tabId, r.left, r.top + WEBVIEW_Y_OFFSET, r.width, r.height).catch(() => {});
  };
  const request = () => {
    if (stopped) return;
    if (performance.now() - last >= BOUNDS_THROTTLE_MS && !sentInFrame) {
      if (frame !== null) cancelAnimationFrame(frame);
      frame = null;
      send();
      return;
    }
    if (frame !== null) return;
    frame = requestAnimationFrame(() => {
      frame = null;
      send();
    });
  };

  const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(request);
  observer?.observe(area);
  window.addEventListener('resize', request);
  window.addEventListener('scroll', request, true);
  request();
  // The layout may still settle: once on each of the next two frames, and once more a bit later.
  frames.push(
    requestAnimationFrame(() => {
      send();
      frames.push(requestAnimationFrame(send));
    }),
  );
  timers.push(setTimeout(send, LATE_BOUNDS_MS));

  return () => {
    stopped = true;
    observer?.disconnect();
    window.removeEventListener('resize', request);
    window.removeEventListener('scroll', request, true);
    if (frame !== null) cancelAnimationFrame(frame);
    if (clearing !== null) cancelAnimationFrame(clearing);
    for (const f of frames) cancelAnimationFrame(f);
    for (const t of timers) clearTimeout(t);
  };
}
