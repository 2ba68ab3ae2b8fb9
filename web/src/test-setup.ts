import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';
import { bindSettingsSource } from './bridge/settingsSource';
import { setTransport } from './bridge/transport';

afterEach(() => {
  cleanup();
  // Each test starts from a page without a back end and with the settings' built-in defaults.
  setTransport(null);
  bindSettingsSource(null);
});
