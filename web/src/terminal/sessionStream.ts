// Output and exit of a session, subscribed before the session exists. The back end may send the
// first prompt, or the exit of a shell that ends at once, before `session_open` has even answered;
// events are therefore kept from the moment of subscribing and handed over when the view learns
// its session id. Until then the output counts as nobody's and is acknowledged on arrival (see
// outputFlow); from `attach` on, the view acknowledges what its widget has written.
import { payloadBytes, type SessionDataPayload, type SessionExitPayload } from '../bridge';
import { listen } from '../bridge/invoke';
import type { Unlisten } from '../bridge';
import { claimSession } from './outputFlow';

type Early = { kind: 'data'; sessionId: string; payload: SessionDataPayload } | { kind: 'exit'; sessionId: string };

/** Output for the widget; `acknowledged` tells whether it has been acknowledged already. */
export type DataHandler = (bytes: Uint8Array, acknowledged: boolean) => void;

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
    if (disposed) return;
    if (!target) {
      early?.push(e);
      return;
    }
    if (e.sessionId !== target.id) return;
    if (e.kind === 'data') target.onData(payloadBytes(e.payload), acknowledged);
    else target.onExit();
  };

  const subscriptions = [
    listen<SessionDataPayload>('session:data', (e) => {
      if (e.payload) deliver({ kind: 'data', sessionId: e.payload.session_id, payload: e.payload }, false);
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
      early = null;
      release?.();
      release = null;
      for (const u of unlisteners.splice(0)) u();
    },
  };
}
