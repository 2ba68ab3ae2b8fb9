import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installFakeBackend, type FakeBackend } from '../bridge/testing';
import { Frame } from '../frame/Frame';
import { initialSettings } from '../settings/defaults';
import { resetSettingsStore } from '../settings/settingsStore';
import { resetTabStore, useTabStore } from '../terminal/tabStore';
import { allowSlowPanels, stubResizeObserver } from '../test-helpers';
import { BrowserPanel } from './BrowserPanel';
import { useBrowserStore } from './browserStore';
import './register';

vi.mock('../terminal/widget', () => import('../terminal/fakeWidget'));
allowSlowPanels();

let fake: FakeBackend;
let nextId = 0;

beforeEach(() => {
  stubResizeObserver();
  fake = installFakeBackend();
  nextId = 0;
  fake.on('browser_open_tab', () => ({ tab_id: `browser-${++nextId}` }));
  useBrowserStore.setState({ panelOpen: true, tabs: [], activeKey: null, notice: null });
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const bar = () => screen.getByLabelText('浏览器地址栏') as HTMLInputElement;
function enter(text: string, modifiers: { ctrlKey?: boolean; metaKey?: boolean; shiftKey?: boolean } = {}) {
  fireEvent.change(bar(), { target: { value: text } });
  fireEvent.keyDown(bar(), { key: 'Enter', ...modifiers });
}

describe('browser panel', () => {
  test('the URL bar opens, navigates, and opens again in a new tab with a modifier', async () => {
    render(<BrowserPanel />);
    expect(bar().placeholder).toBe('输入 URL，Enter 打开新 tab');
    enter('example.com/a');
    await waitFor(() => expect(fake.callsOf('browser_set_active')).toHaveLength(1));
    expect(fake.callsOf('browser_open_tab')[0].args).toMatchObject({ url: 'https://example.com/a', x: 0, y: 0, w: 800, h: 600 });
    expect(bar().value).toBe('https://example.com/a');
    expect(bar().placeholder).toBe('输入 URL，Enter 跳转 / Cmd+Enter 在新 tab 打开');
    // The bounds loop follows the content area for the active tab.
    await waitFor(() => expect(fake.callsOf('browser_set_bounds')[0]?.args.tabId).toBe('browser-1'));

    enter('localhost:3000');
    await waitFor(() => expect(fake.callsOf('browser_navigate')).toHaveLength(1));
    expect(fake.callsOf('browser_navigate')[0].args).toEqual({ tabId: 'browser-1', url: 'http://localhost:3000' });
    await waitFor(() => expect(bar().value).toBe('http://localhost:3000'));

    enter('   ');
    enter('b.test', { ctrlKey: true });
    await waitFor(() => expect(fake.callsOf('browser_open_tab')).toHaveLength(2));
    expect(fake.callsOf('browser_open_tab')[1].args.url).toBe('https://b.test');
    expect(fake.callsOf('browser_navigate')).toHaveLength(1);
  });

  test('the strip labels tabs by state, and + opens a blank tab with an empty URL bar', async () => {
    render(<BrowserPanel />);
    fireEvent.click(screen.getByLabelText('新建浏览器 tab'));
    await waitFor(() => expect(useBrowserStore.getState().tabs[0]?.state).toBe('active'));
    expect(bar().value).toBe('');
    expect(screen.getByLabelText('活动中')).toBeTruthy();
    await useBrowserStore.getState().suspendTab(useBrowserStore.getState().tabs[0].key);
    expect(await screen.findByLabelText('已暂停')).toBeTruthy();
    fireEvent.click(screen.getByLabelText('关闭 tab about:blank'));
    await waitFor(() => expect(useBrowserStore.getState().panelOpen).toBe(false));
    expect(fake.callsOf('browser_set_active')).toHaveLength(1);
  });
});

describe('shortcuts forwarded from a page', () => {
  beforeEach(() => {
    fake.answer('settings_get', initialSettings()).answer('session_snapshot_load', null);
    let n = 0;
    fake.on('session_open', () => `s${++n}`);
    resetSettingsStore();
    resetTabStore();
  });

  test('"w" asks before closing a tab that runs a command; other keys and plain ones do nothing', async () => {
    render(<Frame />);
    await waitFor(() => expect(useTabStore.getState().tabs[0]?.sessionId).toBe('s1'));
    fake.answer('session_has_running_command', true);
    fake.emit('browser:hotkey', { key: 'w', meta: false, ctrl: true, shift: true, alt: false });
    await waitFor(() => expect(fake.callsOf('session_has_running_command')).toHaveLength(1));
    expect(await screen.findByLabelText('关闭标签确认')).toBeTruthy();
    expect(useTabStore.getState().tabs).toHaveLength(1);
    fake.emit('browser:hotkey', { key: 'p', meta: true, ctrl: false, shift: false, alt: false });
    fake.emit('browser:hotkey', { key: 't', meta: false, ctrl: false, shift: false, alt: false });
    fake.emit('browser:hotkey', { key: 't', meta: true, ctrl: false, shift: false, alt: false });
    await waitFor(() => expect(useTabStore.getState().tabs).toHaveLength(2));
  });
});
