import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend, type FakeBackend } from '../bridge/testing';
import { clock, DEFAULT_RECT, useBrowserStore } from './browserStore';
import { runSuspensionPass } from './scheduler';
import { normalizeTypedUrl } from './url';

let fake: FakeBackend;
let nextId = 0;

beforeEach(() => {
  fake = installFakeBackend();
  nextId = 0;
  fake.on('browser_open_tab', () => ({ tab_id: `browser-${++nextId}` }));
  useBrowserStore.setState({ panelOpen: false, tabs: [], activeKey: null, notice: null });
});
afterEach(() => {
  vi.restoreAllMocks();
});

const store = () => useBrowserStore.getState();
const keys = () => store().tabs.map((t) => t.key);

async function openThree() {
  for (const url of ['https://a.test/', 'https://b.test/', 'https://c.test/']) await store().openTab(url, DEFAULT_RECT);
  return keys();
}

describe('browser store', () => {
  it('opens a tab, activates it with its new id and fills the panel', async () => {
    await store().openTab('https://a.test/', { x: 1, y: 2, w: 3, h: 4 });
    const [tab] = store().tabs;
    expect(tab).toMatchObject({ id: 'browser-1', url: 'https://a.test/', title: 'https://a.test/', state: 'active' });
    expect(tab.key).toMatch(/^btab-\d+-[a-z0-9]{6}$/);
    expect(store().activeKey).toBe(tab.key);
    expect(store().panelOpen).toBe(true);
    expect(fake.callsOf('browser_open_tab')[0].args).toEqual({ url: 'https://a.test/', x: 1, y: 2, w: 3, h: 4 });
    expect(fake.callsOf('browser_set_active').at(-1)?.args).toEqual({ tabId: 'browser-1' });
  });

  it('a failed open drops the tab and gives back the tab shown before', async () => {
    const [, second] = await openThree();
    await store().setActive(second, DEFAULT_RECT);
    fake.reject('browser_open_tab', 'URL 解析失败: x');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await expect(store().openTab('bad', DEFAULT_RECT)).rejects.toBe('URL 解析失败: x');
    expect(warn).toHaveBeenCalledWith('openTab 失败', 'URL 解析失败: x');
    expect(store().tabs).toHaveLength(3);
    expect(store().activeKey).toBe(second);
    expect(fake.callsOf('browser_set_active').at(-1)?.args).toEqual({ tabId: 'browser-2' });
  });

  it('closing picks the following tab, else the one before, and the last closes the panel', async () => {
    const [a, b, c] = await openThree();
    await store().setActive(b, DEFAULT_RECT);
    await store().closeTab(b);
    expect(store().activeKey).toBe(c);
    await store().closeTab(c);
    expect(store().activeKey).toBe(a);
    expect(fake.callsOf('browser_close_tab').map((x) => x.args.tabId)).toEqual(['browser-2', 'browser-3']);
    await store().closeTab(a);
    expect(store()).toMatchObject({ tabs: [], activeKey: null, panelOpen: false });
    expect(fake.callsOf('browser_panel_close_all')).toHaveLength(1);
  });

  it('minimising keeps suspended tabs that reload on a new id when activated', async () => {
    const [a, b] = await openThree();
    await store().minimizePanel();
    expect(store().panelOpen).toBe(false);
    expect(store().tabs.map((t) => [t.id, t.state])).toEqual([
      [null, 'suspended'],
      [null, 'suspended'],
      [null, 'suspended'],
    ]);
    await store().restorePanel({ x: 5, y: 6, w: 7, h: 8 });
    const restored = store().tabs.find((t) => t.key === store().activeKey)!;
    expect(restored).toMatchObject({ id: 'browser-4', state: 'active', url: 'https://c.test/' });
    expect(fake.callsOf('browser_open_tab').at(-1)?.args).toEqual({ url: 'https://c.test/', x: 5, y: 6, w: 7, h: 8 });
    await store().setActive(a, DEFAULT_RECT);
    expect(store().tabs[0]).toMatchObject({ id: 'browser-5', state: 'active' });
    expect(store().tabs.find((t) => t.key === b)?.state).toBe('suspended');
  });

  it('follows url changes and crashed tabs by back-end id only', async () => {
    const [a] = await openThree();
    store().applyUrlChanged('browser-1', 'https://moved.test/');
    store().applyUrlChanged('browser-99', 'https://nobody.test/');
    expect(store().tabs.map((t) => t.url)).toEqual(['https://moved.test/', 'https://b.test/', 'https://c.test/']);
    expect(store().tabs[0].title).toBe('https://moved.test/');
    store().applyTabCrashed('browser-1');
    expect(store().tabs[0]).toMatchObject({ key: a, id: null, state: 'suspended' });
    expect(store().notice).toContain('https://moved.test/');
  });

  it('navigates only tabs with an id and keeps the old url on failure', async () => {
    const [a] = await openThree();
    await store().navigate(a, 'https://next.test/');
    expect(store().tabs[0].url).toBe('https://next.test/');
    fake.reject('browser_navigate', 'navigate 失败');
    await store().navigate(a, 'https://never.test/');
    expect(store().tabs[0].url).toBe('https://next.test/');
  });
});

