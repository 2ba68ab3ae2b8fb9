// The files open in the editor: one record per path, in opening order. The list and the active
// file are written to the settings so a restart brings them back.
import { create } from 'zustand';
import { fileWrite, fsReadPreview, fsReadText } from '../bridge';
import { useSettingsStore } from '../settings/settingsStore';
import { extensionOf, isMarkdown } from './language';

export const READ_LIMIT_BYTES = 1048576;
export const PERSIST_DELAY_MS = 100;

export type MdMode = 'preview' | 'raw';

export interface OpenFile {
  id: string;
  path: string;
  content: string;
  original: string;
  dirty: boolean;
  language?: string;
  cursorLine: number;
  cursorCol: number;
  mdMode?: MdMode;
  /** Why the file may not be saved back; absent for a file shown exactly as it is on disk. */
  readOnly?: string;
}

// The text the reader hands over may not be the file: it stops at the read limit, replaces bytes
// that are not UTF-8, and refuses files with a zero byte. Writing such a text back would cut or
// change the file, so these files open read-only and say why.
export const NOTICE_CUT = '文件超过 1 MiB，只显示了开头部分。为避免截断原文件，已只读打开，不会保存。';
export const NOTICE_LOSSY = '文件不是有效的 UTF-8 文本，无法解码的字节已被替换显示。为避免改写原文件，已只读打开，不会保存。';
export const NOTICE_BINARY = '看起来是二进制文件，无法以文本显示。已只读打开，不会保存。';
export const NOTICE_UNCHECKED = '无法确认显示的内容与文件一致。为避免改写原文件，已只读打开，不会保存。';

const BINARY_ERROR = '看起来是二进制文件';

export interface EditorStore {
  openFiles: OpenFile[];
  activeId: string | null;
  maximized: boolean;
  /** The keyboard focus is inside the editor workspace (the status bar shows the file's figures). */
  focusInside: boolean;
  openFile(path: string): Promise<void>;
  closeFile(id: string): void;
  setActive(id: string): void;
  updateContent(id: string, text: string): void;
  setCursor(id: string, line: number, column: number): void;
  saveFile(id: string): Promise<void>;
  setMdMode(id: string, mode: MdMode): void;
  toggleMaximized(): void;
  setFocusInside(inside: boolean): void;
  restoreFromSettings(paths: string[], active: string | null | undefined): Promise<void>;
}

function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

/** Whether the reader's text is exactly the file; if not, the notice to show. */
async function checkWhole(path: string, text: string): Promise<string | undefined> {
  const maybeCut = utf8Length(text) >= READ_LIMIT_BYTES - 3;
  const maybeLossy = text.includes('\uFFFD');
  if (!maybeCut && !maybeLossy) return undefined;
  // A U+FFFD may also be in the file itself, and a file may end just at the limit: the preview,
  // which refuses what is not UTF-8 and what is over the limit, tells the cases apart.
  let preview;
  try {
    preview = await fsReadPreview(path);
  } catch {
    return NOTICE_UNCHECKED;
  }
  switch (preview.kind) {
    case 'too_large':
      return NOTICE_CUT;
    case 'binary':
      return NOTICE_LOSSY;
    case 'markdown':
    case 'code':
    case 'text':
      return !preview.truncated && preview.content === text ? undefined : NOTICE_UNCHECKED;
    default:
      return NOTICE_UNCHECKED;
  }
}

async function readRecord(path: string): Promise<OpenFile> {
  const language = extensionOf(path);
  const base = {
    id: path,
    path,
    dirty: false,
    language,
    cursorLine: 1,
    cursorCol: 1,
    ...(isMarkdown(language) ? { mdMode: 'preview' as MdMode } : {}),
  };
  let text: string;
  try {
    text = await fsReadText(path, READ_LIMIT_BYTES);
  } catch (err) {
    if (String(err).includes(BINARY_ERROR)) return { ...base, content: '', original: '', readOnly: NOTICE_BINARY };
    throw err;
  }
  const readOnly = await checkWhole(path, text);
  return { ...base, content: text, original: text, ...(readOnly ? { readOnly } : {}) };
}

