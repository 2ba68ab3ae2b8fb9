import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { FsNode } from '../bridge';
import { installFakeBackend, type FakeBackend } from '../bridge/testing';
import { resetEditorStore, useEditorStore } from '../editor/editorStore';
import { resetSettingsStore } from '../settings/settingsStore';
import { resetTabStore, useTabStore } from '../terminal/tabStore';
import { CWD_POLL_MS, FileTree } from './FileTree';

let fake: FakeBackend;
/** Each session's working directory as the process table would report it. */
let cwds: Record<string, string | null>;
let trees: Record<string, FsNode | string>;

const file = (path: string): FsNode => ({ name: path.split('/').pop()!, path, kind: 'file', children: null });
const dir = (path: string, children: FsNode[] | null = null): FsNode => ({
  name: path.split('/').pop() || '/',
  path,
  kind: 'dir',
  children,
});

function tabs(...sessions: (string | null)[]) {
  useTabStore.setState({
    tabs: sessions.map((sessionId, i) => ({ id: `tab-${i + 1}`, title: 't', sessionId, auto_title: true })),
    activeId: 'tab-1',
  });
}

const settle = () => act(() => vi.advanceTimersByTimeAsync(0));
const treeCalls = () => fake.callsOf('fs_tree').map((c) => c.args.path);

beforeEach(() => {
  vi.useFakeTimers();
  fake = installFakeBackend();
  cwds = { s1: '/home/u/proj', s2: '/srv' };
  trees = {
    '/home/u/proj': dir('/home/u/proj', [dir('/home/u/proj/src'), dir('/home/u/proj/empty'), dir('/home/u/proj/locked'), file('/home/u/proj/README.md')]),
    '/home/u/proj/src': dir('/home/u/proj/src', [file('/home/u/proj/src/main.ts')]),
    '/home/u/proj/empty': dir('/home/u/proj/empty', []),
    '/home/u/proj/locked': '读不到 metadata：/home/u/proj/locked：Permission denied (os error 13)',
    '/srv': dir('/srv', [file('/srv/x.txt')]),
    '/tmp': dir('/tmp', []),
  };
  fake.on('session_current_cwd', ({ id }) => cwds[id as string] ?? null);
  fake.on('fs_tree', ({ path, maxDepth }) => {
    expect(maxDepth).toBe(1);
    const t = trees[path as string];
    if (t === undefined || typeof t === 'string') throw t ?? 'missing';
    return t;
  });
  fake.on('fs_read_text', () => 'text');
  resetTabStore();
  resetEditorStore();
  resetSettingsStore();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('the root follows the active terminal tab', () => {
  test('header, rows and the states before and after loading', async () => {
    tabs(null);
    render(<FileTree />);
    const panel = screen.getByRole('region', { name: '文件树' });
    expect(panel).toHaveTextContent('(无 cwd)');
    expect(panel).toHaveTextContent('未检测到当前目录');

    let answer!: () => void;
    const gate = new Promise<void>((r) => (answer = r));
    fake.on('fs_tree', async ({ path }) => {
      await gate;
      return trees[path as string];
    });
    act(() => useTabStore.getState().setSessionId('tab-1', 's1'));
    await settle();
    expect(screen.getByRole('banner')).toHaveTextContent('(加载中...)');
    expect(panel).toHaveTextContent('加载中…');
    answer();
    await settle();
    expect(screen.getByRole('banner')).toHaveTextContent('proj');
    expect(screen.getByRole('banner')).toHaveAttribute('title', '/home/u/proj');
    const rows = within(screen.getByRole('tree')).getAllByRole('treeitem');
    expect(rows.map((r) => r.getAttribute('aria-label'))).toEqual(['src', 'empty', 'locked', 'README.md']);
    expect(within(rows[3]).getByRole('img', { name: '文件' })).toBeInTheDocument();
    expect(within(rows[0]).getByRole('img', { name: '文件夹' })).toBeInTheDocument();
  });

  test('a tab switch re-roots at once; a cd shows at the next poll; an unchanged directory is not read again', async () => {
    tabs('s1', 's2');
    render(<FileTree />);
    await settle();
    expect(treeCalls()).toEqual(['/home/u/proj']);

    act(() => useTabStore.setState({ activeId: 'tab-2' }));
    await settle();
    expect(screen.getByRole('banner')).toHaveTextContent('srv');

    await act(() => vi.advanceTimersByTimeAsync(CWD_POLL_MS));
    expect(treeCalls()).toEqual(['/home/u/proj', '/srv']);

    cwds.s2 = '/tmp';
    await act(() => vi.advanceTimersByTimeAsync(CWD_POLL_MS));
    expect(screen.getByRole('banner')).toHaveTextContent('tmp');
    expect(treeCalls()).toEqual(['/home/u/proj', '/srv', '/tmp']);
  });

  test('a late answer for the tab left behind never replaces the new tab\'s tree', async () => {
    let answerSlow!: (node: FsNode) => void;
    fake.on('fs_tree', ({ path }) =>
      path === '/home/u/proj' ? new Promise<FsNode>((r) => (answerSlow = r)) : trees[path as string],
    );
    tabs('s1', 's2');
    render(<FileTree />);
    await settle();
    act(() => useTabStore.setState({ activeId: 'tab-2' }));
    await settle();
    answerSlow(trees['/home/u/proj'] as FsNode);
    await settle();
    expect(screen.getByRole('banner')).toHaveTextContent('srv');
  });

  test('a failing root read shows the reason', async () => {
    cwds.s1 = '/home/u/proj/locked';
    tabs('s1');
    render(<FileTree />);
    await settle();
    expect(screen.getByRole('region', { name: '文件树' })).toHaveTextContent(
      '读取失败：读不到 metadata：/home/u/proj/locked：Permission denied (os error 13)',
    );
  });
});

describe('rows', () => {
  test('folders load their children once, show "(空)" or the failure; files open in the editor', async () => {
    tabs('s1');
    render(<FileTree />);
    await settle();
    const row = (name: string) => screen.getByRole('treeitem', { name });

    fireEvent.click(within(row('src')).getByText('src'));
    await settle();
    expect(row('src')).toHaveAttribute('aria-expanded', 'true');
    expect(within(row('src')).getByRole('img', { name: '已展开文件夹' })).toBeInTheDocument();
    expect(within(row('src')).getByRole('treeitem', { name: 'main.ts' })).toBeInTheDocument();
    fireEvent.click(within(row('src')).getAllByText('src')[0]);
    fireEvent.click(within(row('src')).getAllByText('src')[0]);
    await settle();
    expect(treeCalls().filter((p) => p === '/home/u/proj/src')).toHaveLength(1);

    fireEvent.click(within(row('empty')).getByText('empty'));
    await settle();
    expect(row('empty')).toHaveTextContent('(空)');

    fireEvent.click(within(row('locked')).getByText('locked'));
    await settle();
    expect(row('locked')).toHaveTextContent('读取失败：读不到 metadata：/home/u/proj/locked：Permission denied (os error 13)');

    fireEvent.click(screen.getByText('main.ts'));
    await settle();
    expect(useEditorStore.getState().activeId).toBe('/home/u/proj/src/main.ts');
    expect(screen.getByText('main.ts').closest('.tree-row')).toHaveStyle({ paddingLeft: '20px' });
  });
});
