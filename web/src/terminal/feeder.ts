// Hands output to the terminal widget in parts. The widget parses what it holds in slices of about
// 12 ms, each after a zero-delay timer; the engine stretches such timers to 4 ms or more once they
// nest, so a widget given a whole flood at once idles a quarter of the time. Given one part at a
// time, each part started afresh from a message (which no timer nesting follows), the widget's
// timers never nest deep: the thread stays busy with the output and still yields to drawing
// between slices.

/** How much output the widget holds at a time: a few of its slices. */
export const FEED_PART_BYTES = 256 * 1024;

/** Writes into the widget; `written` runs once the widget has parsed those bytes. */
export type WidgetSink = (bytes: Uint8Array, written?: () => void) => void;

/** Runs a function soon, as a new task; `close` stops it for good. */
export interface Wake {
  post(fn: () => void): void;
  close(): void;
}

/** A wake through a message channel: no timer, so no clamping of nested timers. */
export function messageWake(): Wake {
  const channel = new MessageChannel();
  let next: (() => void) | null = null;
  channel.port1.onmessage = () => {
    const fn = next;
    next = null;
    fn?.();
  };
  return {
    post(fn) {
      next = fn;
      channel.port2.postMessage(null);
    },
    close() {
      next = null;
      channel.port1.close();
    },
  };
}

type Pending = { bytes: Uint8Array; written?: () => void };
const HANDED: Pending = { bytes: new Uint8Array(0) };

export class OutputFeeder {
  private queue: Pending[] = [];
  private head = 0;
  // A part is in the widget and its last write has not been parsed yet.
  private feeding = false;
  private disposed = false;

  constructor(
    private readonly sink: WidgetSink,
    private readonly wake: Wake,
    private readonly partBytes = FEED_PART_BYTES,
  ) {}

  /** Output in arrival order; `written` runs once the widget has parsed it. */
  write(bytes: Uint8Array, written?: () => void): void {
    if (this.disposed) return;
    this.queue.push({ bytes, written });
    // While idle it goes straight in, which keeps the widget's fast path for a typed key's echo.
    if (!this.feeding) this.feed();
  }

  dispose(): void {
    this.disposed = true;
    this.queue = [];
    this.head = 0;
    this.wake.close();
  }

  private feed(): void {
    if (this.disposed || this.head >= this.queue.length) {
      this.feeding = false;
      return;
    }
    this.feeding = true;
    let size = 0;
    while (this.head < this.queue.length) {
      const next = this.queue[this.head];
      if (size > 0 && size + next.bytes.length > this.partBytes) break;
      // The slot lets go of the bytes at once: during a long flood the queue may never run empty.
      this.queue[this.head++] = HANDED;
      size += next.bytes.length;
      const last =
        this.head === this.queue.length || size + this.queue[this.head].bytes.length > this.partBytes;
      this.sink(next.bytes, last ? () => this.partWritten(next.written) : next.written);
      if (last) break;
    }
    if (this.head === this.queue.length) {
      this.queue = [];
      this.head = 0;
    } else if (this.head > 64) {
      this.queue = this.queue.slice(this.head);
      this.head = 0;
    }
  }

  private partWritten(written?: () => void): void {
    written?.();
    if (this.disposed) return;
    if (this.head < this.queue.length) this.wake.post(() => this.feed());
    else this.feeding = false;
  }
}
