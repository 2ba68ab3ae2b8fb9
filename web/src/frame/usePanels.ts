// The frame's view of the panels that register themselves: it re-renders when one registers, when
// the editor's files or focus change, and when the browser panel opens or closes.
import { useRef, useSyncExternalStore } from 'react';
import { panelSlots, subscribeSlots, type EditorFigures } from './slots';

function subscribeAll(listener: () => void): () => void {
  const stops = [subscribeSlots(listener)];
  // A panel that registers later brings its own subscription: follow it from then on.
  let editorStop = panelSlots.editorState?.subscribe(listener);
  let browserStop = panelSlots.browser?.subscribe(listener);
  const resubscribe = subscribeSlots(() => {
    editorStop?.();
    browserStop?.();
    editorStop = panelSlots.editorState?.subscribe(listener);
    browserStop = panelSlots.browser?.subscribe(listener);
  });
  return () => {
    for (const stop of stops) stop();
    resubscribe();
    editorStop?.();
    browserStop?.();
  };
}

/** A value read from the registered panels, kept current. */
export function usePanelValue<T extends string | number | boolean | null>(read: () => T): T {
  return useSyncExternalStore(subscribeAll, read);
}

export const useEditorHasFiles = () => usePanelValue(() => panelSlots.editorState?.hasOpenFiles() ?? false);
export const useEditorMaximized = () => usePanelValue(() => panelSlots.editorState?.maximized() ?? false);
export const useBrowserPanelOpen = () => usePanelValue(() => panelSlots.browser?.panelOpen() ?? false);

/** The editor's figures for the status bar; the same object while they do not change. */
export function useEditorFigures(): EditorFigures | null {
  const last = useRef<{ key: string; value: EditorFigures | null }>({ key: 'null', value: null });
  const key = usePanelValue(() => JSON.stringify(panelSlots.editorState?.focusedFigures() ?? null));
  if (key !== last.current.key) last.current = { key, value: JSON.parse(key) as EditorFigures | null };
  return last.current.value;
}
