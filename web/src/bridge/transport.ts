// The one module that knows how the page reaches the back end. In the window, calls go through
// the WebKit script-message handler "vorn" and events arrive through `window.__vorn_event`;
// under Vitest a fake transport is installed with `setTransport`.
import { decodeBase64 } from './base64';
import { framedEvents, Lease } from './frames';

/** What a subscriber receives: the event name, the id of its subscription and the payload. */
export interface BackendEvent<P = unknown> {
  event: string;
  id: number;
  payload: P;
}

export type EventHandler = (event: BackendEvent) => void;
export type Unlisten = () => void;

export interface Transport {
  /** Resolves with the command's JSON answer; rejects with its error text. */
  call(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  /** Resolves to a function that ends the subscription. */
  listen(event: string, handler: EventHandler): Promise<Unlisten>;
}

interface ScriptMessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, ScriptMessageHandler | undefined> };
    __vorn_event?: (name: string, payload: unknown) => void;
    /** Set by the window's page extension: batches can come as a stream of bytes. */
    __vorn_event_stream?: boolean;
    /**
     * Where the page extension hands each run of frames of the stream; with `giveBack`, the
     * frames' memory is lent and goes back when the page is done with them (see Lease).
     */
    __vorn_frames?: (frames: Uint8Array, giveBack?: () => void) => void;
  }
}

const HANDLER_NAME = 'vorn';
const TAKE_HANDLER_NAME = 'vornTake';

/**
 * Fans back-end events out to the page's subscribers. Kept separate from the WebKit call path so
 * the same delivery rules (order, isolation of a failing handler) hold under test.
 */
export class EventHub {
  private nextId = 1;
  private readonly byName = new Map<string, Map<number, EventHandler>>();

  add(event: string, handler: EventHandler): Unlisten {
    const id = this.nextId++;
    let handlers = this.byName.get(event);
    if (!handlers) {
      handlers = new Map();
      this.byName.set(event, handlers);
    }
    handlers.set(id, handler);
    return () => {
      const current = this.byName.get(event);
      if (!current) return;
      current.delete(id);
      if (current.size === 0) this.byName.delete(event);
    };
  }

  deliver(event: string, payload: unknown): void {
    const handlers = this.byName.get(event);
    if (!handlers) return;
    // A copy, so a handler that unsubscribes itself or another one does not upset the walk.
    for (const [id, handler] of [...handlers]) {
      if (!handlers.has(id)) continue;
      try {
        handler({ event, id, payload });
      } catch (err) {
        // One broken panel must not keep the event from the others.
        console.error(`[bridge] handler for ${event} failed`, err);
      }
    }
  }

  listenerCount(event: string): number {
    return this.byName.get(event)?.size ?? 0;
  }
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * Turns the handler's reply into the command's answer or its error text. The back end answers a
 * call sent as JSON text with JSON text, parsed here, so every object keeps the member order the
 * back end wrote (and a large answer crosses as one string, not as a tree of values).
 */
export function unwrapReply(reply: unknown): unknown {
  if (typeof reply === 'string') {
    let parsed: unknown;
    try {
      parsed = JSON.parse(reply);
    } catch {
      throw new Error(`malformed reply from the back end: ${reply.slice(0, 200)}`);
    }
    return unwrapReply(isObject(parsed) ? parsed : { malformed: reply });
  }
  if (isObject(reply)) {
    if ('err' in reply) throw reply.err;
    if ('ok' in reply) return reply.ok;
  }
  throw new Error(`malformed reply from the back end: ${JSON.stringify(reply)}`);
}

// Takes the page keeps waiting at the back end: while it hands out one batch, the next is already
// on its way.
const TAKES_AHEAD = 2;
// After a take that failed, the page waits this long before it asks again, so a broken answer
// cannot turn into a busy loop of messages.
const RETAKE_AFTER_FAILURE_MS = 250;
// What the page asks for at the take handler when it can have a stream, and the answer that opens it.
const STREAM_REQUEST = 'stream';
const STREAM_OPEN = 'ready';

function deliverFrames(target: Window, frames: Uint8Array, giveBack?: () => void): void {
  const lease = giveBack ? new Lease(giveBack) : undefined;
  try {
    for (const [name, payload] of framedEvents(frames, lease)) target.__vorn_event?.(name, payload);
  } finally {
    lease?.release();
  }
}

/**
 * When the window's page extension is loaded, asks for the stream: every batch then arrives as the
 * bytes of its frames, in order, handed to `__vorn_frames` by the extension, with nothing to decode.
 * If the back end does not open it, the page takes its batches after all.
 */
function openStream(target: Window): boolean {
  const take = target.webkit?.messageHandlers?.[TAKE_HANDLER_NAME];
  if (!take || target.__vorn_event_stream !== true) return false;
  target.__vorn_frames = (frames, giveBack) => {
    try {
      deliverFrames(target, frames, giveBack);
    } catch (err) {
      console.error('[bridge] a batch of events was lost', err);
    }
  };
  const fallBack = () => {
    target.__vorn_frames = undefined;
    keepTaking(target);
  };
  take
    .postMessage(STREAM_REQUEST)
    .then((answer) => {
      if (answer !== STREAM_OPEN) fallBack();
    })
    .catch(fallBack);
  return true;
}

/**
 * Asks the back end for batches of events, always TAKES_AHEAD at a time. Each answer is a batch
 * as frames in Base64 (the engine decodes it in one step; terminal output comes as the bytes
 * themselves), and the page asks again only once it has delivered a batch, so it never holds more
 * than that and the order of the events holds. An empty answer ends that line of takes: the back
 * end gives one to a page it does not send events to.
 */
function keepTaking(target: Window): void {
  const take = target.webkit?.messageHandlers?.[TAKE_HANDLER_NAME];
  if (!take) return;
  const ask = (): void => {
    take
      .postMessage('take')
      .then((frames) => {
        if (typeof frames !== 'string') throw new Error('the batch is not a string');
        if (frames === '') return;
        deliverFrames(target, decodeBase64(frames));
        ask();
      })
      .catch((err) => {
        console.error('[bridge] a batch of events was lost', err);
        setTimeout(ask, RETAKE_AFTER_FAILURE_MS);
      });
  };
  for (let i = 0; i < TAKES_AHEAD; i++) ask();
}

export function createWebkitTransport(target: Window = window): Transport {
  const hub = new EventHub();
  target.__vorn_event = (name: string, payload: unknown) => hub.deliver(name, payload ?? null);
  if (!openStream(target)) keepTaking(target);
  return {
    async call(cmd, args) {
      const handler = target.webkit?.messageHandlers?.[HANDLER_NAME];
      if (!handler) throw new Error('the back end is not reachable from this page');
      // Sent as JSON text: the back end reads it with its strict reader (a key given twice is an
      // error there, not silently the last one), off the window's thread.
      return unwrapReply(await handler.postMessage(JSON.stringify({ cmd, args })));
    },
    async listen(event, handler) {
      return hub.add(event, handler);
    },
  };
}

let current: Transport | null = null;

export function getTransport(): Transport {
  if (!current) current = createWebkitTransport();
  return current;
}

/** Replaces the transport; tests install a fake here. */
export function setTransport(transport: Transport | null): void {
  current = transport;
}
