// The window-wide keyboard shortcuts, and the same keys forwarded from browser tabs.
import { useEffect } from 'react';
import { onBrowserHotkey, trackUsageEvent, useSubscription, type BrowserHotkeyPayload } from '../bridge';
import { useSettingsStore } from '../settings/settingsStore';
import { REQUEST_CLOSE_ACTIVE_TERMINAL_TAB } from '../terminal/TabBar';
import { useTabStore } from '../terminal/tabStore';
import { effectiveMode } from '../terminal/themes';
import { matchShortcut, type ShortcutAction } from './keys';
import { useNotificationStatusStore } from './notificationStatusStore';
import { REQUEST_CLOSE_EDITOR_TAB } from './QuitDialog';
import { useSidePanelStore } from './sidePanelStore';
import { panelSlots } from './slots';

function closeActiveTab(): void {
  const { activeId, closeTab } = useTabStore.getState();
  if (activeId) closeTab(activeId);
}

function stepTab(delta: 1 | -1): void {
  const { tabs, activeId, setActive } = useTabStore.getState();
  if (tabs.length === 0) return;
  const index = tabs.findIndex((t) => t.id === activeId);
  const next = index < 0 ? 0 : (index + delta + tabs.length) % tabs.length;
  setActive(tabs[next].id);
}

export function toggleTheme(): void {
  const mode = useSettingsStore.getState().settings.ui.theme_mode;
  const next = mode === 'auto' ? (effectiveMode('auto') === 'light' ? 'dark' : 'light') : mode === 'dark' ? 'light' : 'dark';
  useSettingsStore.getState().update({ ui: { theme_mode: next } });
  trackUsageEvent('theme_toggled', { mode: next });
}

export function runShortcut(action: ShortcutAction, openSettings: () => void): void {
  switch (action) {
    case 'newTab':
      useTabStore.getState().addTab();
      break;
    case 'closeTab':
      if (panelSlots.editorState?.hasActiveFile()) window.dispatchEvent(new Event(REQUEST_CLOSE_EDITOR_TAB));
      else closeActiveTab();
      break;
    case 'openSettings':
      openSettings();
      break;
    case 'toggleAiSidebar':
      useSidePanelStore.getState().toggle();
      break;
    case 'nextTab':
      stepTab(1);
      break;
    case 'previousTab':
      stepTab(-1);
      break;
    case 'toggleFileTree':
      useSidePanelStore.getState().toggleFileTree();
      break;
    case 'toggleTheme':
      toggleTheme();
      break;
    case 'jumpToLatestUnread': {
      const open = useTabStore.getState().tabs.map((t) => t.id);
      const target = useNotificationStatusStore.getState().jumpToLatestUnread(open);
      if (target) {
        useTabStore.getState().setActive(target);
        useSidePanelStore.getState().setOpen(true);
      }
      break;
    }
  }
}

export function useShortcuts(openSettings: () => void): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const match = matchShortcut(e);
      if (!match) return;
      e.preventDefault();
      if (match.exclusive) e.stopImmediatePropagation();
      runShortcut(match.action, openSettings);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [openSettings]);

  useSubscription(
    onBrowserHotkey,
    (p: BrowserHotkeyPayload) => {
      if (!p.meta && !p.ctrl) return;
      const key = p.key.toLowerCase();
      if (key === 'b') useSidePanelStore.getState().toggleFileTree();
      else if (key === ',') openSettings();
      else if (key === 't') useTabStore.getState().addTab();
      // A page could have been sent to close a tab with a running command: ask as the tab bar does.
      else if (key === 'w') window.dispatchEvent(new Event(REQUEST_CLOSE_ACTIVE_TERMINAL_TAB));
    },
    [openSettings],
  );
}
