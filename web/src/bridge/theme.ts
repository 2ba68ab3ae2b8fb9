import { settingsSource } from './settingsSource';
import type { ThemeMode } from './types';

const LIGHT_QUERY = '(prefers-color-scheme: light)';

function systemPrefersLight(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia(LIGHT_QUERY).matches;
}

/** Writes the effective scheme into the root element, where the stylesheet's variables read it. */
export function applyTheme(mode: ThemeMode): void {
  const effective = mode === 'auto' ? (systemPrefersLight() ? 'light' : 'dark') : mode;
  document.documentElement.setAttribute('data-theme', effective);
}

/**
 * Applies the stored mode now and keeps the page in step with it: a change of the mode in the
 * settings, and, while the mode is "auto", a change of the system scheme. Returns a function that
 * stops following both.
 */
export function followTheme(): () => void {
  const source = settingsSource();
  let previous = source.themeMode();
  applyTheme(previous);

  let stopSystem = () => {};
  if (typeof window.matchMedia === 'function') {
    const query = window.matchMedia(LIGHT_QUERY);
    const onSystemChange = () => {
      if (settingsSource().themeMode() === 'auto') applyTheme('auto');
    };
    query.addEventListener('change', onSystemChange);
    stopSystem = () => query.removeEventListener('change', onSystemChange);
  }

  const stopSettings = source.subscribe(() => {
    const mode = settingsSource().themeMode();
    if (mode !== previous) {
      previous = mode;
      applyTheme(mode);
    }
  });

  return () => {
    stopSystem();
    stopSettings();
  };
}
