// The settings store belongs to the settings panel; this layer only needs two of its values and
// a change signal. The store binds itself here when its module loads, which keeps the bridge
// free of any import from a panel.
import type { ThemeMode } from './types';

export interface SettingsSource {
  themeMode(): ThemeMode;
  analyticsOptIn(): boolean;
  /** Calls the listener after every change of the settings; returns the unsubscribe function. */
  subscribe(listener: () => void): () => void;
}

// Until the store binds, its built-in defaults stand in for it.
const defaults: SettingsSource = {
  themeMode: () => 'dark',
  analyticsOptIn: () => true,
  subscribe: () => () => {},
};

let source: SettingsSource = defaults;

export function bindSettingsSource(next: SettingsSource | null): void {
  source = next ?? defaults;
}

export function settingsSource(): SettingsSource {
  return source;
}
