// Output and exit of a session, subscribed before the session exists. The back end may send the
// first prompt, or the exit of a shell that ends at once, before `session_open` has even answered;
// events are therefore kept from the moment of subscribing and handed over when the view learns
// its session id. Until then the output counts as nobody's and is acknowledged on arrival (see
// outputFlow); from `attach` on, the view acknowledges what its widget has written.
import { holdPayloadBytes, payloadBytes, type SessionDataPayload, type SessionExitPayload } from '../bridge';
import { listen } from '../bridge/invoke';
import type { Unlisten } from '../bridge';
import { claimSession } from './outputFlow';

// Output kept for later holds its bytes (they may be lent, see holdPayloadBytes) until it is
// handed on or dropped.
type Early =
  | { kind: 'data'; sessionId: string; payload: SessionDataPayload; done: () => void }
  | { kind: 'exit'; sessionId: string };

/**
 * Output for the widget; `acknowledged` tells whether it has been acknowledged already. The
 * bytes stay valid until `done` is called, which the handler does once it no longer needs them.
 */
export type DataHandler = (bytes: Uint8Array, acknowledged: boolean, done: () => void) => void;

export interface SessionStream {
  /** Resolves once both subscriptions are in place. */
  ready: Promise<void>;
  /** From now on deliver the events of this session, beginning with those already received. */
  attach(sessionId: string, onData: DataHandler, onExit: () => void): void;
  dispose(): void;
}

export function openSessionStream(): SessionStream {
  let early: Early[] | null = [];
  let target: { id: string; onData: DataHandler; onExit: () => void } | null = null;
  let disposed = false;
  let release: (() => void) | null = null;
  const unlisteners: Unlisten[] = [];

  const deliver = (e: Early, acknowledged: boolean) => {
    const drop = () => {
      if (e.kind === 'data') e.done();
    };
    if (disposed) return drop();
    if (!target) {
      early?.push(e);
      return;
    }
    if (e.sessionId !== target.id) return drop();
    if (e.kind === 'data') target.onData(payloadBytes(e.payload), acknowledged, e.done);
    else target.onExit();
  };

  const subscriptions = [
    listen<SessionDataPayload>('session:data', (e) => {
      if (e.payload) {
        const done = holdPayloadBytes(e.payload);
        deliver({ kind: 'data', sessionId: e.payload.session_id, payload: e.payload, done }, false);
      }
    }),
    listen<SessionExitPayload>('session:exit', (e) => {
      if (e.payload) deliver({ kind: 'exit', sessionId: e.payload.session_id }, false);
    }),
  ];
  const ready = Promise.all(
    subscriptions.map((p) =>
      p.then((unlisten) => {
        if (disposed) unlisten();
        else unlisteners.push(unlisten);
      }),
    ),
  ).then(() => undefined);

  return {
    ready,
    attach(sessionId, onData, onExit) {
      if (disposed) return;
      target = { id: sessionId, onData, onExit };
      release = claimSession(sessionId);
      const pending = early ?? [];
      early = null;
      for (const e of pending) deliver(e, true);
    },
    dispose() {
      disposed = true;
      for (const e of early ?? []) if (e.kind === 'data') e.done();
      early = null;
      release?.();
      release = null;
      for (const u of unlisteners.splice(0)) u();
    },
  };
}
