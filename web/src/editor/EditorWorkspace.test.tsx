import { undo } from '@codemirror/commands';
import { EditorView } from '@codemirror/view';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { installFakeBackend, type FakeBackend } from '../bridge/testing';
import { REQUEST_CLOSE_EDITOR_TAB } from '../frame/QuitDialog';
import { resetSettingsStore } from '../settings/settingsStore';
import { allowSlowPanels } from '../test-helpers';
import { EditorWorkspace } from './EditorWorkspace';
import { NOTICE_LOSSY, resetEditorStore, useEditorStore } from './editorStore';

allowSlowPanels();
// The editor measures text ranges; jsdom lays nothing out.
Range.prototype.getClientRects ??= () => ({ length: 0, item: () => null, [Symbol.iterator]: [][Symbol.iterator] }) as unknown as DOMRectList;
Range.prototype.getBoundingClientRect ??= () => new DOMRect();

let fake: FakeBackend;
let disk: Record<string, string>;
const store = () => useEditorStore.getState();

beforeEach(() => {
  fake = installFakeBackend();
  disk = { '/w/a.ts': 'const a = 1;\n', '/w/b.py': 'print(1)\n', '/w/c.txt': 'c\n' };
  fake.on('fs_read_text', ({ path }) => disk[path as string]);
  fake.on('file_write', ({ path, content }) => {
    disk[path as string] = content as string;
    return null;
  });
  resetSettingsStore();
  resetEditorStore();
});

async function open(...paths: string[]) {
  for (const p of paths) await act(() => store().openFile(p));
}

function editorView(): EditorView {
  const dom = screen.getByTestId('code-editor').querySelector('.cm-editor') as HTMLElement;
  return EditorView.findFromDOM(dom)!;
}

function type(text: string) {
  const view = editorView();
  const end = view.state.doc.length;
  act(() => view.dispatch({ changes: { from: end, insert: text }, selection: { anchor: end + text.length } }));
}

