import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installFakeBackend, type FakeBackend } from '../bridge/testing';
import '../editor/register';
import { resetEditorStore, useEditorStore } from '../editor/editorStore';
import { initialSettings } from '../settings/defaults';
import { resetSettingsStore } from '../settings/settingsStore';
import { resetTabStore, useTabStore } from '../terminal/tabStore';
import { allowSlowPanels, stubResizeObserver } from '../test-helpers';
import { Frame } from './Frame';
import { useSidePanelStore } from './sidePanelStore';
import { panelSlots, registerPanels, type BrowserPanelBridge } from './slots';

vi.mock('../terminal/widget', () => import('../terminal/fakeWidget'));

allowSlowPanels();
Range.prototype.getClientRects ??= () => ({ length: 0, item: () => null, [Symbol.iterator]: [][Symbol.iterator] }) as unknown as DOMRectList;
Range.prototype.getBoundingClientRect ??= () => new DOMRect();

let fake: FakeBackend;
const editorStore = () => useEditorStore.getState();

beforeEach(() => {
  stubResizeObserver();
  localStorage.clear();
  fake = installFakeBackend();
  const settings = initialSettings();
  settings.editor = { open_files: ['/w/a.ts', '/w/gone.md', '/w/b.md'], active_file: '/w/a.ts' };
  fake.answer('settings_get', settings).answer('session_snapshot_load', null);
  fake.on('fs_read_text', ({ path }) => {
    if (path === '/w/gone.md') throw '路径无法 canonicalize：/w/gone.md：No such file or directory (os error 2)';
    return `text of ${path}`;
  });
  let n = 0;
  fake.on('session_open', () => `s${++n}`);
  resetSettingsStore();
  resetTabStore();
  resetEditorStore();
  useSidePanelStore.setState({ open: false, fileTreeOpen: false });
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const splitHandle = () => screen.queryByRole('separator', { name: '拖拽调整终端 / 编辑器分屏高度' });

describe('the terminals and the editor share the main column', () => {
  test('the stored files come back after start-up; the split keeps the terminal views mounted and goes with the last file', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    render(<Frame />);
    await waitFor(() => expect(useTabStore.getState().tabs[0]?.sessionId).toBe('s1'));
    await waitFor(() => expect(editorStore().openFiles.map((f) => f.id)).toEqual(['/w/a.ts', '/w/b.md']));
    expect(editorStore().activeId).toBe('/w/a.ts');
    const area = document.querySelector('.terminal-area');
    expect(await screen.findByTestId('editor-workspace')).toBeInTheDocument();
    expect(splitHandle()).toBeInTheDocument();

    act(() => {
      editorStore().closeFile('/w/a.ts');
      editorStore().closeFile('/w/b.md');
    });
    expect(screen.queryByTestId('editor-workspace')).toBeNull();
    expect(splitHandle()).toBeNull();
    expect(document.querySelector('.terminal-area')).toBe(area);
  });

  test('maximizing collapses the terminals and clearing it brings them back', async () => {
    fake.answer('settings_get', initialSettings());
    render(<Frame />);
    await waitFor(() => expect(useTabStore.getState().tabs[0]?.sessionId).toBe('s1'));
    await act(() => editorStore().openFile('/w/a.ts'));
    const panel = () => document.querySelector('.terminal-area')!.closest('[data-panel]') as HTMLElement;
    await waitFor(() => expect(panel().style.flexGrow).not.toBe('0'));
    act(() => editorStore().toggleMaximized());
    await waitFor(() => expect(panel().style.flexGrow).toBe('0'));
    act(() => editorStore().toggleMaximized());
    await waitFor(() => expect(panel().style.flexGrow).not.toBe('0'));
  });

  test('the status bar shows the file figures only while the focus is in the workspace', async () => {
    fake.answer('settings_get', initialSettings());
    render(<Frame />);
    await waitFor(() => expect(useTabStore.getState().tabs[0]?.sessionId).toBe('s1'));
    await act(() => editorStore().openFile('/w/a.ts'));
    const status = screen.getByRole('contentinfo', { name: '系统资源监控' });
    expect(within(status).queryByTestId('status-editor')).toBeNull();

    const tab = within(screen.getByRole('tablist', { name: '文件编辑器 tab' })).getByRole('tab');
    act(() => {
      tab.setAttribute('tabindex', '0');
      tab.focus();
    });
    expect(within(status).getByTestId('status-editor')).toHaveTextContent('Ln 1, Col 1|UTF-8|TypeScript|LF');
    act(() => editorStore().setCursor('/w/a.ts', 4, 9));
    expect(within(status).getByTestId('status-editor')).toHaveTextContent('Ln 4, Col 9');

    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    vi.stubGlobal('prompt', () => '12');
    fireEvent.click(within(status).getByTitle('点击跳转到指定行（stub）'));
    expect(info).toHaveBeenCalledWith('[StatusBar] goto line stub: file=/w/a.ts line=12');

    act(() => tab.blur());
    expect(within(status).queryByTestId('status-editor')).toBeNull();
  });

  test('the window\'s close-tab keys close the active file, not a terminal tab', async () => {
    fake.answer('settings_get', initialSettings());
    render(<Frame />);
    await waitFor(() => expect(useTabStore.getState().tabs[0]?.sessionId).toBe('s1'));
    await act(() => editorStore().openFile('/w/a.ts'));
    fireEvent.keyDown(window, { key: 'w', metaKey: true });
    expect(editorStore().openFiles).toEqual([]);
    expect(useTabStore.getState().tabs).toHaveLength(1);
  });
});

describe('panels that open, close or register later', () => {
  test('the frame follows the browser panel and a panel registered after it mounted, without another render', async () => {
    fake.answer('settings_get', initialSettings());
    const saved = { browser: panelSlots.browser, browserPanel: panelSlots.browserPanel, aiSidebar: panelSlots.aiSidebar };
    const listeners = new Set<() => void>();
    let open = false;
    const browser: BrowserPanelBridge = {
      panelOpen: () => open,
      tabCount: () => 0,
      openTab: async () => {},
      open: () => {
        open = true;
        listeners.forEach((l) => l());
      },
      minimize: () => {
        open = false;
        listeners.forEach((l) => l());
      },
      restore: () => {},
      closeAll: () => {},
      subscribe: (l) => {
        listeners.add(l);
        return () => listeners.delete(l);
      },
    };
    try {
      registerPanels({ browser, browserPanel: () => <div data-testid="browser-panel" />, aiSidebar: null });
      act(() => useSidePanelStore.getState().setOpen(true));
      render(<Frame />);
      await waitFor(() => expect(useTabStore.getState().tabs[0]?.sessionId).toBe('s1'));
      const browserHandle = () => screen.queryByRole('separator', { name: '拖拽调整终端 / 浏览器分屏比例' });
      expect(browserHandle()).toBeNull();

      act(() => browser.open());
      expect(browserHandle()).toBeInTheDocument();
      expect(screen.getByTestId('browser-panel')).toBeInTheDocument();
      act(() => browser.minimize());
      expect(browserHandle()).toBeNull();

      expect(screen.queryByTestId('late-sidebar')).toBeNull();
      act(() => registerPanels({ aiSidebar: () => <div data-testid="late-sidebar" /> }));
      expect(screen.getByTestId('late-sidebar')).toBeInTheDocument();
    } finally {
      registerPanels(saved);
    }
  });
});