let persistTimer: ReturnType<typeof setTimeout> | null = null;

function schedulePersist(): void {
  if (persistTimer !== null) clearTimeout(persistTimer);
  persistTimer = setTimeout(() => {
    persistTimer = null;
    const { openFiles, activeId } = useEditorStore.getState();
    useSettingsStore.getState().update({
      editor: { open_files: openFiles.map((f) => f.path), active_file: activeId },
    });
  }, PERSIST_DELAY_MS);
}

// One read per path at a time: a second click while the first read runs waits for it.
const pendingOpens = new Map<string, Promise<void>>();

export const useEditorStore = create<EditorStore>((set, get) => {
  const patch = (id: string, change: Partial<OpenFile>) =>
    set((s) => ({ openFiles: s.openFiles.map((f) => (f.id === id ? { ...f, ...change } : f)) }));

  return {
    openFiles: [],
    activeId: null,
    maximized: false,
    focusInside: false,

    openFile(path) {
      if (get().openFiles.some((f) => f.id === path)) {
        get().setActive(path);
        return Promise.resolve();
      }
      const pending = pendingOpens.get(path);
      if (pending) return pending;
      const run = readRecord(path)
        .then((record) => {
          if (!get().openFiles.some((f) => f.id === path)) {
            set((s) => ({ openFiles: [...s.openFiles, record] }));
          }
          set({ activeId: path });
          schedulePersist();
        })
        .finally(() => pendingOpens.delete(path));
      pendingOpens.set(path, run);
      return run;
    },

    closeFile(id) {
      const { openFiles, activeId, maximized } = get();
      const index = openFiles.findIndex((f) => f.id === id);
      if (index < 0) return;
      const rest = openFiles.filter((f) => f.id !== id);
      let nextActive = activeId;
      if (activeId === id) nextActive = (rest[index] ?? rest[index - 1])?.id ?? null;
      set({ openFiles: rest, activeId: nextActive, maximized: rest.length === 0 ? false : maximized });
      schedulePersist();
    },

    setActive(id) {
      if (!get().openFiles.some((f) => f.id === id)) return;
      if (get().activeId !== id) {
        set({ activeId: id });
        schedulePersist();
      }
    },

    updateContent(id, text) {
      const file = get().openFiles.find((f) => f.id === id);
      if (!file || file.readOnly) return;
      patch(id, { content: text, dirty: text !== file.original });
    },

    setCursor(id, line, column) {
      patch(id, { cursorLine: line, cursorCol: column });
    },

    async saveFile(id) {
      const file = get().openFiles.find((f) => f.id === id);
      if (!file) throw new Error(`没有打开的文件：${id}`);
      if (file.readOnly) throw new Error(file.readOnly);
      const saved = file.content;
      await fileWrite(file.path, saved);
      const now = get().openFiles.find((f) => f.id === id);
      if (now) patch(id, { original: saved, dirty: now.content !== saved });
    },

    setMdMode(id, mode) {
      patch(id, { mdMode: mode });
    },

    toggleMaximized() {
      set((s) => ({ maximized: !s.maximized }));
    },

    setFocusInside(inside) {
      if (get().focusInside !== inside) set({ focusInside: inside });
    },

    async restoreFromSettings(paths, active) {
      for (const path of paths) {
        try {
          await get().openFile(path);
        } catch (err) {
          console.warn('openFile 失败（fail-soft）', path, err);
        }
      }
      if (active && get().openFiles.some((f) => f.id === active)) set({ activeId: active });
      schedulePersist();
    },
  };
});

/** For tests: no files, no pending write. */
export function resetEditorStore(): void {
  if (persistTimer !== null) clearTimeout(persistTimer);
  persistTimer = null;
  pendingOpens.clear();
  useEditorStore.setState({ openFiles: [], activeId: null, maximized: false, focusInside: false });
}
