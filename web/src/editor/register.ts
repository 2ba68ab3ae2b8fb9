// Places the file tree and the editor workspace in the window frame.
import { registerPanels } from '../frame/slots';
import { FileTree } from '../files/FileTree';
import { EditorWorkspace } from './EditorWorkspace';
import { useEditorStore } from './editorStore';
import { languageName } from './language';

export function registerWorkspacePanels(): void {
  registerPanels({
    fileTree: FileTree,
    editor: EditorWorkspace,
    editorState: {
      hasActiveFile: () => useEditorStore.getState().activeId !== null,
      hasOpenFiles: () => useEditorStore.getState().openFiles.length > 0,
      maximized: () => useEditorStore.getState().maximized,
      focusedFigures: () => {
        const { focusInside, activeId, openFiles } = useEditorStore.getState();
        const file = focusInside ? openFiles.find((f) => f.id === activeId) : undefined;
        if (!file) return null;
        return { path: file.path, line: file.cursorLine, column: file.cursorCol, languageName: languageName(file.language) };
      },
      restore: (paths, active) => void useEditorStore.getState().restoreFromSettings(paths, active),
      subscribe: (listener) => useEditorStore.subscribe(listener),
    },
  });
}

registerWorkspacePanels();
