// The browser panel's tabs. The back end holds only live webviews; the list, titles, the URL of a
// suspended tab and the suspension policy live here, in memory only.
import { create } from 'zustand';
import {
  browserNavigate,
  browserOpenTab,
  browserPanelCloseAll,
  browserSetActive,
  browserSetScrollY,
  browserSuspendTab,
  browserCloseTab,
  trackUsageEvent,
} from '../bridge';

export type BrowserTabState = 'loading' | 'active' | 'suspended';

export interface BrowserTab {
  key: string;
  id: string | null;
  url: string;
  title: string;
  state: BrowserTabState;
  scrollY: number;
  pinned: boolean;
  lastActiveAt: number;
}

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export const DEFAULT_RECT: Rect = { x: 0, y: 0, w: 800, h: 600 };
export const NEW_TAB_URL = 'about:blank';
export const SCROLL_RESTORE_DELAY_MS = 500;

export interface BrowserStore {
  panelOpen: boolean;
  tabs: BrowserTab[];
  activeKey: string | null;
  /** A short notice shown in the panel (a tab whose page process ended), or null. */
  notice: string | null;
  openPanel(): void;
  closePanel(): Promise<void>;
  minimizePanel(): Promise<void>;
  restorePanel(rect: Rect): Promise<void>;
  openTab(url: string, rect: Rect): Promise<void>;
  closeTab(key: string): Promise<void>;
  setActive(key: string, rect: Rect): Promise<void>;
  navigate(key: string, url: string): Promise<void>;
  applyUrlChanged(id: string, url: string): void;
  applyTabCrashed(id: string): void;
  suspendTab(key: string): Promise<void>;
  resumeTab(key: string, rect: Rect): Promise<void>;
  pinTab(key: string, pinned: boolean): void;
  updateScroll(key: string, y: number): void;
  updateTitle(key: string, title: string): void;
}

let counter = 0;
function newKey(): string {
  counter += 1;
  const random = Math.random().toString(36).slice(2, 8).padEnd(6, '0');
  return `btab-${counter}-${random}`;
}

/** Page clock; tests replace it. */
export const clock = { now: () => Date.now() };

const closeAllWebviews = () => browserPanelCloseAll().catch(() => {});

