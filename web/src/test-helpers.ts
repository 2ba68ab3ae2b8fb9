// Set-up that several panel tests share; each test file calls what it needs at its top level.
import { configure } from '@testing-library/react';
import { vi } from 'vitest';

// Whole panels render in jsdom here; a loaded two-core machine needs far more than the default.
export function allowSlowPanels(): void {
  vi.setConfig({ testTimeout: 30_000 });
  configure({ asyncUtilTimeout: 10_000 });
}

// The split panes measure their group; jsdom has no ResizeObserver of its own. Left out of the
// common set-up on purpose: the terminal view must also work where there is none.
export function stubResizeObserver(): void {
  vi.stubGlobal(
    'ResizeObserver',
    class {
      observe() {}
      unobserve() {}
      disconnect() {}
    },
  );
}
