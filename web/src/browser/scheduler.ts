// Suspends idle browser tabs and caps the number of live ones, so each suspended tab costs no
// webview.
import { clock, useBrowserStore, type BrowserTab } from './browserStore';

export const SCHEDULER_PERIOD_MS = 30_000;

/** One pass: idle tabs first, then the oldest beyond the cap. */
export async function runSuspensionPass(maxActive: number, suspendTimerMs: number): Promise<void> {
  const store = useBrowserStore.getState();
  const now = clock.now();
  const { activeKey } = store;
  const idle = store.tabs.filter(
    (t) => t.state === 'active' && !t.pinned && t.key !== activeKey && now - t.lastActiveAt > suspendTimerMs,
  );
  for (const t of idle) await useBrowserStore.getState().suspendTab(t.key);

  const live = useBrowserStore.getState().tabs.filter((t) => t.state === 'active');
  const current = useBrowserStore.getState().activeKey;
  const pinned = live.filter((t) => t.pinned).length;
  const activeUnpinned = live.some((t) => t.key === current && !t.pinned) ? 1 : 0;
  const room = Math.max(0, maxActive - (pinned + activeUnpinned));
  const others: BrowserTab[] = live
    .filter((t) => !t.pinned && t.key !== current)
    .sort((a, b) => a.lastActiveAt - b.lastActiveAt);
  for (const t of others.slice(0, Math.max(0, others.length - room))) {
    await useBrowserStore.getState().suspendTab(t.key);
  }
}

let timer: ReturnType<typeof setInterval> | null = null;

export const suspensionScheduler = {
  /** Starts the periodic passes; starting while running does nothing. */
  start(maxActive: number, suspendTimerMs: number): void {
    if (timer !== null) return;
    timer = setInterval(() => {
      void runSuspensionPass(maxActive, suspendTimerMs);
    }, SCHEDULER_PERIOD_MS);
  },
  stop(): void {
    if (timer !== null) clearInterval(timer);
    timer = null;
  },
  running(): boolean {
    return timer !== null;
  },
};
