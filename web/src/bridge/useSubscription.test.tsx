import { act, render } from '@testing-library/react';
import { onSystemMetrics } from './events';
import { installFakeBackend } from './testing';
import type { Unlisten } from './transport';
import type { SystemMetrics } from './types';
import { useSubscription } from './useSubscription';

function Metrics({ onMetrics }: { onMetrics: (m: SystemMetrics) => void }) {
  useSubscription(onSystemMetrics, onMetrics, []);
  return null;
}

const metrics = { rss_mb: 1, cpu_pct: 2, active_sessions: 3 };
const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));

describe('useSubscription', () => {
  test('the handler acts while mounted and the listener is removed on unmount', async () => {
    const fake = installFakeBackend();
    const seen = vi.fn();
    const { unmount } = render(<Metrics onMetrics={seen} />);
    await flush();
    fake.emit('system:metrics', metrics);
    expect(seen).toHaveBeenCalledWith(metrics);
    unmount();
    fake.emit('system:metrics', metrics);
    expect(seen).toHaveBeenCalledTimes(1);
    expect(fake.listenerCount('system:metrics')).toBe(0);
  });

  test('unmounting before the subscription is confirmed leaves no listener and no handler call', async () => {
    let confirm: (fn: Unlisten) => void = () => {};
    const unlisten = vi.fn();
    const handler = vi.fn();
    const subscribe = (h: () => void) => {
      // The back end has the handler already but has not confirmed yet.
      setTimeout(h, 0);
      return new Promise<Unlisten>((resolve) => (confirm = resolve));
    };
    function Late() {
      useSubscription(subscribe, handler, []);
      return null;
    }
    const { unmount } = render(<Late />);
    unmount();
    await flush();
    confirm(unlisten);
    await flush();
    expect(unlisten).toHaveBeenCalledTimes(1);
    expect(handler).not.toHaveBeenCalled();
  });

  test('the latest handler is used without subscribing again', async () => {
    const fake = installFakeBackend();
    const first = vi.fn();
    const second = vi.fn();
    const { rerender } = render(<Metrics onMetrics={first} />);
    await flush();
    rerender(<Metrics onMetrics={second} />);
    fake.emit('system:metrics', metrics);
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
    expect(fake.listenerCount('system:metrics')).toBe(1);
  });
});
