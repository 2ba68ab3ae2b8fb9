import { settingsSource } from './settingsSource';
import { analyticsTrack } from './shellOps';

export type UsageEventName =
  | 'settings_changed'
  | 'tab_opened'
  | 'browser_opened'
  | 'ai_chat_sent'
  | 'ai_tool_invoked'
  | 'theme_toggled';

/**
 * Sends a usage event while the user has opted in, read at the moment of the call. Fire and
 * forget: the caller never waits and no failure (not even a throwing settings source) reaches it.
 */
export function trackUsageEvent(name: UsageEventName, props?: Record<string, unknown>): void {
  try {
    if (!settingsSource().analyticsOptIn()) return;
    analyticsTrack(name, props).catch(() => {});
  } catch {
    // Usage statistics must never disturb the panel that reports them.
  }
}
