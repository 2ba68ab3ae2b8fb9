import { render, screen } from '@testing-library/react';
import { vi } from 'vitest';
import { App } from './App';
import { installFakeBackend } from './bridge/testing';
import { allowSlowPanels, stubResizeObserver } from './test-helpers';

vi.mock('./terminal/widget', () => import('./terminal/fakeWidget'));

// The whole page mounts here, every panel included.
allowSlowPanels();

test('renders the page root', async () => {
  stubResizeObserver();
  installFakeBackend();
  render(<App />);
  expect(await screen.findByTestId('app-root')).toBeInTheDocument();
  vi.unstubAllGlobals();
});
