import { bindSettingsSource } from './settingsSource';
import { applyTheme, followTheme } from './theme';
import type { ThemeMode } from './types';

// A controllable system colour scheme behind window.matchMedia.
function mockSystemScheme(initial: 'light' | 'dark') {
  let light = initial === 'light';
  const listeners = new Set<() => void>();
  window.matchMedia = ((query: string) => ({
    get matches() {
      return query === '(prefers-color-scheme: light)' && light;
    },
    media: query,
    addEventListener: (_: string, fn: () => void) => listeners.add(fn),
    removeEventListener: (_: string, fn: () => void) => listeners.delete(fn),
  })) as unknown as typeof window.matchMedia;
  return {
    set(scheme: 'light' | 'dark') {
      light = scheme === 'light';
      listeners.forEach((fn) => fn());
    },
    listenerCount: () => listeners.size,
  };
}

function mockSettings(initial: ThemeMode) {
  let mode = initial;
  const listeners = new Set<() => void>();
  bindSettingsSource({
    themeMode: () => mode,
    analyticsOptIn: () => false,
    subscribe: (fn) => {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
  });
  return {
    set(next: ThemeMode) {
      mode = next;
      listeners.forEach((fn) => fn());
    },
  };
}

const theme = () => document.documentElement.getAttribute('data-theme');

describe('applyTheme', () => {
  test.each([
    ['dark', 'light', 'dark'],
    ['light', 'dark', 'light'],
    ['auto', 'light', 'light'],
    ['auto', 'dark', 'dark'],
  ] as const)('mode %s with a %s system writes %s', (mode, system, expected) => {
    mockSystemScheme(system);
    applyTheme(mode);
    expect(theme()).toBe(expected);
  });
});

describe('followTheme', () => {
  test('"auto" follows later changes of the system scheme; a fixed mode ignores them', () => {
    const system = mockSystemScheme('dark');
    const settings = mockSettings('auto');
    const stop = followTheme();
    expect(theme()).toBe('dark');
    system.set('light');
    expect(theme()).toBe('light');

    settings.set('dark');
    expect(theme()).toBe('dark');
    system.set('dark');
    system.set('light');
    expect(theme()).toBe('dark');
    stop();
    expect(system.listenerCount()).toBe(0);
  });

  test('a change of the stored mode is applied at once', () => {
    mockSystemScheme('dark');
    const settings = mockSettings('dark');
    const stop = followTheme();
    settings.set('light');
    expect(theme()).toBe('light');
    settings.set('auto');
    expect(theme()).toBe('dark');
    stop();
  });
});
