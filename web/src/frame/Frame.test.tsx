import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { AppSettings, NotificationPayload } from '../bridge';
import { installFakeBackend, type FakeBackend } from '../bridge/testing';
import { initialSettings } from '../settings/defaults';
import { resetSettingsStore, useSettingsStore } from '../settings/settingsStore';
import { resetTabStore, useTabStore } from '../terminal/tabStore';
import { allowSlowPanels, stubResizeObserver } from '../test-helpers';
import { Frame } from './Frame';
import {
  resetNotificationThrottle,
  setNotificationSender,
  SYSTEM_NOTIFICATIONS_PER_SECOND,
  useNotificationStatusStore,
} from './notificationStatusStore';
import { useSidePanelStore } from './sidePanelStore';
import { StatusBar } from './StatusBar';

vi.mock('../terminal/widget', () => import('../terminal/fakeWidget'));

allowSlowPanels();

let fake: FakeBackend;
function settingsWith(ui: Partial<AppSettings['ui']> = {}): AppSettings {
  const s = initialSettings();
  return { ...s, ui: { ...s.ui, ...ui } };
}

beforeEach(() => {
  stubResizeObserver();
  fake = installFakeBackend();
  fake.answer('settings_get', settingsWith()).answer('session_snapshot_load', null);
  let n = 0;
  fake.on('session_open', () => `s${++n}`);
  resetSettingsStore();
  resetTabStore();
  useSidePanelStore.setState({ open: false, fileTreeOpen: false });
  useNotificationStatusStore.setState({ byTab: {} });
  resetNotificationThrottle();
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

async function mountFrame() {
  render(<Frame />);
  await waitFor(() => expect(useTabStore.getState().tabs[0]?.sessionId).toBe('s1'));
}

const note = (session_id: string, level: NotificationPayload['level'], message = ''): NotificationPayload => ({
  session_id,
  level,
  message,
  source: 'osc9',
  timestamp_ms: 1,
});

describe('notification status', () => {
  test('a more urgent status stays while newer reports still raise system notifications', () => {
    const sent: NotificationPayload[] = [];
    setNotificationSender((n) => sent.push(n));
    const store = useNotificationStatusStore.getState();
    store.emitNotification('tab-1', note('s', 'waiting', 'approve?'));
    store.emitNotification('tab-1', note('s', 'done', 'finished'));
    store.emitNotification('tab-1', note('s', 'running', 'again'));
    expect(useNotificationStatusStore.getState().byTab['tab-1']).toMatchObject({ level: 'waiting', lastMessage: 'again' });
    expect(sent.map((n) => n.level)).toEqual(['waiting', 'done']);
  });

  // 300 printf's of a notification sequence once raised 300 pop-ups.
  test('each tab raises a few system notifications per second, however many arrive', () => {
    vi.useFakeTimers();
    const sent: string[] = [];
    setNotificationSender((n) => sent.push(n.message));
    const store = useNotificationStatusStore.getState();
    for (let i = 0; i < 300; i++) store.emitNotification('tab-1', note('s', 'done', `t1-${i}`));
    store.emitNotification('tab-2', note('s2', 'error', 'other tab'));
    expect(sent).toHaveLength(SYSTEM_NOTIFICATIONS_PER_SECOND + 1);
    expect(useNotificationStatusStore.getState().byTab['tab-1'].lastMessage).toBe('t1-299');
    vi.advanceTimersByTime(1000);
    store.emitNotification('tab-1', note('s', 'done', 'a second later'));
    expect(sent.at(-1)).toBe('a second later');
  });

  test('events find their tab by session, and ⌘⇧U jumps to the newest open one', async () => {
    await mountFrame();
    act(() => useTabStore.getState().addTab());
    await waitFor(() => expect(useTabStore.getState().tabs[1]?.sessionId).toBe('s2'));
    act(() => {
      fake.emit('notification:received', note('s1', 'done'));
      fake.emit('notification:received', note('unknown', 'error'));
    });
    expect(Object.keys(useNotificationStatusStore.getState().byTab)).toEqual(['tab-1']);
    fireEvent.keyDown(window, { key: 'U', ctrlKey: true, shiftKey: true });
    expect(useTabStore.getState().activeId).toBe('tab-1');
    expect(useSidePanelStore.getState().open).toBe(true);
    expect(useNotificationStatusStore.getState().byTab).toEqual({});
    fireEvent.keyDown(window, { key: 'U', ctrlKey: true, shiftKey: true });
    expect(useTabStore.getState().activeId).toBe('tab-1');
  });
});

describe('shortcuts', () => {
  test.each([
    [{ key: 't', metaKey: true }, 2],
    [{ key: 'T', code: 'KeyT', ctrlKey: true, shiftKey: true }, 2],
    [{ key: 't', ctrlKey: true }, 1],
    [{ key: 'w', metaKey: true }, 0],
    [{ key: 'W', code: 'KeyW', ctrlKey: true, shiftKey: true }, 0],
  ])('%o leaves %i tabs', async (init, count) => {
    await mountFrame();
    fireEvent.keyDown(window, init);
    expect(useTabStore.getState().tabs).toHaveLength(count);
  });

  test('next and previous wrap around, the file tree and the theme switch', async () => {
    await mountFrame();
    act(() => {
      useTabStore.getState().addTab();
      useTabStore.getState().addTab();
    });
    fireEvent.keyDown(window, { key: '}', code: 'BracketRight', metaKey: true, shiftKey: true });
    expect(useTabStore.getState().activeId).toBe('tab-1');
    fireEvent.keyDown(window, { key: '{', code: 'BracketLeft', ctrlKey: true, shiftKey: true });
    expect(useTabStore.getState().activeId).toBe('tab-3');
    fireEvent.keyDown(window, { key: 'b', ctrlKey: true });
    expect(useSidePanelStore.getState().fileTreeOpen).toBe(true);
    fireEvent.keyDown(window, { key: 'L', ctrlKey: true, shiftKey: true });
    expect(useSettingsStore.getState().settings.ui.theme_mode).toBe('light');
    expect(fake.callsOf('plugin:analytics|track').map((c) => c.args)).toContainEqual({
      name: 'theme_toggled',
      props: { mode: 'light' },
    });
    fireEvent.keyDown(window, { key: ',', metaKey: true });
    expect(await screen.findByRole('dialog', { name: '设置' })).toBeInTheDocument();
  });
});

describe('quitting', () => {
  // A settings change still inside its debounce would be lost if the program ended first.
  test('"退出" sends the pending settings change before asking to quit', async () => {
    await mountFrame();
    const order: string[] = [];
    fake.on('settings_update', () => void order.push('settings_update'));
    fake.on('app_quit_confirmed', () => void order.push('app_quit_confirmed'));
    act(() => useSettingsStore.getState().update({ terminal: { font_size: 20 } }));
    act(() => fake.emit('app:confirm-quit-requested'));
    const dialog = await screen.findByRole('dialog', { name: '确认退出 vorn' });
    expect(within(dialog).getByText('所有终端会话和未保存的文件编辑将会丢失。')).toBeInTheDocument();
    expect(fake.callsOf('browser_hide_all_active')).toHaveLength(1);
    fireEvent.click(within(dialog).getByRole('button', { name: '退出' }));
    await waitFor(() => expect(order).toEqual(['settings_update', 'app_quit_confirmed']));
  });

  test('"取消" only closes the question', async () => {
    await mountFrame();
    act(() => fake.emit('app:confirm-quit-requested'));
    fireEvent.click(await screen.findByRole('button', { name: '取消' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(fake.callsOf('app_quit_confirmed')).toHaveLength(0);
    expect(fake.callsOf('browser_show_all_active')).toHaveLength(1);
  });
});

describe('layout', () => {
  test.each([
    ['top', 0],
    ['left', 0],
    ['right', 1],
    ['bottom', 1],
  ] as const)('an activity bar at the %s stands at position %i', async (position, index) => {
    fake.answer('settings_get', settingsWith({ activity_bar_position: position }));
    await mountFrame();
    await waitFor(() => expect(useSettingsStore.getState().synced).toBe(true));
    const root = screen.getByTestId('app-root');
    expect(root.children[index]).toHaveAttribute('aria-label', 'ActivityBar');
  });

  test('both side panels on the left put the file tree outermost', async () => {
    fake.answer('settings_get', settingsWith({ ai_sidebar_position: 'left', file_tree_position: 'left' }));
    await mountFrame();
    await waitFor(() => expect(useSettingsStore.getState().synced).toBe(true));
    act(() => {
      useSidePanelStore.getState().setOpen(true);
      useSidePanelStore.getState().setFileTreeOpen(true);
    });
    const slots = screen.getAllByTestId(/-slot$/).map((e) => e.dataset.testid);
    expect(slots).toEqual(['file-tree-slot', 'ai-sidebar-slot']);
  });
});

describe('status bar', () => {
  test.each([
    [50, '50', false],
    [50.4, '50', true],
    [50.6, '51', true],
  ])('cpu %f shows %s (warning %s)', async (cpu, shown, warn) => {
    render(<StatusBar />);
    expect(screen.getByLabelText('加载中')).toHaveTextContent('—');
    await act(async () => {});
    act(() => fake.emit('system:metrics', { rss_mb: 210, cpu_pct: cpu, active_sessions: 2 }));
    const figure = screen.getByText(`CPU ${shown}%`);
    expect(figure.classList.contains('warn')).toBe(warn);
    expect(screen.getByText('RSS 210 MB')).toBeInTheDocument();
    expect(screen.getByText('2 sessions')).toBeInTheDocument();
  });

  test.each([
    ['https://example.test/v', true],
    ['javascript:alert(1)', false],
    ['', false],
  ])('an update at %s shows a badge: %s', async (url, shown) => {
    fake.answer('update_check', {
      available: true,
      current_version: '0.9.0',
      latest_version: '0.9.1',
      release_url: url,
      release_notes: 'notes',
      error: null,
    });
    render(<StatusBar />);
    await act(async () => {});
    const badge = screen.queryByRole('button', { name: '升级到 v0.9.1' });
    if (!shown) {
      expect(badge).toBeNull();
      return;
    }
    expect(badge).toHaveTextContent('↑ v0.9.1 可用');
    expect(badge).toHaveAttribute('title', '当前 0.9.0 → 新 0.9.1\n\nnotes');
    fireEvent.click(badge!);
    expect(fake.callsOf('shell_open').map((c) => c.args)).toEqual([{ url }]);
  });
});
