// The code editor of the shown file. One editor view serves every tab; each file keeps its own
// editor state (text, selection, undo history) while it is open, so switching tabs or saving
// never loses the history.
import { Compartment, EditorState, StateField } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { oneDark } from '@codemirror/theme-one-dark';
import { basicSetup } from 'codemirror';
import { useEffect, useRef } from 'react';
import { useEditorStore, type OpenFile } from './editorStore';
import { loadHighlighting } from './language';

const states = new Map<string, EditorState>();

/** Forgets the editor states of files that are no longer open. */
export function dropClosedStates(openIds: string[]): void {
  const open = new Set(openIds);
  for (const id of states.keys()) if (!open.has(id)) states.delete(id);
}

// Which file an editor state belongs to.
const fileId = StateField.define<string>({
  create: () => '',
  update: (value) => value,
});

const highlighting = new Compartment();
const theme = new Compartment();

function cursorOf(state: EditorState): { line: number; column: number } {
  const head = state.selection.main.head;
  const line = state.doc.lineAt(head);
  return { line: line.number, column: head - line.from + 1 };
}

function createState(file: OpenFile, dark: boolean): EditorState {
  return EditorState.create({
    doc: file.content,
    extensions: [
      basicSetup,
      highlighting.of([]),
      theme.of(dark ? oneDark : []),
      EditorState.readOnly.of(file.readOnly !== undefined),
      EditorView.updateListener.of((update) => {
        // The view may show another file by the time a late update arrives; the state knows whose it is.
        const id = update.state.field(fileId, false);
        if (id === undefined) return;
        const store = useEditorStore.getState();
        if (update.docChanged) store.updateContent(id, update.state.doc.toString());
        if (update.docChanged || update.selectionSet) {
          const { line, column } = cursorOf(update.state);
          store.setCursor(id, line, column);
        }
      }),
      fileId.init(() => file.id),
    ],
  });
}


export function CodeEditor({ file, dark }: { file: OpenFile; dark: boolean }) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);

  useEffect(() => {
    const v = new EditorView({ parent: host.current! });
    view.current = v;
    return () => {
      const id = v.state.field(fileId, false);
      if (id && useEditorStore.getState().openFiles.some((f) => f.id === id)) states.set(id, v.state);
      v.destroy();
      view.current = null;
    };
  }, []);

  useEffect(() => {
    const v = view.current;
    if (!v) return;
    const shown = v.state.field(fileId, false);
    if (shown === file.id) return;
    if (shown && useEditorStore.getState().openFiles.some((f) => f.id === shown)) states.set(shown, v.state);
    v.setState(states.get(file.id) ?? createState(file, dark));
    let current = true;
    void loadHighlighting(file.language).then((ext) => {
      if (current && view.current?.state.field(fileId, false) === file.id) {
        view.current.dispatch({ effects: highlighting.reconfigure(ext) });
      }
    });
    return () => {
      current = false;
    };
    // The view follows the shown file only; its content changes come from the view itself.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [file.id]);

  useEffect(() => {
    view.current?.dispatch({ effects: theme.reconfigure(dark ? oneDark : []) });
  }, [dark]);

  return <div ref={host} className="code-editor" data-testid="code-editor" />;
}

