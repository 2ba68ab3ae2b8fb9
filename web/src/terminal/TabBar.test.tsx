import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installFakeBackend, type FakeBackend } from '../bridge/testing';
import { resetSettingsStore } from '../settings/settingsStore';
import { allowSlowPanels } from '../test-helpers';
import { TabBar } from './TabBar';
import { resetTabStore, useTabStore } from './tabStore';
import { buildSnapshot, restoreTabs, SNAPSHOT_DEBOUNCE_MS, useTerminalEffects } from './useTerminalEffects';

allowSlowPanels();

let fake: FakeBackend;
beforeEach(() => {
  fake = installFakeBackend();
  resetSettingsStore();
  resetTabStore();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function tabWithSession(sessionId: string | null, title?: string) {
  const id = useTabStore.getState().addTab();
  if (sessionId) useTabStore.getState().setSessionId(id, sessionId);
  if (title) useTabStore.getState().setTitle(id, title);
  return id;
}

describe('tab bar', () => {
  // The row is one keyboard stop that never takes Tab from the shell: only the active cell is
  // focusable, the close buttons are not, arrows move (with wrap) and Enter renames.
  test('the tab row works from the keyboard without a Tab stop per button', async () => {
    tabWithSession(null, 'a');
    tabWithSession(null, 'b');
    tabWithSession(null, 'c');
    useTabStore.getState().setActive('tab-1');
    render(<TabBar />);
    const cells = () => screen.getAllByRole('tab');
    expect(cells().map((c) => c.tabIndex)).toEqual([0, -1, -1]);
    expect(screen.getAllByRole('button', { name: '关闭标签' }).every((b) => b.tabIndex === -1)).toBe(true);
    cells()[0].focus();
    fireEvent.keyDown(cells()[0], { key: 'ArrowLeft' });
    expect(useTabStore.getState().activeId).toBe('tab-3');
    expect(document.activeElement).toBe(cells()[2]);
    fireEvent.keyDown(cells()[2], { key: 'ArrowRight' });
    expect(useTabStore.getState().activeId).toBe('tab-1');
    fireEvent.keyDown(cells()[0], { key: 'Enter' });
    const input = await screen.findByRole('textbox', { name: '标签标题编辑' });
    fireEvent.change(input, { target: { value: 'renamed' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(useTabStore.getState().tabs[0].title).toBe('renamed');
  });

  test.each([
    { running: true, answer: '取消', closed: false },
    { running: true, answer: '强制关闭', closed: true },
    { running: false, answer: null, closed: true },
  ])('closing a tab whose shell is running=$running, answered $answer', async ({ running, answer, closed }) => {
    fake.answer('session_has_running_command', running);
    tabWithSession('s1', 'build');
    render(<TabBar />);
    fireEvent.click(screen.getByRole('button', { name: '关闭标签' }));
    if (answer) {
      const dialog = await screen.findByRole('dialog', { name: '关闭标签确认' });
      expect(dialog).toHaveTextContent('关闭标签 "build"？');
      expect(useTabStore.getState().tabs).toHaveLength(1);
      fireEvent.click(screen.getByRole('button', { name: answer }));
    }
    await waitFor(() => expect(useTabStore.getState().tabs).toHaveLength(closed ? 0 : 1));
    expect(fake.callsOf('session_has_running_command')[0].args).toEqual({ id: 's1' });
  });

  test('a failed running-command question closes the tab without asking', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    fake.reject('session_has_running_command', 'gone');
    tabWithSession('s1');
    render(<TabBar />);
    fireEvent.click(screen.getByRole('button', { name: '关闭标签' }));
    await waitFor(() => expect(useTabStore.getState().tabs).toHaveLength(0));
    expect(warn).toHaveBeenCalledWith('sessionHasRunningCommand 失败', 'gone');
  });

  test('renaming keeps a blank title, takes a real one and the menu resets it', async () => {
    const id = tabWithSession('s1');
    useTabStore.getState().applyCwdChange('s1', '/work/proj');
    render(<TabBar />);
    for (const [typed, shown] of [['   ', 'proj'], ['  mine ', 'mine']]) {
      fireEvent.doubleClick(screen.getByText('proj'));
      const field = screen.getByRole('textbox', { name: '标签标题编辑' });
      fireEvent.change(field, { target: { value: typed } });
      fireEvent.keyDown(field, { key: 'Enter' });
      expect(useTabStore.getState().tabs[0].title).toBe(shown);
    }
    expect(useTabStore.getState().tabs[0].auto_title).toBe(false);
    fireEvent.contextMenu(screen.getByRole('tab'));
    fireEvent.click(screen.getByRole('menuitem', { name: '重置为自动跟随目录' }));
    expect(useTabStore.getState().tabs.find((t) => t.id === id)).toMatchObject({ title: 'proj', auto_title: true });
  });
});

describe('tab snapshot', () => {
  test('a snapshot lists every tab with no directory and the unread counts', () => {
    const a = tabWithSession('s1', 'one');
    tabWithSession(null);
    useTabStore.getState().markUnread(a);
    const snapshot = buildSnapshot(useTabStore.getState());
    expect(snapshot).toMatchObject({
      schema_version: 1,
      tabs: [
        { tab_id: 'tab-1', title: 'one', cwd: null, unread: 1 },
        { tab_id: 'tab-2', title: '新标签', cwd: null, unread: 0 },
      ],
      active_tab_id: 'tab-2',
    });
  });

  test('restoring makes new tabs with the saved titles and the saved active one', () => {
    restoreTabs({
      schema_version: 1,
      saved_at_ms: 1,
      tabs: ['a', 'b', 'c'].map((t) => ({ tab_id: `old-${t}`, title: t, cwd: '/x', unread: 4 })),
      active_tab_id: 'old-b',
    });
    const { tabs, activeId, unreadByTab } = useTabStore.getState();
    expect(tabs.map((t) => [t.id, t.title, t.auto_title])).toEqual([
      ['tab-1', 'a', false],
      ['tab-2', 'b', false],
      ['tab-3', 'c', false],
    ]);
    expect(activeId).toBe('tab-2');
    expect(unreadByTab).toEqual({});
  });

  function Effects() {
    const q = useTerminalEffects();
    return q.pending ? (
      <div>
        <button onClick={q.restore}>restore</button>
        <button onClick={q.freshStart}>fresh</button>
      </div>
    ) : null;
  }

  test('no snapshot opens one tab and the tab list is saved a second after each change', async () => {
    fake.answer('session_snapshot_load', null);
    render(<Effects />);
    await waitFor(() => expect(useTabStore.getState().tabs).toHaveLength(1));
    await waitFor(() => expect(fake.callsOf('session_snapshot_save')).toHaveLength(1), {
      timeout: SNAPSHOT_DEBOUNCE_MS * 3,
    });
    expect(fake.callsOf('session_snapshot_save')[0].args.snapshot).toMatchObject({ tabs: [{ tab_id: 'tab-1' }] });
  });

  test('a fresh start clears the file and opens one tab; removed tabs close their sessions', async () => {
    fake.answer('session_snapshot_load', {
      schema_version: 1,
      saved_at_ms: 1,
      tabs: [{ tab_id: 'x', title: 'x', cwd: null, unread: 0 }],
      active_tab_id: null,
    });
    render(<Effects />);
    fireEvent.click(await screen.findByText('fresh'));
    await waitFor(() => expect(useTabStore.getState().tabs).toHaveLength(1));
    expect(fake.callsOf('session_snapshot_clear')).toHaveLength(1);
    const id = useTabStore.getState().tabs[0].id;
    act(() => {
      useTabStore.getState().setSessionId(id, 's9');
      useTabStore.getState().closeTab(id);
    });
    expect(fake.callsOf('session_close').map((c) => c.args)).toEqual([{ id: 's9' }]);
  });
});
