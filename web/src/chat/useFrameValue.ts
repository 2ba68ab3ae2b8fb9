// Follows a store at most once per animation frame. A streamed answer changes the store on every
// token; drawing once per frame shows every token as soon as the screen can, without redrawing
// the same bubble several times within one frame.
import { useEffect, useState } from 'react';
import type { StoreApi } from 'zustand';

const schedule: (cb: () => void) => number =
  typeof requestAnimationFrame === 'function' ? (cb) => requestAnimationFrame(cb) : (cb) => window.setTimeout(cb, 16);
const unschedule: (id: number) => void =
  typeof cancelAnimationFrame === 'function' ? (id) => cancelAnimationFrame(id) : (id) => window.clearTimeout(id);

export function useFrameValue<S, T>(store: Pick<StoreApi<S>, 'getState' | 'subscribe'>, select: (s: S) => T): T {
  const [value, setValue] = useState(() => select(store.getState()));
  useEffect(() => {
    let frame: number | null = null;
    const flush = () => {
      frame = null;
      setValue(select(store.getState()));
    };
    const unsubscribe = store.subscribe(() => {
      if (frame === null) frame = schedule(flush);
    });
    // Changes between the render and this effect are not lost.
    setValue(select(store.getState()));
    return () => {
      unsubscribe();
      if (frame !== null) unschedule(frame);
    };
    // The selector is fixed for a component's life.
  }, [store]);
  return value;
}
