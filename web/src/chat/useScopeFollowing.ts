// The chat view follows the scope of the active terminal tab's directory: when it is shown and
// whenever the active tab or its session changes.
import { useEffect, useRef } from 'react';
import { scopeResolve, sessionCurrentCwd, type ScopeDto } from '../bridge';
import { useTabStore } from '../terminal/tabStore';
import { loadFromScope, useConversationStore } from './conversationStore';

export function sameScope(a: ScopeDto | null, b: ScopeDto): boolean {
  if (!a || a.kind !== b.kind) return false;
  return a.kind !== 'project' || (b.kind === 'project' && a.uuid === b.uuid);
}

export function useScopeFollowing(): void {
  const tabId = useTabStore((s) => s.activeId);
  const sessionId = useTabStore((s) => s.tabs.find((t) => t.id === s.activeId)?.sessionId ?? null);
  const shown = useRef(false);

  useEffect(() => {
    let live = true;
    // The first run of a freshly shown view is a reopening: when the scope it resolves is the
    // one already loaded, reloading would only cancel a running answer and drop its items.
    const reopening = !shown.current;
    shown.current = true;
    void (async () => {
      let cwd = '';
      if (sessionId) {
        try {
          cwd = (await sessionCurrentCwd(sessionId)) ?? '';
        } catch (err) {
          console.warn('session_current_cwd 失败', err);
        }
      }
      if (!live) return;
      try {
        let scope = await scopeResolve(cwd);
        if (!live) return;
        // The set-up question is asked only when a chat is sent.
        if (scope.kind === 'needs_init') scope = { kind: 'global' };
        const state = useConversationStore.getState();
        if (reopening && state.conversations.length > 0 && sameScope(state.scope, scope)) return;
        await loadFromScope(scope);
      } catch (err) {
        console.warn('scope_resolve / loadFromScope 失败', err);
      }
    })();
    return () => {
      live = false;
    };
  }, [tabId, sessionId]);
}
