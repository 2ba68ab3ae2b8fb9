import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { FilePreview } from '../bridge';
import { installFakeBackend, type FakeBackend } from '../bridge/testing';
import { resetSettingsStore, useSettingsStore } from '../settings/settingsStore';
import {
  NOTICE_BINARY,
  NOTICE_CUT,
  NOTICE_LOSSY,
  NOTICE_UNCHECKED,
  PERSIST_DELAY_MS,
  READ_LIMIT_BYTES,
  resetEditorStore,
  useEditorStore,
} from './editorStore';

let fake: FakeBackend;
/** The files the fake back end can read, by path. */
let disk: Record<string, string>;
let previews: Record<string, FilePreview>;

const store = () => useEditorStore.getState();
const ids = () => store().openFiles.map((f) => f.id);

beforeEach(() => {
  fake = installFakeBackend();
  disk = {};
  previews = {};
  fake.on('fs_read_text', ({ path }) => {
    const text = disk[path as string];
    if (text === undefined) throw `路径无法 canonicalize：${path}：No such file or directory (os error 2)`;
    return text;
  });
  fake.on('fs_read_preview', ({ path }) => {
    const preview = previews[path as string];
    if (!preview) throw 'no preview';
    return preview;
  });
  fake.on('file_write', ({ path, content }) => {
    disk[path as string] = content as string;
    return null;
  });
  resetSettingsStore();
  resetEditorStore();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('opening and closing', () => {
  test('a path opens once, however often or quickly it is clicked', async () => {
    disk['/w/a.ts'] = 'let a = 1;\n';
    await Promise.all([store().openFile('/w/a.ts'), store().openFile('/w/a.ts')]);
    await store().openFile('/w/a.ts');
    expect(ids()).toEqual(['/w/a.ts']);
    expect(fake.callsOf('fs_read_text')).toEqual([{ cmd: 'fs_read_text', args: { path: '/w/a.ts', maxBytes: READ_LIMIT_BYTES } }]);
    expect(store().openFiles[0]).toMatchObject({
      content: 'let a = 1;\n',
      original: 'let a = 1;\n',
      dirty: false,
      language: 'ts',
      cursorLine: 1,
      cursorCol: 1,
    });
    expect(store().openFiles[0].mdMode).toBeUndefined();
    expect(store().openFiles[0].readOnly).toBeUndefined();
  });

  test('a file that cannot be read gives no tab and passes the error on', async () => {
    await expect(store().openFile('/w/gone.txt')).rejects.toMatch('路径无法 canonicalize');
    expect(ids()).toEqual([]);
    expect(store().activeId).toBeNull();
  });

  test.each([
    ['README.MD', 'md', 'preview'],
    ['notes.mdx', 'mdx', 'preview'],
    ['.bashrc', undefined, undefined],
    ['archive.', undefined, undefined],
    ['Main.RS', 'rs', undefined],
  ])('%s opens with language %s and markdown mode %s', async (name, language, mdMode) => {
    disk[`/w/${name}`] = 'x';
    await store().openFile(`/w/${name}`);
    expect(store().openFiles[0].language).toBe(language);
    expect(store().openFiles[0].mdMode).toBe(mdMode);
  });

  test.each([
    ['the active middle tab activates its right neighbour', ['/a', '/b', '/c'], '/b', '/b', '/c'],
    ['the last tab on the right activates its left neighbour', ['/a', '/b', '/c'], '/c', '/c', '/b'],
    ['an inactive tab leaves the active one', ['/a', '/b', '/c'], '/a', '/c', '/a'],
    ['the only tab leaves none', ['/a'], '/a', '/a', null],
  ])('closing: %s', async (_name, paths, active, closed, expected) => {
    for (const p of paths) disk[p] = p;
    for (const p of paths) await store().openFile(p);
    store().setActive(active);
    useEditorStore.setState({ maximized: true });
    store().closeFile(closed);
    expect(store().activeId).toBe(expected);
    expect(store().maximized).toBe(expected !== null);
  });
});

describe('editing and saving', () => {
  beforeEach(async () => {
    disk['/w/a.txt'] = 'one';
    await store().openFile('/w/a.txt');
  });

  test('dirty compares with the saved text, so undoing back to it clears the mark', () => {
    store().updateContent('/w/a.txt', 'one!');
    expect(store().openFiles[0].dirty).toBe(true);
    store().updateContent('/w/a.txt', 'one');
    expect(store().openFiles[0].dirty).toBe(false);
  });

  test('typing during a save leaves the tab dirty against what was saved', async () => {
    store().updateContent('/w/a.txt', 'two');
    let release!: () => void;
    fake.on('file_write', ({ content }) => new Promise<null>((resolve) => {
      release = () => {
        disk['/w/a.txt'] = content as string;
        resolve(null);
      };
    }));
    const saving = store().saveFile('/w/a.txt');
    await vi.waitFor(() => expect(release).toBeTypeOf('function'));
    store().updateContent('/w/a.txt', 'three');
    release();
    await saving;
    expect(disk['/w/a.txt']).toBe('two');
    expect(store().openFiles[0]).toMatchObject({ original: 'two', content: 'three', dirty: true });
  });

  test('a failed save passes the error on and leaves the record as it was', async () => {
    store().updateContent('/w/a.txt', 'two');
    fake.reject('file_write', '写文件失败：/w/a.txt：Permission denied (os error 13)');
    await expect(store().saveFile('/w/a.txt')).rejects.toMatch('Permission denied');
    expect(store().openFiles[0]).toMatchObject({ original: 'one', content: 'two', dirty: true });
  });
});

describe('files the reader cannot hand over whole open read-only', () => {
  const big = 'a'.repeat(READ_LIMIT_BYTES);
  test.each<[string, string, string | Error, FilePreview | undefined, string | undefined]>([
    ['cut at the read limit', '/w/big.log', big, { kind: 'too_large', size: 2 * READ_LIMIT_BYTES, max_size: READ_LIMIT_BYTES }, NOTICE_CUT],
    ['exactly the read limit long', '/w/edge.log', big, { kind: 'text', content: big, truncated: false }, undefined],
    ['decoded lossily (Latin-1)', '/w/latin1.txt', 'caf\uFFFD', { kind: 'binary', reason: '包含非 UTF-8 / NUL 字节' }, NOTICE_LOSSY],
    ['holding a real U+FFFD', '/w/ok.txt', 'a \uFFFD b', { kind: 'text', content: 'a \uFFFD b', truncated: false }, undefined],
    ['changed between the two reads', '/w/moving.txt', 'a \uFFFD', { kind: 'text', content: 'a \uFFFD b', truncated: false }, NOTICE_UNCHECKED],
    ['unverifiable (preview refused)', '/w/odd.txt', 'x\uFFFD', undefined, NOTICE_UNCHECKED],
    ['binary', '/w/app.bin', new Error('看起来是二进制文件'), undefined, NOTICE_BINARY],
  ])('%s', async (_name, path, text, preview, notice) => {
    if (text instanceof Error) fake.reject('fs_read_text', text.message);
    else disk[path] = text;
    if (preview) previews[path] = preview;
    await store().openFile(path);
    const file = store().openFiles[0];
    expect(file.readOnly).toBe(notice);
    if (!notice) return;
    // Nothing the user does can write the shown text over the file.
    store().updateContent(path, 'edited');
    expect(store().openFiles[0].dirty).toBe(false);
    await expect(store().saveFile(path)).rejects.toThrow(notice);
    expect(fake.callsOf('file_write')).toEqual([]);
  });

  test('a plain file is never checked a second time', async () => {
    disk['/w/a.txt'] = 'plain';
    await store().openFile('/w/a.txt');
    expect(fake.callsOf('fs_read_preview')).toEqual([]);
  });
});

describe('the open files outlive a restart', () => {
  test('changes reach the settings 100 ms after the last one, and a restore drops what is gone', async () => {
    vi.useFakeTimers();
    disk['/w/a.ts'] = 'a';
    disk['/w/b.md'] = 'b';
    await store().restoreFromSettings(['/w/a.ts', '/w/gone.txt', '/w/b.md'], '/w/a.ts');
    expect(ids()).toEqual(['/w/a.ts', '/w/b.md']);
    expect(store().activeId).toBe('/w/a.ts');

    vi.advanceTimersByTime(PERSIST_DELAY_MS - 1);
    expect(useSettingsStore.getState().settings.editor.open_files).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(useSettingsStore.getState().settings.editor).toEqual({ open_files: ['/w/a.ts', '/w/b.md'], active_file: '/w/a.ts' });

    store().setActive('/w/b.md');
    store().closeFile('/w/a.ts');
    vi.advanceTimersByTime(PERSIST_DELAY_MS);
    expect(useSettingsStore.getState().settings.editor).toEqual({ open_files: ['/w/b.md'], active_file: '/w/b.md' });
    store().closeFile('/w/b.md');
    vi.advanceTimersByTime(PERSIST_DELAY_MS);
    expect(useSettingsStore.getState().settings.editor).toEqual({ open_files: [], active_file: null });
  });

  test('an active file that could not be opened leaves the last opened one shown', async () => {
    disk['/w/a.ts'] = 'a';
    await store().restoreFromSettings(['/w/a.ts', '/w/gone.txt'], '/w/gone.txt');
    expect(store().activeId).toBe('/w/a.ts');
  });
});
