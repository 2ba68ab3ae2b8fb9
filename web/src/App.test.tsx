import { render, screen } from '@testing-library/react';
import { vi } from 'vitest';
import { App } from './App';
import { installFakeBackend } from './bridge/testing';

vi.mock('./terminal/widget', () => import('./terminal/fakeWidget'));

test('renders the page root', async () => {
  // The split panes measure their group; jsdom has no ResizeObserver of its own.
  vi.stubGlobal(
    'ResizeObserver',
    class {
      observe() {}
      unobserve() {}
      disconnect() {}
    },
  );
  installFakeBackend();
  render(<App />);
  expect(await screen.findByTestId('app-root')).toBeInTheDocument();
  vi.unstubAllGlobals();
});