export const useBrowserStore = create<BrowserStore>((set, get) => {
  const patch = (key: string, change: Partial<BrowserTab>) =>
    set((s) => ({ tabs: s.tabs.map((t) => (t.key === key ? { ...t, ...change } : t)) }));
  const find = (key: string) => get().tabs.find((t) => t.key === key);

  return {
    panelOpen: false,
    tabs: [],
    activeKey: null,
    notice: null,

    openPanel() {
      set({ panelOpen: true });
      trackUsageEvent('browser_opened');
    },

    async closePanel() {
      await closeAllWebviews();
      set({ panelOpen: false, tabs: [], activeKey: null });
    },

    async minimizePanel() {
      await closeAllWebviews();
      set((s) => ({
        panelOpen: false,
        tabs: s.tabs.map((t) => ({ ...t, id: null, state: 'suspended' as const })),
      }));
    },

    async restorePanel(rect) {
      set({ panelOpen: true });
      const { tabs, activeKey } = get();
      if (tabs.length === 0) {
        await get().openTab(NEW_TAB_URL, rect).catch(() => {});
        return;
      }
      const tab = tabs.find((t) => t.key === activeKey) ?? tabs[0];
      if (tab.state === 'active' && tab.id) {
        await browserSetActive(tab.id).catch(() => {});
        set({ activeKey: tab.key });
      } else if (tab.state === 'suspended') {
        await get().resumeTab(tab.key, rect);
      }
    },

    async openTab(url, rect) {
      const key = newKey();
      const previous = get().activeKey;
      const tab: BrowserTab = {
        key,
        id: null,
        url,
        title: url,
        state: 'loading',
        scrollY: 0,
        pinned: false,
        lastActiveAt: clock.now(),
      };
      set((s) => ({ tabs: [...s.tabs, tab], activeKey: key, panelOpen: true }));
      let opened: { tab_id: string };
      try {
        opened = await browserOpenTab(url, rect.x, rect.y, rect.w, rect.h);
      } catch (err) {
        console.warn('openTab 失败', err);
        set((s) => {
          const tabs = s.tabs.filter((t) => t.key !== key);
          if (s.activeKey !== key) return { tabs };
          // The tab shown before the failed open comes back, not whichever is first.
          const back = tabs.find((t) => t.key === previous) ?? tabs[0] ?? null;
          return { tabs, activeKey: back ? back.key : null };
        });
        const back = find(get().activeKey ?? '');
        if (back?.id) await browserSetActive(back.id).catch(() => {});
        throw err;
      }
      patch(key, { id: opened.tab_id, state: 'active' });
      await browserSetActive(opened.tab_id).catch(() => {});
    },

    async closeTab(key) {
      const tab = find(key);
      if (!tab) return;
      if (tab.id) await browserCloseTab(tab.id).catch(() => {});
      const { tabs, activeKey } = get();
      const index = tabs.findIndex((t) => t.key === key);
      if (index < 0) return;
      const rest = tabs.filter((t) => t.key !== key);
      if (rest.length === 0) {
        set({ tabs: [], activeKey: null });
        await get().closePanel();
        return;
      }
      if (activeKey !== key) {
        set({ tabs: rest });
        return;
      }
      const next = rest[index] ?? rest[index - 1];
      set({ tabs: rest, activeKey: next.key });
      await get().setActive(next.key, DEFAULT_RECT);
    },

    async setActive(key, rect) {
      const tab = find(key);
      if (!tab) return;
      if (tab.state === 'suspended') {
        await get().resumeTab(key, rect);
        return;
      }
      if (tab.id) await browserSetActive(tab.id).catch(() => {});
      set({ activeKey: key });
      patch(key, { lastActiveAt: clock.now() });
    },

    async navigate(key, url) {
      const tab = find(key);
      if (!tab?.id) return;
      try {
        await browserNavigate(tab.id, url);
      } catch {
        return;
      }
      patch(key, { url, title: url });
    },

    applyUrlChanged(id, url) {
      set((s) => ({ tabs: s.tabs.map((t) => (t.id === id ? { ...t, url, title: url } : t)) }));
    },

    applyTabCrashed(id) {
      const tab = get().tabs.find((t) => t.id === id);
      if (!tab) return;
      // The webview is gone; the tab keeps its URL and reloads when activated.
      patch(tab.key, { id: null, state: 'suspended' });
      set({ notice: `页面进程已崩溃，标签已关闭：${tab.url}` });
    },

    async suspendTab(key) {
      const tab = find(key);
      if (!tab || tab.state !== 'active' || !tab.id) return;
      await browserSuspendTab(tab.id).catch(() => {});
      patch(key, { id: null, state: 'suspended' });
    },

    async resumeTab(key, rect) {
      const tab = find(key);
      if (!tab || tab.state !== 'suspended') return;
      patch(key, { state: 'loading' });
      let opened: { tab_id: string };
      try {
        opened = await browserOpenTab(tab.url, rect.x, rect.y, rect.w, rect.h);
      } catch (err) {
        console.warn('resumeTab 失败', err);
        patch(key, { state: 'suspended' });
        return;
      }
      patch(key, { id: opened.tab_id, state: 'active', lastActiveAt: clock.now() });
      set({ activeKey: key, notice: null });
      await browserSetActive(opened.tab_id).catch(() => {});
      const scrollY = find(key)?.scrollY ?? 0;
      if (scrollY > 0) {
        setTimeout(() => {
          browserSetScrollY(opened.tab_id, scrollY).catch(() => {});
        }, SCROLL_RESTORE_DELAY_MS);
      }
    },

    pinTab(key, pinned) {
      patch(key, { pinned });
    },
    updateScroll(key, y) {
      patch(key, { scrollY: y });
    },
    updateTitle(key, title) {
      patch(key, { title });
    },
  };
});
