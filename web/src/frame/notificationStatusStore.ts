// Per-tab notification status shown on the tab bar, and the hand-over to system notifications.
import { create } from 'zustand';
import type { NotificationLevel, NotificationPayload } from '../bridge';

export interface TabStatus {
  level: NotificationLevel;
  lastMessage: string | null;
  lastTimestampMs: number;
}

const RANK: Record<NotificationLevel, number> = { running: 1, done: 2, error: 3, waiting: 4 };

type Sender = (notification: NotificationPayload) => void;
let sender: Sender = () => {};

// A program that prints notification sequences in a loop would otherwise bury the desktop in
// pop-ups; each tab raises at most this many per second (its status still follows every one).
export const SYSTEM_NOTIFICATIONS_PER_SECOND = 3;
const sentAt = new Map<string, number[]>();

/** For tests: forget the sends counted so far. */
export function resetNotificationThrottle(): void {
  sentAt.clear();
}

function mayRaise(tabId: string, now: number): boolean {
  const recent = (sentAt.get(tabId) ?? []).filter((t) => now - t < 1000);
  if (recent.length >= SYSTEM_NOTIFICATIONS_PER_SECOND) {
    sentAt.set(tabId, recent);
    return false;
  }
  recent.push(now);
  sentAt.set(tabId, recent);
  return true;
}

/** The window frame hands its system-notification sender over at page start. */
export function setNotificationSender(next: Sender): void {
  sender = next;
}

export interface NotificationStatusStore {
  byTab: Record<string, TabStatus>;
  setTabState(tabId: string, level: NotificationLevel, message?: string | null): void;
  emitNotification(tabId: string, notification: NotificationPayload): void;
  clearTab(tabId: string): void;
  /** The open tab with the newest status, or null. */
  jumpToLatestUnread(openTabIds: readonly string[]): string | null;
}

export const useNotificationStatusStore = create<NotificationStatusStore>((set, get) => ({
  byTab: {},

  setTabState(tabId, level, message) {
    const existing = get().byTab[tabId];
    const hasMessage = message !== undefined && message !== null;
    let entry: TabStatus;
    if (existing && RANK[existing.level] > RANK[level]) {
      // A more urgent status stays; only its message follows the newer report.
      entry = hasMessage ? { ...existing, lastMessage: message } : existing;
    } else {
      entry = {
        level,
        lastMessage: hasMessage ? message : (existing?.lastMessage ?? null),
        lastTimestampMs: Date.now(),
      };
    }
    set({ byTab: { ...get().byTab, [tabId]: entry } });
  },

  emitNotification(tabId, notification) {
    get().setTabState(tabId, notification.level, notification.message);
    if (notification.level !== 'running' && mayRaise(tabId, Date.now())) {
      try {
        sender(notification);
      } catch {
        // A failing system notification leaves the tab status as it is.
      }
    }
  },

  clearTab(tabId) {
    if (!(tabId in get().byTab)) return;
    const next = { ...get().byTab };
    delete next[tabId];
    set({ byTab: next });
  },

  jumpToLatestUnread(openTabIds) {
    let best: string | null = null;
    let bestTime = -Infinity;
    for (const id of openTabIds) {
      const entry = get().byTab[id];
      if (entry && entry.lastTimestampMs > bestTime) {
        best = id;
        bestTime = entry.lastTimestampMs;
      }
    }
    return best;
  },
}));
