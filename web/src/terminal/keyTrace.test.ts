import { afterEach, expect, test, vi } from 'vitest';
import { startKeyTrace, takeKeyTrace, traceAnswered, traceData, traceKey, traceParsed, traceSent } from './keyTrace';

afterEach(() => {
  takeKeyTrace();
  vi.unstubAllGlobals();
});

// One key's way through the page, as the view reports it.
function typeAndEcho() {
  traceKey();
  const sent = traceSent();
  traceAnswered(sent);
  const echoed = traceData();
  if (echoed) traceParsed(echoed);
}

test('nothing is kept while the trace is off', () => {
  typeAndEcho();
  expect(traceSent()).toBeNull();
  expect(takeKeyTrace()).toEqual([]);
});

test('each key gets its own hops in order, and output without a key waiting belongs to none', () => {
  const frames: FrameRequestCallback[] = [];
  vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
  startKeyTrace();
  expect(traceData()).toBeNull(); // output before any key
  typeAndEcho();
  typeAndEcho();
  expect(traceData()).toBeNull(); // more output of the same echo
  for (const f of frames) f(0);
  const trace = takeKeyTrace();
  expect(trace).toHaveLength(2);
  for (const t of trace) {
    const order = [t.key, t.sent, t.answered, t.data, t.parsed, t.frame];
    expect(order.every((v) => typeof v === 'number')).toBe(true);
    expect([...order].sort((a, b) => a! - b!)).toEqual(order);
  }
  expect(takeKeyTrace()).toEqual([]);
});
