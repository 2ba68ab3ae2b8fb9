// Batches of events reach the page as frames taken from the back end (see transport).
// Terminal output travels in them as the bytes themselves: the payload's `bytes_base64` is put
// back as a field that encodes only if someone reads it, while the terminal takes the bytes as
// they came. In a flood that spares the page's one thread a copy, a parse and a decode of every
// megabyte.
import { base64DecodedLength, decodeBase64, encodeBase64 } from './base64';

const BYTES_FIELD = 'bytes_base64';
const NO_BYTES = 0xffffffff;
const carried = new WeakMap<object, Uint8Array>();
const leases = new WeakMap<object, Lease>();

/**
 * Frames lent by the window's page extension: their memory is used again for later output once
 * the lease ends. It ends when the events have been handed out and every holder of their bytes
 * (see holdPayloadBytes) has let go; bytes read after that would be other output, so reading
 * them then throws instead.
 */
export class Lease {
  private holds = 1;
  constructor(private readonly giveBack: () => void) {}

  get ended(): boolean {
    return this.holds === 0;
  }

  hold(): () => void {
    if (this.ended) throw new Error('output held after its lease ended');
    this.holds++;
    let held = true;
    return () => {
      if (!held) return;
      held = false;
      this.release();
    };
  }

  /** The end of the hand-out: the lender's own hold. */
  release(): void {
    if (this.holds === 0) return;
    if (--this.holds === 0) this.giveBack();
  }
}

function carry(payload: unknown, bytes: Uint8Array, lease: Lease | undefined): void {
  if (typeof payload !== 'object' || payload === null) throw new Error('bytes came with a payload that is no object');
  carried.set(payload, bytes);
  if (lease) leases.set(payload, lease);
  let text: string | undefined;
  Object.defineProperty(payload, BYTES_FIELD, {
    enumerable: true,
    configurable: true,
    get: () => (text ??= encodeBase64(payloadBytes(payload as { bytes_base64: string }))),
  });
}

/**
 * Keeps a payload's bytes valid until the returned function is called (once). Whoever keeps
 * output past the handler it came to (a widget that writes it later, a queue) holds it; for
 * bytes that are not lent it does nothing.
 */
export function holdPayloadBytes(payload: { bytes_base64: string }): () => void {
  return leases.get(payload)?.hold() ?? (() => {});
}

/** The events of one batch in their order; throws on frames that are cut short. */
export function framedEvents(frames: Uint8Array, lease?: Lease): [string, unknown][] {
  const view = new DataView(frames.buffer, frames.byteOffset, frames.byteLength);
  const utf8 = new TextDecoder();
  const events: [string, unknown][] = [];
  let at = 0;
  const take = (length: number) => {
    if (length > frames.byteLength - at) throw new RangeError('a frame is cut short');
    const part = frames.subarray(at, at + length);
    at += length;
    return part;
  };
  while (at < frames.byteLength) {
    const nameLength = view.getUint32(at, true);
    const payloadLength = view.getUint32(at + 4, true);
    const bytesLength = view.getUint32(at + 8, true);
    at += 12;
    const name = utf8.decode(take(nameLength));
    const payload: unknown = JSON.parse(utf8.decode(take(payloadLength)));
    if (bytesLength !== NO_BYTES) carry(payload, take(bytesLength), lease);
    events.push([name, payload]);
  }
  return events;
}

/** The bytes of a payload's `bytes_base64`, without encoding and decoding them when they came as bytes. */
export function payloadBytes(payload: { bytes_base64: string }): Uint8Array {
  const bytes = carried.get(payload);
  if (!bytes) return decodeBase64(payload.bytes_base64);
  if (leases.get(payload)?.ended) throw new Error('output read after its lease ended');
  return bytes;
}

/** How many bytes a payload's `bytes_base64` holds, without decoding it. */
export function payloadByteLength(payload: { bytes_base64: string }): number {
  return carried.get(payload)?.length ?? base64DecodedLength(payload.bytes_base64);
}
