import { useEffect, useRef } from 'react';
import type { Unlisten } from './transport';

/**
 * Holds one back-end subscription for the life of a component. The handler acts only while the
 * component is mounted, and an unsubscribe function that arrives after unmounting is called at
 * once, so no listener outlives its component. `subscribe` receives a handler that always calls
 * the latest `handler`; the subscription is renewed when `deps` change.
 */
export function useSubscription<A extends unknown[]>(
  subscribe: (handler: (...args: A) => void) => Promise<Unlisten>,
  handler: (...args: A) => void,
  deps: readonly unknown[],
): void {
  const latest = useRef(handler);
  latest.current = handler;

  useEffect(() => {
    let mounted = true;
    let unlisten: Unlisten | null = null;
    subscribe((...args: A) => {
      if (mounted) latest.current(...args);
    }).then(
      (fn) => {
        if (mounted) unlisten = fn;
        else fn();
      },
      (err) => console.warn('[bridge] subscription failed', err),
    );
    return () => {
      mounted = false;
      unlisten?.();
    };
    // The caller names what the subscription depends on.
  }, deps);
}
