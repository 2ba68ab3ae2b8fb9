// The one module that knows how the page reaches the back end. In the window, calls go through
// the WebKit script-message handler "vorn" and events arrive through `window.__vorn_event`;
// under Vitest a fake transport is installed with `setTransport`.
import { decodeBase64 } from './base64';
import { framedEvents } from './frames';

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
    __vorn_take?: () => boolean;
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

export function createWebkitTransport(target: Window = window): Transport {
  const hub = new EventHub();
  target.__vorn_event = (name: string, payload: unknown) => hub.deliver(name, payload ?? null);
  // A large batch of events is not sent as a script: the back end asks the page to take its
  // frames, which come in Base64 as the answer to a message. It sends nothing more until the page
  // says the batch is delivered, so the events keep their order.
  target.__vorn_take = () => {
    const take = target.webkit?.messageHandlers?.[TAKE_HANDLER_NAME];
    if (!take) return false;
    take
      .postMessage('take')
      .then((frames) => {
        if (typeof frames !== 'string') throw new Error('the batch is not a string');
        for (const [name, payload] of framedEvents(decodeBase64(frames))) target.__vorn_event?.(name, payload);
      })
      .catch((err) => console.error('[bridge] a batch of events was lost', err))
      .finally(() => void take.postMessage('delivered').catch(() => {}));
    return true;
  };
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
