// Flow control of terminal output, the page's half: every byte of "session:data" that reaches the
// page is acknowledged once, after the widget has written it (or at once when no view shows its
// session), and the back end stops reading a shell while too much is unacknowledged. So a flood
// waits for the page instead of piling up in memory, and Ctrl+C is drawn without a long backlog.
import { payloadByteLength, onAnySessionData, sessionAck, useSubscription } from '../bridge';

// Views attached to each session; output of a session nobody shows is acknowledged on arrival,
// so a tab whose view is being rebuilt never leaves its shell waiting.
const claims = new Map<string, number>();

/** A view shows this session from now on; the returned function ends that. */
export function claimSession(sessionId: string): () => void {
  claims.set(sessionId, (claims.get(sessionId) ?? 0) + 1);
  let released = false;
  return () => {
    if (released) return;
    released = true;
    const n = (claims.get(sessionId) ?? 1) - 1;
    if (n <= 0) claims.delete(sessionId);
    else claims.set(sessionId, n);
  };
}

export function isClaimed(sessionId: string): boolean {
  return claims.has(sessionId);
}

// Acknowledgements written in one task go out as one call per session. None waits for the answer
// to an earlier one: the session resumes as soon as the back end hears of the written bytes, and
// a widget that has written its backlog must not sit idle for a round trip to the page.
let pending = new Map<string, number>();
let scheduled = false;

function flush(): void {
  scheduled = false;
  const round = pending;
  pending = new Map();
  // A failure means the session is gone; there is nothing to hold back any more.
  for (const [id, bytes] of round) sessionAck(id, bytes).catch(() => {});
}

export function acknowledge(sessionId: string, bytes: number): void {
  if (bytes <= 0) return;
  pending.set(sessionId, (pending.get(sessionId) ?? 0) + bytes);
  if (scheduled) return;
  scheduled = true;
  queueMicrotask(flush);
}

/** For the application component: acknowledges the output of sessions that no view shows. */
export function useUnclaimedOutputAcks(): void {
  useSubscription(
    onAnySessionData,
    (payload) => {
      if (payload && !isClaimed(payload.session_id)) {
        acknowledge(payload.session_id, payloadByteLength(payload));
      }
    },
    [],
  );
}

/** Test hook: forget every claim and pending acknowledgement. */
export function resetOutputFlow(): void {
  claims.clear();
  pending = new Map();
  scheduled = false;
}
