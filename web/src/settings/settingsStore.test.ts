import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installFakeBackend, type FakeBackend } from '../bridge/testing';
import type { AppSettings } from '../bridge';
import { initialSettings } from './defaults';
import { resetSettingsStore, useSettingsStore } from './settingsStore';

function stored(overrides: Partial<AppSettings> = {}): AppSettings {
  return {
    ...initialSettings(),
    terminal: { ...initialSettings().terminal, line_height: 1.5 },
    providers: { openai: { enabled: true, api_key: '', base_url: '' } },
    ...overrides,
  };
}

const sent = (fake: FakeBackend) => fake.callsOf('settings_update').map((c) => c.args.settings as AppSettings);
const usage = (fake: FakeBackend) => fake.callsOf('plugin:analytics|track').map((c) => c.args);

let fake: FakeBackend;
beforeEach(() => {
  vi.useFakeTimers();
  fake = installFakeBackend();
  resetSettingsStore();
});
afterEach(() => {
  vi.useRealTimers();
});

async function load(settings = stored()) {
  fake.answer('settings_get', settings);
  await useSettingsStore.getState().init();
}

describe('saving', () => {
  test('a burst of changes is sent once, 300 ms after the last, whole and without providers', async () => {
    await load();
    const { update } = useSettingsStore.getState();
    for (const step of [1.55, 1.6, 1.65]) {
      update({ terminal: { line_height: step } });
      await vi.advanceTimersByTimeAsync(200);
    }
    expect(sent(fake)).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(100);
    expect(sent(fake)).toHaveLength(1);
    expect(sent(fake)[0].terminal.line_height).toBe(1.65);
    expect(sent(fake)[0].ui).toEqual(stored().ui);
    expect(sent(fake)[0]).not.toHaveProperty('providers');
  });

  test('saving at once before any change carries what the back end delivered', async () => {
    await load();
    await useSettingsStore.getState().saveSettingsNow();
    expect(sent(fake)).toEqual([stored()]);
  });

  // A page that could not read the stored settings must never send its built-in defaults over them.
  test('after a failed load nothing is ever sent, though the page keeps the change', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    fake.reject('settings_get', 'config locked');
    await useSettingsStore.getState().init();
    expect(useSettingsStore.getState().loaded).toBe(true);
    expect(warn).toHaveBeenCalledWith('settings_get 失败，用默认值', 'config locked');

    useSettingsStore.getState().update({ terminal: { font_size: 20 } });
    await vi.advanceTimersByTimeAsync(1000);
    await useSettingsStore.getState().saveSettingsNow();
    await useSettingsStore.getState().flushPendingSave();
    expect(sent(fake)).toHaveLength(0);
    expect(useSettingsStore.getState().settings.terminal.font_size).toBe(20);
  });

  // Two saves in flight must not land in the wrong order: the newer record is sent only after the
  // older one has been answered.
  test('a save waits for the one in flight and then sends the newest values', async () => {
    await load();
    const answers: Array<() => void> = [];
    fake.on('settings_update', () => new Promise<void>((resolve) => answers.push(resolve)));
    const store = useSettingsStore.getState();
    store.update({ terminal: { font_size: 14 } });
    await vi.advanceTimersByTimeAsync(300);
    expect(sent(fake)).toHaveLength(1);

    store.update({ terminal: { font_size: 15 } });
    await vi.advanceTimersByTimeAsync(300);
    store.update({ terminal: { font_size: 16 } });
    void store.saveSettingsNow();
    await vi.advanceTimersByTimeAsync(300);
    expect(sent(fake)).toHaveLength(1);

    answers[0]();
    await vi.advanceTimersByTimeAsync(0);
    expect(sent(fake).map((s) => s.terminal.font_size)).toEqual([14, 16]);
    answers[1]();
    await vi.advanceTimersByTimeAsync(0);
    expect(sent(fake).map((s) => s.terminal.font_size)).toEqual([14, 16]);
  });

  test('a change still waiting for its debounce is sent when flushed, and a failure is only logged', async () => {
    await load();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.reject('settings_update', 'disk full');
    useSettingsStore.getState().update({ ui: { confirm_quit: false } });
    await useSettingsStore.getState().flushPendingSave();
    expect(sent(fake)).toHaveLength(1);
    expect(sent(fake)[0].ui.confirm_quit).toBe(false);
    expect(error).toHaveBeenCalledWith('settings_update 失败', 'disk full');
    await vi.advanceTimersByTimeAsync(1000);
    expect(sent(fake)).toHaveLength(1);
  });

  test('panel widths change without a save until saved at once', async () => {
    await load();
    useSettingsStore.getState().setFileTreeWidth(300);
    useSettingsStore.getState().setAiSidebarWidth(400);
    await vi.advanceTimersByTimeAsync(1000);
    expect(sent(fake)).toHaveLength(0);
    await useSettingsStore.getState().saveSettingsNow();
    expect(sent(fake)[0].ui).toMatchObject({ file_tree_width: 300, ai_sidebar_width: 400 });
  });
});

describe('usage events', () => {
  test('none leaves the page before the stored choice has arrived', async () => {
    useSettingsStore.getState().update({ ui: { theme_mode: 'light' } });
    await vi.advanceTimersByTimeAsync(0);
    expect(usage(fake)).toEqual([]);
  });

  test('tracked sections are reported in order, only while opted in', async () => {
    await load();
    const { update } = useSettingsStore.getState();
    update({ privacy: { analytics_opt_in: true }, notifications: { sound: false }, ui: { confirm_quit: false } });
    update({ shell: { default_shell: '/bin/zsh' }, safety: { whitelist: ['ls'] } });
    update({ privacy: { analytics_opt_in: false } });
    update({ terminal: { font_size: 15 } });
    update({ privacy: { analytics_opt_in: true } });
    await vi.advanceTimersByTimeAsync(0);
    expect(usage(fake)).toEqual([
      { name: 'settings_changed', props: { section: 'ui' } },
      { name: 'settings_changed', props: { section: 'notifications' } },
      { name: 'settings_changed', props: { section: 'privacy' } },
      { name: 'settings_changed', props: { section: 'privacy' } },
    ]);
  });
});