describe('suspension pass', () => {
  it('suspends idle tabs, then the oldest beyond the cap, never the active or pinned ones', async () => {
    let now = 1_000_000;
    vi.spyOn(clock, 'now').mockImplementation(() => now);
    const [a, b, c] = await openThree();
    await store().openTab('https://d.test/', DEFAULT_RECT);
    const d = keys()[3];
    useBrowserStore.setState((s) => ({
      tabs: s.tabs.map((t, i) => ({ ...t, lastActiveAt: now - (4 - i) * 1000 })),
    }));
    store().pinTab(a, true);
    // Cap 2: room = 2 - (1 pinned + 1 active) = 0 -> b and c go; idle time not reached yet.
    await runSuspensionPass(2, 60_000);
    expect(store().tabs.map((t) => t.state)).toEqual(['active', 'suspended', 'suspended', 'active']);
    expect(store().activeKey).toBe(d);

    await store().setActive(b, DEFAULT_RECT);
    now += 10 * 60_000;
    await runSuspensionPass(10, 5 * 60_000);
    const state = Object.fromEntries(store().tabs.map((t) => [t.key, t.state]));
    expect(state).toEqual({ [a]: 'active', [b]: 'active', [c]: 'suspended', [d]: 'suspended' });
  });

  it('with a cap of one leaves only the active tab live', async () => {
    const [, , c] = await openThree();
    await runSuspensionPass(1, 60 * 60_000);
    expect(store().tabs.filter((t) => t.state === 'active').map((t) => t.key)).toEqual([c]);
    expect(fake.callsOf('browser_suspend_tab').map((x) => x.args.tabId)).toEqual(['browser-1', 'browser-2']);
  });
});

describe('typed addresses', () => {
  it.each([
    ['example.com/path', 'https://example.com/path'],
    ['  example.com  ', 'https://example.com'],
    ['about:blank', 'about:blank'],
    ['HTTP://x.test', 'HTTP://x.test'],
    ['file:///tmp/a.html', 'file:///tmp/a.html'],
    ['localhost:3000', 'http://localhost:3000'],
    ['localhost:3000/app?x=1', 'http://localhost:3000/app?x=1'],
    ['localhost', 'http://localhost'],
    ['127.0.0.1:8080', 'http://127.0.0.1:8080'],
    ['[::1]:8080', 'http://[::1]:8080'],
    ['example.com:8443/x', 'https://example.com:8443/x'],
    ['mailto:a@b.c', 'mailto:a@b.c'],
    ['   ', null],
  ])('%s -> %s', (typed, url) => {
    expect(normalizeTypedUrl(typed)).toBe(url);
  });
});
