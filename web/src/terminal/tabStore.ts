// The terminal tabs of the window. A tab is view state only; its back-end session is attached by
// the tab's view once opened, and closed by the watcher in useTerminalEffects when the tab goes.
import { create } from 'zustand';
import { trackUsageEvent } from '../bridge';
import { useNotificationStatusStore } from '../frame/notificationStatusStore';

export interface Tab {
  id: string;
  title: string;
  sessionId: string | null;
  auto_title: boolean;
  cwd?: string;
}

export const NEW_TAB_TITLE = '新标签';
const UNREAD_THROTTLE_MS = 200;

/** The last path component of a directory, or "/" when there is none. */
export function directoryTitle(cwd: string): string {
  const parts = cwd.split('/').filter((p) => p !== '');
  return parts.length ? parts[parts.length - 1] : '/';
}

export interface TabStore {
  tabs: Tab[];
  activeId: string | null;
  unreadByTab: Record<string, number>;
  addTab(): string;
  closeTab(id: string): void;
  setActive(id: string): void;
  setSessionId(id: string, sessionId: string): void;
  setTitle(id: string, title: string): void;
  setAutoTitle(id: string, on: boolean): void;
  applyCwdChange(sessionId: string, cwd: string): void;
  markUnread(id: string): void;
}

let counter = 0;
const lastUnreadAt = new Map<string, number>();

function withoutKey<T>(map: Record<string, T>, key: string): Record<string, T> {
  if (!(key in map)) return map;
  const next = { ...map };
  delete next[key];
  return next;
}

export const useTabStore = create<TabStore>((set, get) => ({
  tabs: [],
  activeId: null,
  unreadByTab: {},

  addTab() {
    counter += 1;
    const id = `tab-${counter}`;
    set((s) => ({
      tabs: [...s.tabs, { id, title: NEW_TAB_TITLE, sessionId: null, auto_title: true }],
      activeId: id,
    }));
    trackUsageEvent('tab_opened');
    return id;
  },

  closeTab(id) {
    const { tabs, activeId, unreadByTab } = get();
    const index = tabs.findIndex((t) => t.id === id);
    if (index < 0) return;
    const remaining = tabs.filter((t) => t.id !== id);
    let nextActive = activeId;
    if (activeId === id) nextActive = remaining[index]?.id ?? remaining[index - 1]?.id ?? null;
    lastUnreadAt.delete(id);
    set({ tabs: remaining, activeId: nextActive, unreadByTab: withoutKey(unreadByTab, id) });
  },

  setActive(id) {
    useNotificationStatusStore.getState().clearTab(id);
    set((s) => ({ activeId: id, unreadByTab: withoutKey(s.unreadByTab, id) }));
  },

  setSessionId(id, sessionId) {
    set((s) => ({ tabs: s.tabs.map((t) => (t.id === id ? { ...t, sessionId } : t)) }));
  },

  setTitle(id, title) {
    set((s) => ({ tabs: s.tabs.map((t) => (t.id === id ? { ...t, title, auto_title: false } : t)) }));
  },

  setAutoTitle(id, on) {
    set((s) => ({
      tabs: s.tabs.map((t) => {
        if (t.id !== id) return t;
        if (on && t.cwd !== undefined) return { ...t, auto_title: true, title: directoryTitle(t.cwd) };
        return { ...t, auto_title: on };
      }),
    }));
  },

  applyCwdChange(sessionId, cwd) {
    set((s) => ({
      tabs: s.tabs.map((t) =>
        t.sessionId === sessionId
          ? { ...t, cwd, title: t.auto_title ? directoryTitle(cwd) : t.title }
          : t,
      ),
    }));
  },

  markUnread(id) {
    const { activeId, unreadByTab } = get();
    if (id === activeId) return;
    const now = Date.now();
    const last = lastUnreadAt.get(id);
    if (last !== undefined && now - last < UNREAD_THROTTLE_MS) return;
    lastUnreadAt.set(id, now);
    set({ unreadByTab: { ...unreadByTab, [id]: (unreadByTab[id] ?? 0) + 1 } });
  },
}));

/** For tests: an empty store whose counter starts again at 0. */
export function resetTabStore(): void {
  counter = 0;
  lastUnreadAt.clear();
  useTabStore.setState({ tabs: [], activeId: null, unreadByTab: {} });
}