describe('tabs', () => {
  test('one tab per file, labelled by name, the active one marked; a clean tab closes at once', async () => {
    render(<EditorWorkspace />);
    await open('/w/a.ts', '/w/b.py');
    const bar = screen.getByRole('tablist', { name: '文件编辑器 tab' });
    const tabs = within(bar).getAllByRole('tab');
    expect(tabs.map((t) => t.textContent)).toEqual(['a.ts', 'b.py']);
    expect(tabs.map((t) => t.getAttribute('title'))).toEqual(['/w/a.ts', '/w/b.py']);
    expect(tabs[1]).toHaveAttribute('aria-selected', 'true');

    fireEvent.click(tabs[0]);
    expect(store().activeId).toBe('/w/a.ts');
    fireEvent.doubleClick(tabs[0]);
    expect(store().maximized).toBe(true);
    fireEvent.doubleClick(tabs[1]);
    expect(store().maximized).toBe(true);

    fireEvent(tabs[1], new MouseEvent('auxclick', { bubbles: true, button: 1 }));
    fireEvent.click(screen.getByRole('button', { name: '关闭 a.ts' }));
    expect(store().openFiles).toEqual([]);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  test('the same file keeps its undo history across a save and a tab switch', async () => {
    render(<EditorWorkspace />);
    await open('/w/a.ts', '/w/c.txt');
    act(() => store().setActive('/w/a.ts'));
    type('// more\n');
    expect(store().openFiles[0]).toMatchObject({ dirty: true, cursorLine: 3, cursorCol: 1 });
    expect(screen.getByRole('tab', { name: /a\.ts/ })).toHaveClass('dirty');

    fireEvent.keyDown(editorView().contentDOM, { key: 's', ctrlKey: true });
    await waitFor(() => expect(store().openFiles[0].dirty).toBe(false));
    expect(disk['/w/a.ts']).toBe('const a = 1;\n// more\n');

    act(() => store().setActive('/w/c.txt'));
    act(() => store().setActive('/w/a.ts'));
    act(() => {
      undo(editorView());
    });
    expect(store().openFiles[0]).toMatchObject({ content: 'const a = 1;\n', dirty: true });
  });

  test('⌘S with Control as well, or a failed save, writes nothing or keeps the file dirty', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(<EditorWorkspace />);
    await open('/w/a.ts');
    type('x');
    fireEvent.keyDown(editorView().contentDOM, { key: 's', ctrlKey: true, metaKey: true });
    expect(fake.callsOf('file_write')).toEqual([]);

    fake.reject('file_write', '写文件失败：/w/a.ts：Read-only file system (os error 30)');
    fireEvent.keyDown(editorView().contentDOM, { key: 's', metaKey: true });
    await waitFor(() => expect(errors).toHaveBeenCalledWith('[FileEditorPane] 保存失败：', expect.stringContaining('Read-only')));
    expect(store().openFiles[0].dirty).toBe(true);
  });
});

describe('closing a file with unsaved changes', () => {
  async function dirtyFile() {
    render(<EditorWorkspace />);
    await open('/w/a.ts', '/w/b.py');
    act(() => store().setActive('/w/a.ts'));
    type('changed');
  }

  test('the question names the file, and "取消" keeps everything', async () => {
    await dirtyFile();
    fireEvent.click(screen.getByRole('button', { name: '关闭 a.ts' }));
    const dialog = await screen.findByRole('dialog', { name: '关闭文件确认' });
    expect(within(dialog).getByRole('heading', { level: 2, name: /保存对/ })).toHaveTextContent('保存对 "a.ts" 的修改吗？');
    expect(dialog).toHaveTextContent('该文件包含未保存的修改。关闭 tab 后未保存内容会丢失。');
    expect(within(dialog).getByRole('button', { name: '取消' })).toHaveFocus();
    fireEvent.click(within(dialog).getByRole('button', { name: '取消' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(store().openFiles.map((f) => f.id)).toEqual(['/w/a.ts', '/w/b.py']);
  });

  test('"丢弃改动" closes without writing', async () => {
    await dirtyFile();
    fireEvent.click(screen.getByRole('button', { name: '关闭 a.ts' }));
    fireEvent.click(await screen.findByRole('button', { name: '丢弃改动' }));
    expect(store().openFiles.map((f) => f.id)).toEqual(['/w/b.py']);
    expect(fake.callsOf('file_write')).toEqual([]);
  });

  test('"保存并关闭" saves and closes; when the save fails the tab and the question stay, with the reason', async () => {
    await dirtyFile();
    fake.reject('file_write', '写文件失败：/w/a.ts：No space left on device (os error 28)');
    fireEvent.click(screen.getByRole('button', { name: '关闭 a.ts' }));
    fireEvent.click(await screen.findByRole('button', { name: '保存并关闭' }));
    const alert = await screen.findByRole('alert');
    expect(alert).toHaveTextContent('保存失败：写文件失败：/w/a.ts：No space left on device (os error 28)');
    expect(screen.getByRole('dialog', { name: '关闭文件确认' })).toBeInTheDocument();
    expect(store().openFiles[0]).toMatchObject({ id: '/w/a.ts', dirty: true, content: 'const a = 1;\nchanged' });

    fake.on('file_write', ({ path, content }) => {
      disk[path as string] = content as string;
      return null;
    });
    fireEvent.click(screen.getByRole('button', { name: '保存并关闭' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(disk['/w/a.ts']).toBe('const a = 1;\nchanged');
    expect(store().openFiles.map((f) => f.id)).toEqual(['/w/b.py']);
  });

  test('Control+W in the workspace and the frame\'s close request ask about the active file only', async () => {
    const windowKeys = vi.fn();
    window.addEventListener('keydown', windowKeys);
    await dirtyFile();
    fireEvent.keyDown(editorView().contentDOM, { key: 'w', ctrlKey: true });
    expect(windowKeys).not.toHaveBeenCalled();
    expect(await screen.findByRole('dialog', { name: '关闭文件确认' })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: '取消' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());

    act(() => store().setActive('/w/b.py'));
    act(() => {
      window.dispatchEvent(new Event(REQUEST_CLOSE_EDITOR_TAB));
    });
    expect(store().openFiles.map((f) => f.id)).toEqual(['/w/a.ts']);
    window.removeEventListener('keydown', windowKeys);
  });
});

describe('markdown and read-only files', () => {
  test('a markdown file previews safely and switches to its source', async () => {
    disk['/w/README.md'] = '# Title\n\n<img src="http://127.0.0.1:9/x.png" onerror="window.__hit=1">\n\n[site](javascript:alert(1))\n';
    render(<EditorWorkspace />);
    await open('/w/README.md');
    const preview = screen.getByTestId('md-preview');
    expect(within(preview).getByRole('heading', { name: 'Title' })).toBeInTheDocument();
    expect(preview.querySelector('img, script')).toBeNull();
    expect(preview).toHaveTextContent('<img src="http://127.0.0.1:9/x.png" onerror="window.__hit=1">');
    fireEvent.click(within(preview).getByText('site'));
    expect(fake.callsOf('shell_open')).toEqual([]);
    expect(screen.queryByTestId('code-editor')).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: '原文' }));
    expect(store().openFiles[0].mdMode).toBe('raw');
    expect(editorView().state.doc.toString()).toBe(disk['/w/README.md']);
  });

  test('a read-only file says why and its editor refuses changes', async () => {
    disk['/w/latin1.txt'] = 'caf\uFFFD\n';
    fake.answer('fs_read_preview', { kind: 'binary', reason: '包含非 UTF-8 / NUL 字节' });
    render(<EditorWorkspace />);
    await open('/w/latin1.txt');
    expect(screen.getByRole('note', { name: '只读提示' })).toHaveTextContent(NOTICE_LOSSY);
    expect(editorView().state.readOnly).toBe(true);
  });
});
