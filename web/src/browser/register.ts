// Puts the browser panel into its place in the window, follows the back end's browser events and
// runs the suspension scheduler with the user's settings for the page's life.
import { onBrowserTabCrashed, onBrowserUrlChanged, onPageStart } from '../bridge';
import { registerPanels } from '../frame/slots';
import { useSettingsStore } from '../settings/settingsStore';
import { BrowserPanel } from './BrowserPanel';
import { useBrowserStore } from './browserStore';
import { suspensionScheduler } from './scheduler';

registerPanels({
  browserPanel: BrowserPanel,
  browser: {
    panelOpen: () => useBrowserStore.getState().panelOpen,
    tabCount: () => useBrowserStore.getState().tabs.length,
    openTab: (url, bounds) => useBrowserStore.getState().openTab(url, bounds),
    open: () => useBrowserStore.getState().openPanel(),
    minimize: () => void useBrowserStore.getState().minimizePanel(),
    restore: (bounds) => void useBrowserStore.getState().restorePanel(bounds),
    closeAll: () => void useBrowserStore.getState().closePanel(),
    subscribe: (listener) => useBrowserStore.subscribe(listener),
  },
});

/** The scheduler's settings: `browser.max_active_tabs` (3) and `suspend_timer_minutes` (5). */
function schedulerSettings(): [number, number] {
  const b = useSettingsStore.getState().settings.browser as Partial<{ max_active_tabs: number; suspend_timer_minutes: number }> | undefined;
  return [b?.max_active_tabs ?? 3, (b?.suspend_timer_minutes ?? 5) * 60_000];
}

export function attachBrowserEvents(): void {
  void onBrowserUrlChanged((p) => useBrowserStore.getState().applyUrlChanged(p.tab_id, p.url));
  void onBrowserTabCrashed((p) => useBrowserStore.getState().applyTabCrashed(p.tab_id));
  let current = schedulerSettings();
  suspensionScheduler.start(...current);
  useSettingsStore.subscribe(() => {
    const next = schedulerSettings();
    if (next[0] === current[0] && next[1] === current[1]) return;
    current = next;
    suspensionScheduler.stop();
    suspensionScheduler.start(...current);
  });
}

onPageStart(attachBrowserEvents);
