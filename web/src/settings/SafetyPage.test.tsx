import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installFakeBackend, type FakeBackend } from '../bridge/testing';
import { allowSlowPanels } from '../test-helpers';
import { SafetyPage } from './SafetyPage';
import { resetSettingsStore, useSettingsStore } from './settingsStore';
import { SettingsDialog } from './SettingsDialog';

allowSlowPanels();

let fake: FakeBackend;
const whitelist = () => useSettingsStore.getState().settings.safety.whitelist;

function setWhitelist(patterns: string[]) {
  const s = useSettingsStore.getState().settings;
  useSettingsStore.setState({ settings: { ...s, safety: { ...s.safety, whitelist: patterns } } });
}

beforeEach(() => {
  fake = installFakeBackend();
  fake.on('safety_validate_pattern', ({ pattern }) => {
    if (String(pattern).includes('[')) throw `error parsing glob '${pattern}': unclosed character class; missing ']'`;
    return null;
  });
  resetSettingsStore();
});
afterEach(() => {
  vi.useRealTimers();
});

const field = () => screen.getByRole('textbox', { name: '新白名单模式' });

describe('the whitelist', () => {
  test('patterns are added at the end after validation, listed, and removed with every copy', async () => {
    render(<SafetyPage />);
    expect(screen.getByText('（暂无条目；点下方按钮添加）')).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: '+ 添加模式' }));
    expect(field()).toHaveFocus();
    expect(screen.queryByText('（暂无条目；点下方按钮添加）')).toBeNull();
    fireEvent.change(field(), { target: { value: '  git status *  ' } });
    fireEvent.keyDown(field(), { key: 'Enter' });
    await waitFor(() => expect(whitelist()).toEqual(['git status *']));
    expect(fake.callsOf('safety_validate_pattern').map((c) => c.args)).toEqual([{ pattern: 'git status *' }]);
    expect(screen.queryByRole('textbox', { name: '新白名单模式' })).toBeNull();

    // Leaving the field commits too.
    fireEvent.click(screen.getByRole('button', { name: '+ 添加模式' }));
    fireEvent.change(field(), { target: { value: 'npm test' } });
    fireEvent.blur(field());
    await waitFor(() => expect(whitelist()).toEqual(['git status *', 'npm test']));
    expect(screen.getByRole('list', { name: '白名单条目列表' })).toHaveTextContent('git status *×npm test×');

    act(() => setWhitelist(['npm test', 'ls', 'npm test']));
    fireEvent.click(screen.getAllByRole('button', { name: '删除模式 npm test' })[0]);
    expect(whitelist()).toEqual(['ls']);
  });

  test.each([
    ['a blank pattern', '   '],
    ['a pattern already listed', 'ls'],
  ])('%s just closes the editor', async (_name, text) => {
    act(() => setWhitelist(['ls']));
    render(<SafetyPage />);
    fireEvent.click(screen.getByRole('button', { name: '+ 添加模式' }));
    fireEvent.change(field(), { target: { value: text } });
    fireEvent.keyDown(field(), { key: 'Enter' });
    await waitFor(() => expect(screen.queryByRole('textbox', { name: '新白名单模式' })).toBeNull());
    expect(whitelist()).toEqual(['ls']);
    expect(fake.callsOf('safety_validate_pattern')).toEqual([]);
  });

  test('an invalid pattern keeps the editor open with the reason until the text changes', async () => {
    render(<SafetyPage />);
    fireEvent.click(screen.getByRole('button', { name: '+ 添加模式' }));
    fireEvent.change(field(), { target: { value: 'a[b' } });
    fireEvent.keyDown(field(), { key: 'Enter' });
    expect(await screen.findByLabelText('模式语法错误')).toHaveTextContent(
      "error parsing glob 'a[b': unclosed character class; missing ']'",
    );
    expect(field()).toHaveAttribute('aria-invalid', 'true');
    expect(whitelist()).toEqual([]);
    fireEvent.change(field(), { target: { value: 'a[b]' } });
    expect(screen.queryByLabelText('模式语法错误')).toBeNull();
  });

  test('"取消" and Escape drop the text without committing, and Escape leaves the dialog open', async () => {
    fake.answer('settings_get', useSettingsStore.getState().settings);
    render(<SettingsDialog open onClose={() => {}} />);
    fireEvent.click(screen.getByRole('button', { name: 'Safety' }));
    fireEvent.click(screen.getByRole('button', { name: '+ 添加模式' }));
    fireEvent.change(field(), { target: { value: 'make *' } });
    fireEvent.mouseDown(screen.getByRole('button', { name: '取消' }));
    fireEvent.click(screen.getByRole('button', { name: '取消' }));
    expect(screen.queryByRole('textbox', { name: '新白名单模式' })).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: '+ 添加模式' }));
    fireEvent.change(field(), { target: { value: 'make *' } });
    fireEvent.keyDown(field(), { key: 'Escape' });
    expect(screen.queryByRole('textbox', { name: '新白名单模式' })).toBeNull();
    expect(screen.getByRole('dialog', { name: '设置' })).toBeInTheDocument();
    await act(() => Promise.resolve());
    expect(whitelist()).toEqual([]);
    expect(fake.callsOf('safety_validate_pattern')).toEqual([]);
  });

  test('the display flag is kept in the settings', () => {
    render(<SafetyPage />);
    fireEvent.click(screen.getByRole('checkbox', { name: '自动批准时在工具气泡上显示徽章' }));
    expect(useSettingsStore.getState().settings.safety.show_low_auto_approved).toBe(true);
  });
});

describe('the match test', () => {
  test('trims the command, follows the whitelist and drops answers overtaken by a newer change', async () => {
    const pending: Array<(v: string | null) => void> = [];
    fake.on('safety_test_match', () => new Promise<string | null>((r) => pending.push(r)));
    act(() => setWhitelist(['git status*']));
    render(<SafetyPage />);
    const input = screen.getByRole('textbox', { name: '命中测试输入' });

    fireEvent.change(input, { target: { value: '  git status -sb ' } });
    fireEvent.change(input, { target: { value: ' git log' } });
    expect(fake.callsOf('safety_test_match').map((c) => c.args)).toEqual([
      { cmd: 'git status -sb', patterns: ['git status*'] },
      { cmd: 'git log', patterns: ['git status*'] },
    ]);
    await act(async () => pending[1](null));
    await act(async () => pending[0]('git status*'));
    expect(screen.getByLabelText('命中测试结果')).toHaveTextContent('✗ 不命中（会走 HIGH 弹窗）');

    act(() => setWhitelist(['git status*', 'git *']));
    expect(fake.callsOf('safety_test_match').at(-1)!.args).toEqual({ cmd: 'git log', patterns: ['git status*', 'git *'] });
    await act(async () => pending[2]('git *'));
    expect(screen.getByLabelText('命中测试结果')).toHaveTextContent('✓ 命中：git *');

    fireEvent.change(input, { target: { value: '   ' } });
    expect(screen.queryByLabelText('命中测试结果')).toBeNull();
    expect(fake.callsOf('safety_test_match')).toHaveLength(3);
  });
});
