import { describe, expect, it } from 'vitest';
import { OutputFeeder, type Wake } from './feeder';

// A widget that parses when told to, and a wake that runs when told to: the test decides the order.
function setup(partBytes = 10) {
  const handed: { bytes: Uint8Array; written?: () => void }[] = [];
  let woken: (() => void) | null = null;
  let closed = false;
  const wake: Wake = {
    post: (fn) => (woken = fn),
    close: () => (closed = true),
  };
  const feeder = new OutputFeeder((bytes, written) => handed.push({ bytes, written }), wake, partBytes);
  const parseAll = () => {
    for (const h of handed.splice(0)) h.written?.();
  };
  const wakeUp = () => {
    const fn = woken;
    woken = null;
    fn?.();
  };
  return { feeder, handed, parseAll, wakeUp, woken: () => woken, closed: () => closed };
}

const bytes = (n: number, fill = 1) => new Uint8Array(n).fill(fill);

describe('OutputFeeder', () => {
  it('hands output over at once while the widget is idle', () => {
    const { feeder, handed } = setup();
    feeder.write(bytes(3));
    expect(handed.map((h) => h.bytes.length)).toEqual([3]);
  });

  it('holds the rest back while a part is in the widget, and hands it over in parts, in order', () => {
    const { feeder, handed, parseAll, wakeUp, woken } = setup(10);
    const order: number[] = [];
    // The first write goes in alone; the others wait for it.
    for (let i = 0; i < 6; i++) feeder.write(bytes(4, i), () => order.push(i));
    expect(handed.map((h) => h.bytes[0])).toEqual([0]);
    parseAll();
    // The next part starts from the wake, not from inside the widget's callback.
    expect(handed).toHaveLength(0);
    wakeUp();
    // At most 10 bytes per part, whole writes only: 4 + 4, then 4 + 4.
    expect(handed.map((h) => h.bytes[0])).toEqual([1, 2]);
    parseAll();
    wakeUp();
    expect(handed.map((h) => h.bytes[0])).toEqual([3, 4]);
    parseAll();
    wakeUp();
    expect(handed.map((h) => h.bytes[0])).toEqual([5]);
    parseAll();
    expect(woken()).toBeNull();
    expect(order).toEqual([0, 1, 2, 3, 4, 5]);
    // Idle again: the next write goes straight in.
    feeder.write(bytes(1, 9));
    expect(handed.map((h) => h.bytes[0])).toEqual([9]);
  });

  it('hands a write larger than a part over whole', () => {
    const { feeder, handed, parseAll, wakeUp } = setup(10);
    feeder.write(bytes(1, 0));
    feeder.write(bytes(25, 1));
    feeder.write(bytes(2, 2));
    parseAll();
    wakeUp();
    expect(handed.map((h) => h.bytes.length)).toEqual([25]);
    parseAll();
    wakeUp();
    expect(handed.map((h) => h.bytes.length)).toEqual([2]);
  });

  it('stops for good when disposed: nothing more reaches the widget', () => {
    const { feeder, handed, parseAll, wakeUp, closed } = setup(10);
    feeder.write(bytes(4, 0));
    feeder.write(bytes(4, 1));
    feeder.dispose();
    expect(closed()).toBe(true);
    parseAll();
    wakeUp();
    feeder.write(bytes(4, 2));
    expect(handed).toHaveLength(0);
  });
});
