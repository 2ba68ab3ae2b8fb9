// A stand-in for the back end in component tests: records every call, answers with what the test
// set up, and delivers events through the same hub as the real transport.
import { EventHub, setTransport, type Transport } from './transport';

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

type Responder = (args: Record<string, unknown>) => unknown;

export class FakeBackend implements Transport {
  readonly calls: RecordedCall[] = [];
  private readonly hub = new EventHub();
  private readonly responders = new Map<string, Responder>();
  /** Subscriptions to these events fail, as a refused listen would. */
  readonly failingListens = new Set<string>();

  /** Answers `cmd` with the responder's value; a responder that throws makes the call reject. */
  on(cmd: string, responder: Responder): this {
    this.responders.set(cmd, responder);
    return this;
  }

  answer(cmd: string, value: unknown): this {
    return this.on(cmd, () => value);
  }

  reject(cmd: string, error: unknown): this {
    return this.on(cmd, () => {
      throw error;
    });
  }

  async call(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args });
    const responder = this.responders.get(cmd);
    return responder ? responder(args) : null;
  }

  async listen(event: string, handler: Parameters<EventHub['add']>[1]) {
    if (this.failingListens.has(event)) throw new Error(`listen ${event} refused`);
    return this.hub.add(event, handler);
  }

  emit(event: string, payload: unknown = null): void {
    this.hub.deliver(event, payload);
  }

  listenerCount(event: string): number {
    return this.hub.listenerCount(event);
  }

  callsOf(cmd: string): RecordedCall[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }
}

/** Installs a fresh fake as the page's transport and returns it. */
export function installFakeBackend(): FakeBackend {
  const fake = new FakeBackend();
  setTransport(fake);
  return fake;
}

/** Frames as the back end writes them: three little-endian lengths, then name, payload and bytes. */
export function encodeFrames(events: [string, unknown, Uint8Array?][]): ArrayBuffer {
  const utf8 = new TextEncoder();
  const parts: Uint8Array[] = [];
  for (const [name, payload, bytes] of events) {
    const n = utf8.encode(name);
    const p = utf8.encode(JSON.stringify(payload));
    const head = new DataView(new ArrayBuffer(12));
    head.setUint32(0, n.length, true);
    head.setUint32(4, p.length, true);
    head.setUint32(8, bytes ? bytes.length : 0xffffffff, true);
    parts.push(new Uint8Array(head.buffer), n, p, ...(bytes ? [bytes] : []));
  }
  const out = new Uint8Array(parts.reduce((size, part) => size + part.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out.buffer;
}
