// The page's copy of the settings: loaded once from the back end, read by every panel, and sent
// back whole 300 ms after the last change.
import { create } from 'zustand';
import {
  bindSettingsSource,
  settingsGet,
  settingsUpdate,
  trackUsageEvent,
  type AppSettings,
} from '../bridge';
import { initialSettings } from './defaults';

export const SAVE_DEBOUNCE_MS = 300;

const EDITABLE_SECTIONS = [
  'terminal',
  'shell',
  'safety',
  'browser',
  'ui',
  'notifications',
  'privacy',
  'editor',
] as const;
type EditableSection = (typeof EDITABLE_SECTIONS)[number];

const TRACKED_SECTIONS = ['ui', 'terminal', 'browser', 'notifications', 'privacy'] as const;

export type SettingsPatch = { [S in EditableSection]?: Partial<AppSettings[S]> };

export interface SettingsStore {
  settings: AppSettings;
  /** The first load attempt has ended, successfully or not. */
  loaded: boolean;
  /** The stored settings have arrived. Until then nothing is sent back, so a page that could not
   * read them never overwrites them with its built-in defaults. */
  synced: boolean;
  init(): Promise<void>;
  update(patch: SettingsPatch): void;
  setFileTreeWidth(width: number): void;
  setAiSidebarWidth(width: number): void;
  saveSettingsNow(): Promise<void>;
  /** Sends a change still waiting for its debounce at once; resolves when the save has answered. */
  flushPendingSave(): Promise<void>;
}

let saveTimer: ReturnType<typeof setTimeout> | null = null;

// Saves leave one at a time: a save starts only after the previous one has answered, and a save
// asked for meanwhile sends whatever the settings are when its turn comes. So an older record can
// never reach the back end after a newer one.
let saveChain: Promise<void> = Promise.resolve();
let queuedSave: Promise<void> | null = null;

function sendLatest(): Promise<void> {
  if (queuedSave) return queuedSave;
  const run = saveChain.then(async () => {
    queuedSave = null;
    const { settings, synced } = useSettingsStore.getState();
    if (!synced) return;
    try {
      await settingsUpdate(settings);
    } catch (err) {
      console.error('settings_update 失败', err);
    }
  });
  queuedSave = run;
  saveChain = run;
  return run;
}

export const useSettingsStore = create<SettingsStore>((set, get) => ({
  settings: initialSettings(),
  loaded: false,
  synced: false,

  async init() {
    try {
      const stored = await settingsGet();
      if (typeof stored !== 'object' || stored === null || typeof stored.ui !== 'object') {
        throw new Error('settings_get answered no settings');
      }
      set({ settings: stored, loaded: true, synced: true });
    } catch (err) {
      console.warn('settings_get 失败，用默认值', err);
      set({ loaded: true });
    }
  },

  update(patch) {
    const current = get().settings;
    const next = {} as Record<string, unknown>;
    for (const section of EDITABLE_SECTIONS) {
      next[section] = { ...current[section], ...(patch[section] ?? {}) };
    }
    set({ settings: next as unknown as AppSettings });
    for (const section of TRACKED_SECTIONS) {
      if (patch[section] !== undefined) trackUsageEvent('settings_changed', { section });
    }
    if (saveTimer !== null) clearTimeout(saveTimer);
    saveTimer = setTimeout(() => {
      saveTimer = null;
      void sendLatest();
    }, SAVE_DEBOUNCE_MS);
  },

  setFileTreeWidth(width) {
    const s = get().settings;
    set({ settings: { ...s, ui: { ...s.ui, file_tree_width: width } } });
  },

  setAiSidebarWidth(width) {
    const s = get().settings;
    set({ settings: { ...s, ui: { ...s.ui, ai_sidebar_width: width } } });
  },

  saveSettingsNow() {
    return sendLatest();
  },

  flushPendingSave() {
    if (saveTimer !== null) {
      clearTimeout(saveTimer);
      saveTimer = null;
      return sendLatest();
    }
    return saveChain;
  },
}));

/** For tests: a fresh store with the built-in values and no timer. */
export function resetSettingsStore(): void {
  if (saveTimer !== null) clearTimeout(saveTimer);
  saveTimer = null;
  saveChain = Promise.resolve();
  queuedSave = null;
  useSettingsStore.setState({ settings: initialSettings(), loaded: false, synced: false });
  bindSettingsStore();
}

// The bridge reads the theme and the usage opt-in from here. Usage events wait for the stored
// choice: until it has arrived the page does not know whether the user agreed.
export function bindSettingsStore(): void {
  bindSettingsSource({
    themeMode: () => useSettingsStore.getState().settings.ui.theme_mode,
    analyticsOptIn: () => {
      const { synced, settings } = useSettingsStore.getState();
      return synced && settings.privacy.analytics_opt_in === true;
    },
    subscribe: (listener) => useSettingsStore.subscribe(() => listener()),
  });
}
bindSettingsStore();

// A change still waiting for its debounce must not be lost when the page goes away.
if (typeof window !== 'undefined') {
  window.addEventListener('pagehide', () => {
    void useSettingsStore.getState().flushPendingSave();
  });
}
