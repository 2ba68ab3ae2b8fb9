import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { useNotificationStatusStore } from '../frame/notificationStatusStore';
import { resetTabStore, useTabStore } from './tabStore';
import { resolveTheme, TERMINAL_THEMES } from './themes';

const store = () => useTabStore.getState();

beforeEach(() => {
  resetTabStore();
  useNotificationStatusStore.setState({ byTab: {} });
});
afterEach(() => vi.useRealTimers());

describe('tabs', () => {
  test('ids count up for the page and are never reused', () => {
    const first = store().addTab();
    expect(store().tabs[0]).toMatchObject({ id: 'tab-1', title: '新标签', sessionId: null, auto_title: true });
    store().closeTab(first);
    expect(store().addTab()).toBe('tab-2');
  });

  test.each([
    { active: 'tab-2', close: 'tab-2', next: 'tab-3' },
    { active: 'tab-3', close: 'tab-3', next: 'tab-2' },
    { active: 'tab-3', close: 'tab-1', next: 'tab-3' },
  ])('closing $close while $active is active activates $next', ({ active, close, next }) => {
    store().addTab();
    store().addTab();
    store().addTab();
    store().setActive(active);
    store().closeTab(close);
    expect(store().activeId).toBe(next);
  });

  test('closing the only tab leaves none active; an unknown id changes nothing', () => {
    const id = store().addTab();
    const before = store().tabs;
    store().closeTab('tab-99');
    expect(store().tabs).toBe(before);
    store().closeTab(id);
    expect(store().activeId).toBeNull();
  });

  test('titles follow the directory until set by hand, and the reset brings them back', () => {
    const id = store().addTab();
    store().setSessionId(id, 's1');
    store().setAutoTitle(id, true);
    expect(store().tabs[0].title).toBe('新标签');
    store().applyCwdChange('s1', '/Users/a/proj/');
    expect(store().tabs[0].title).toBe('proj');
    store().applyCwdChange('s1', '/');
    expect(store().tabs[0].title).toBe('/');
    store().setTitle(id, 'mine');
    store().applyCwdChange('s1', '/tmp');
    expect(store().tabs[0]).toMatchObject({ title: 'mine', auto_title: false, cwd: '/tmp' });
    store().setAutoTitle(id, true);
    expect(store().tabs[0]).toMatchObject({ title: 'tmp', auto_title: true });
  });

  test('activating a tab clears its unread count and its notification status', () => {
    const a = store().addTab();
    store().addTab();
    store().markUnread(a);
    useNotificationStatusStore.getState().setTabState(a, 'done', 'ok');
    expect(store().unreadByTab[a]).toBe(1);
    store().setActive(a);
    expect(store().unreadByTab[a]).toBeUndefined();
    expect(useNotificationStatusStore.getState().byTab[a]).toBeUndefined();
  });

  test('unread counts rise at most once per 200 ms and never for the active tab', () => {
    vi.useFakeTimers();
    const background = store().addTab();
    const active = store().addTab();
    for (let i = 0; i < 20; i++) {
      store().markUnread(background);
      store().markUnread(active);
      vi.advanceTimersByTime(50);
    }
    expect(store().unreadByTab[background]).toBe(5);
    expect(store().unreadByTab[active]).toBeUndefined();
  });
});

describe('theme resolution', () => {
  test.each([
    ['dracula', 'dark', 'dracula'],
    ['dracula', 'light', 'github-light'],
    ['default', 'light', 'github-light'],
    ['solarized-dark', 'light', 'solarized-light'],
    ['one-light', 'dark', 'one-dark'],
    ['no-such-theme', 'dark', 'default'],
    ['no-such-theme', 'light', 'github-light'],
    ['homebrew', 'light', 'github-light'],
    ['github-light', 'light', 'github-light'],
  ] as const)('%s under %s shows %s', (id, mode, shown) => {
    expect(resolveTheme(id, mode).id).toBe(shown);
  });

  test('auto follows the system scheme', () => {
    const matchMedia = vi.fn().mockReturnValue({ matches: true });
    vi.stubGlobal('matchMedia', matchMedia);
    expect(resolveTheme('dracula', 'auto').id).toBe('github-light');
    matchMedia.mockReturnValue({ matches: false });
    expect(resolveTheme('dracula', 'auto').id).toBe('dracula');
    vi.unstubAllGlobals();
  });

  test('every theme but the default carries a whole colour set', () => {
    expect(TERMINAL_THEMES.map((t) => t.id)[0]).toBe('default');
    expect(TERMINAL_THEMES.map((t) => t.id).at(-1)).toBe('monokai-light');
    for (const t of TERMINAL_THEMES.slice(1)) expect(Object.keys(t.colors)).toHaveLength(21);
    expect(TERMINAL_THEMES[0].colors).toEqual({ background: '#09090b' });
  });
});
