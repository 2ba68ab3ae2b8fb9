// What the terminal tabs add to the application component: the restore question at start-up,
// saving the tab snapshot, closing the sessions of removed tabs and following directory changes.
import { useCallback, useEffect, useRef, useState } from 'react';
import {
  onCwdChanged,
  sessionClose,
  sessionSnapshotClear,
  sessionSnapshotLoad,
  sessionSnapshotSave,
  useSubscription,
  type SessionSnapshot,
} from '../bridge';
import { useUnclaimedOutputAcks } from './outputFlow';
import { useTabStore, type TabStore } from './tabStore';

export const SNAPSHOT_DEBOUNCE_MS = 1000;
export const SNAPSHOT_INTERVAL_MS = 300000;

export function buildSnapshot(state: Pick<TabStore, 'tabs' | 'activeId' | 'unreadByTab'>): SessionSnapshot {
  return {
    schema_version: 1,
    saved_at_ms: Date.now(),
    tabs: state.tabs.map((t) => ({
      tab_id: t.id,
      title: t.title,
      cwd: null,
      unread: state.unreadByTab[t.id] ?? 0,
    })),
    active_tab_id: state.activeId,
  };
}

function saveSnapshot(): void {
  sessionSnapshotSave(buildSnapshot(useTabStore.getState())).catch((err) =>
    console.warn('saveSnapshot 失败（不阻塞）', err),
  );
}

export function restoreTabs(snapshot: SessionSnapshot): void {
  const store = useTabStore.getState();
  if (store.tabs.length > 0) return;
  const created = snapshot.tabs.map((saved) => {
    const id = useTabStore.getState().addTab();
    useTabStore.getState().setTitle(id, saved.title);
    return id;
  });
  const activeIndex = snapshot.tabs.findIndex((t) => t.tab_id === snapshot.active_tab_id);
  if (snapshot.active_tab_id != null && activeIndex >= 0) useTabStore.getState().setActive(created[activeIndex]);
}

export interface RestoreQuestion {
  pending: SessionSnapshot | null;
  restore(): void;
  freshStart(): void;
  skip(): void;
}

export function useTerminalEffects(): RestoreQuestion {
  const [pending, setPending] = useState<SessionSnapshot | null>(null);
  const [settled, setSettled] = useState(false);
  const asked = useRef(false);

  // Start-up: offer the saved tabs, or settle at once.
  useEffect(() => {
    if (asked.current) return;
    asked.current = true;
    sessionSnapshotLoad().then(
      (snapshot) => {
        if (snapshot && snapshot.tabs.length > 0) setPending(snapshot);
        else setSettled(true);
      },
      () => setSettled(true),
    );
  }, []);

  // Once settled: a first tab when there is none, then save on every change, every five minutes
  // and when the page goes away.
  useEffect(() => {
    if (!settled) return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const stop = useTabStore.subscribe(() => {
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        saveSnapshot();
      }, SNAPSHOT_DEBOUNCE_MS);
    });
    const interval = setInterval(saveSnapshot, SNAPSHOT_INTERVAL_MS);
    window.addEventListener('beforeunload', saveSnapshot);
    if (useTabStore.getState().tabs.length === 0) useTabStore.getState().addTab();
    return () => {
      stop();
      if (timer) clearTimeout(timer);
      clearInterval(interval);
      window.removeEventListener('beforeunload', saveSnapshot);
    };
  }, [settled]);

  // Every way of removing a tab reaches the back end here.
  useEffect(
    () =>
      useTabStore.subscribe((state, previous) => {
        if (state.tabs === previous.tabs) return;
        const still = new Set(state.tabs.map((t) => t.id));
        for (const tab of previous.tabs) {
          if (!still.has(tab.id) && tab.sessionId) sessionClose(tab.sessionId).catch(() => {});
        }
      }),
    [],
  );

  useSubscription(onCwdChanged, (p) => useTabStore.getState().applyCwdChange(p.session_id, p.cwd), []);
  useUnclaimedOutputAcks();

  const settle = useCallback(() => {
    setPending(null);
    setSettled(true);
  }, []);

  return {
    pending,
    restore: () => {
      if (pending) restoreTabs(pending);
      settle();
    },
    freshStart: () => {
      sessionSnapshotClear().catch(() => {});
      settle();
    },
    skip: settle,
  };
}
