import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ProviderInfo } from '../bridge';
import type { FakeBackend } from '../bridge/testing';
import { useSidePanelStore } from '../frame/sidePanelStore';
import { useSettingsStore } from '../settings/settingsStore';
import { allowSlowPanels } from '../test-helpers';
import { resetTabStore, useTabStore } from '../terminal/tabStore';
import { AiSidebar } from './AiSidebar';
import { useConversationStore } from './conversationStore';
import { visibleText } from './escape';
import { badgeText, cutName, projectName } from './ScopeBadge';
import { deferred, freshChat, row, settle } from './testing';

allowSlowPanels();

const provider = (id: string, models: string[]): ProviderInfo => ({
  id,
  display_name: id.toUpperCase(),
  capabilities: { supports_tools: true, supports_streaming_tools: true, needs_args_concat: false },
  models: models.map((m) => ({ id: m, display_name: m, context_window: 1000 })),
});

let fake: FakeBackend;
beforeEach(async () => {
  fake = await freshChat();
  resetTabStore();
  useSidePanelStore.setState({ open: true });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  fake.answer('list_providers', [provider('openai', ['gpt-a', 'gpt-b']), provider('anthropic', ['claude'])]);
  fake.answer('scope_resolve', { kind: 'global' });
  fake.answer('conv_list', [row('a', '新对话 1')]);
  fake.answer('conv_get_messages', []);
});

async function shown() {
  const view = render(<AiSidebar />);
  await screen.findByRole('textbox', { name: '消息输入' });
  await waitFor(() => expect(useConversationStore.getState().activeId).toBe('a'));
  return view;
}

const input = () => screen.getByRole('textbox', { name: '消息输入' });

describe('the sidebar', () => {
  it('shows how to configure a provider when there is none, and the chat once one is saved', async () => {
    fake.answer('list_providers', []);
    render(<AiSidebar />);
    expect(await screen.findByText('请先配置 AI Provider')).toBeInTheDocument();
    expect(screen.getByRole('img', { name: 'AI 助手空态' })).toBeInTheDocument();
    fake.answer('list_providers', [provider('deepseek', ['ds-chat'])]);
    act(() => fake.emit('providers:changed'));
    expect(await screen.findByRole('combobox', { name: '选择 provider' })).toHaveValue('deepseek');
    await waitFor(() => expect(screen.getByRole('combobox', { name: '选择模型' })).toHaveValue('ds-chat'));
    expect(fake.callsOf('conv_set_model').at(-1)!.args).toMatchObject({ cid: 'a', providerId: 'deepseek', modelId: 'ds-chat' });
  });

  it('gives the conversation the first provider and model, and follows a removed provider', async () => {
    await shown();
    const providerSelect = screen.getByRole('combobox', { name: '选择 provider' });
    await waitFor(() => expect(providerSelect).toHaveValue('openai'));
    fireEvent.change(providerSelect, { target: { value: 'anthropic' } });
    expect(screen.getByRole('combobox', { name: '选择模型' })).toHaveValue('claude');
    fake.answer('list_providers', [provider('openai', ['gpt-a'])]);
    act(() => fake.emit('providers:changed'));
    await waitFor(() => expect(providerSelect).toHaveValue('openai'));
    expect(screen.getByRole('combobox', { name: '选择模型' })).toHaveValue('gpt-a');
  });

  it('sends on Enter, but not on the Enter that picks an input-method candidate or on Shift+Enter', async () => {
    await shown();
    fireEvent.change(input(), { target: { value: 'ni hao' } });
    fireEvent.keyDown(input(), { key: 'Enter', isComposing: true });
    fireEvent.keyDown(input(), { key: 'Enter', keyCode: 229 });
    fireEvent.keyDown(input(), { key: 'Enter', shiftKey: true });
    fireEvent.keyDown(input(), { key: 'Enter', ctrlKey: true });
    expect(fake.callsOf('ai_chat_send')).toEqual([]);
    expect(input()).toHaveValue('ni hao');
    fireEvent.keyDown(input(), { key: 'Enter' });
    await waitFor(() => expect(fake.callsOf('ai_chat_send')).toHaveLength(1));
    expect(input()).toHaveValue('');
    expect(input()).toBeDisabled();
    expect(screen.getByText('…')).toBeInTheDocument();
  });

  it('streams the answer with a cursor, then shows usage and errors', async () => {
    const view = await shown();
    fireEvent.change(input(), { target: { value: 'hi' } });
    fireEvent.keyDown(input(), { key: 'Enter' });
    await waitFor(() => expect(fake.callsOf('ai_chat_send')).toHaveLength(1));
    act(() => {
      fake.emit('ai:token', { conversation_id: 'a', text: '**bold** ' });
      fake.emit('ai:token', { conversation_id: 'a', text: 'and more' });
    });
    await waitFor(() => expect(view.container.querySelector('.bubble.assistant strong')).toHaveTextContent('bold'));
    expect(view.container.querySelector('.bubble.assistant.streaming')).not.toBeNull();
    act(() => fake.emit('ai:done', { conversation_id: 'a', stop_reason: 'end_turn', usage: { input_tokens: 30, output_tokens: 7 } }));
    await waitFor(() => expect(view.container.querySelector('.bubble.assistant.streaming')).toBeNull());
    expect(screen.getByText('tokens：in 30 · out 7')).toBeInTheDocument();
    act(() => fake.emit('ai:error', { conversation_id: 'a', message: '网络中断', kind: 'network' }));
    expect(screen.getByRole('alert')).toHaveTextContent('错误：网络中断');
  });

  it('reopening with the scope already shown keeps a running answer; another tab reloads', async () => {
    const view = await shown();
    fireEvent.change(input(), { target: { value: 'long question' } });
    fireEvent.keyDown(input(), { key: 'Enter' });
    await waitFor(() => expect(fake.callsOf('ai_chat_send')).toHaveLength(1));
    view.unmount();
    // Closed: the answer still arrives into its conversation.
    act(() => fake.emit('ai:token', { conversation_id: 'a', text: 'while closed' }));
    render(<AiSidebar />);
    await screen.findByText('while closed');
    await waitFor(() => expect(fake.callsOf('scope_resolve')).toHaveLength(2));
    expect(fake.callsOf('conv_list')).toHaveLength(1);
    expect(fake.callsOf('ai_chat_cancel')).toEqual([]);
    expect(useConversationStore.getState().streaming).toBe(true);
  });
});

describe('following the active tab', () => {
  it('drops the scope answer of a tab that is no longer active', async () => {
    const tabs = useTabStore.getState();
    const first = tabs.addTab();
    tabs.setSessionId(first, 's1');
    const slow = deferred<unknown>();
    fake.on('session_current_cwd', ({ id }) => (id === 's1' ? '/home/u/plain' : '/home/u/proj'));
    fake.on('scope_resolve', ({ cwd }) =>
      cwd === '/home/u/plain' ? slow.promise : { kind: 'project', uuid: 'p', root_path: '/home/u/proj' },
    );
    fake.on('conv_list', ({ scope }) => ((scope as { kind: string }).kind === 'project' ? [row('pc', 'P')] : [row('gc', 'G')]));
    render(<AiSidebar />);
    await waitFor(() => expect(fake.callsOf('scope_resolve')).toHaveLength(1));
    act(() => {
      const second = useTabStore.getState().addTab();
      useTabStore.getState().setSessionId(second, 's2');
    });
    await waitFor(() => expect(useConversationStore.getState().activeId).toBe('pc'));
    slow.resolve({ kind: 'global' });
    await settle();
    expect(useConversationStore.getState().activeId).toBe('pc');
    expect(fake.callsOf('conv_list').map((c) => c.args.scope)).toEqual([{ kind: 'project', uuid: 'p', root_path: '/home/u/proj' }]);
    expect(screen.getByLabelText('当前作用域：项目 proj')).toHaveAttribute('data-scope-kind', 'project');
  });
});

describe('the approval dialog', () => {
  const request = (risk: string, args = 'rm -rf build') => ({
    conversation_id: 'a',
    call_id: `call-${risk}`,
    name: 'run_command',
    args_preview: args,
    risk,
    risk_reason: 'L1：写文件',
  });

  it('asks with the focus on "拒绝" for a high-risk call and approves on "批准"', async () => {
    await shown();
    act(() => fake.emit('ai:tool_request', request('high')));
    const dialog = await screen.findByRole('dialog', { name: 'AI 请求执行工具' });
    await waitFor(() => expect(within(dialog).getByRole('button', { name: '拒绝' })).toHaveFocus());
    expect(within(dialog).getByLabelText('风险评分原因')).toHaveTextContent('评分原因：L1：写文件');
    fireEvent.click(within(dialog).getByRole('button', { name: '批准' }));
    expect(fake.callsOf('ai_tool_approve').map((c) => c.args)).toEqual([{ callId: 'call-high' }]);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('unlocks a destructive call only on exactly "确认", and Escape refuses', async () => {
    await shown();
    act(() => fake.emit('ai:tool_request', request('destructive')));
    const dialog = await screen.findByRole('dialog', { name: '⚠ AI 请求执行危险操作' });
    const approve = within(dialog).getByRole('button', { name: '批准' });
    const confirm = within(dialog).getByRole('textbox', { name: '危险操作确认输入' });
    for (const typed of ['', '确', '确认 ', ' 确认']) {
      fireEvent.change(confirm, { target: { value: typed } });
      expect(approve).toBeDisabled();
    }
    fireEvent.change(confirm, { target: { value: '确认' } });
    expect(approve).toBeEnabled();
    fireEvent.keyDown(dialog, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(fake.callsOf('ai_tool_reject').map((c) => c.args)).toEqual([{ callId: 'call-destructive' }]);
    expect(fake.callsOf('ai_tool_approve')).toEqual([]);
  });

  it('shows hidden characters as escapes, so the command read is the command run', async () => {
    await shown();
    const sneaky = 'echo safe\u202E; rm -rf ~ \u202C#\u200B\u0007\u00A0x\r\n\tok';
    act(() => fake.emit('ai:tool_request', request('high', sneaky)));
    const dialog = await screen.findByRole('dialog');
    const shownArgs = dialog.querySelector('.approval-args')!.textContent!;
    expect(shownArgs).toBe('echo safe<U+202E>; rm -rf ~ <U+202C>#<U+200B><U+0007><U+00A0>x<U+000D>\n\tok');
    expect(shownArgs).not.toMatch(/[\u202E\u202C\u200B\u0007\u00A0\r]/);
    expect(visibleText('ls -la\n')).toBe('ls -la\n');
    // The tool bubble shows the same.
    const bubble = document.querySelector('.tool-bubble pre')!;
    expect(bubble.textContent).toBe(shownArgs);
  });
});

describe('tool bubbles', () => {
  const showLow = (on: boolean) =>
    useSettingsStore.setState((s) => ({ settings: { ...s.settings, safety: { ...s.settings.safety, show_low_auto_approved: on } } }));

  it('show the auto-approval badge of a read-only command only when the safety setting asks; a whitelist approval always', async () => {
    showLow(false);
    const view = await shown();
    act(() => {
      for (const [id, reason] of [
        ['c-low', 'L2：只读命令'],
        ['c-white', '白名单：git status *'],
        ['c-asked', undefined],
      ] as const) {
        fake.emit('ai:tool_started', { conversation_id: 'a', call_id: id, name: 'run_command' });
        fake.emit('ai:tool_finished', {
          conversation_id: 'a',
          call_id: id,
          content: 'ok',
          is_error: false,
          ...(reason ? { auto_approved_reason: reason } : {}),
        });
      }
    });
    const badge = (id: string) => view.container.querySelector(`[data-call-id="${id}"] [aria-label="自动批准原因"]`);
    await waitFor(() => expect(badge('c-white')).toHaveTextContent('✓ 自动批准 · 白名单：git status *'));
    expect(badge('c-low')).toBeNull();
    expect(badge('c-asked')).toBeNull();
    expect(view.container.querySelector('[data-call-id="c-low"] pre')).toHaveTextContent('(无参数)');
    expect(view.container.querySelector('[data-call-id="c-low"] .tool-status')).toHaveTextContent('完成');

    // Ticking the box on the safety page shows it on the bubbles already drawn.
    act(() => showLow(true));
    expect(badge('c-low')).toHaveTextContent('✓ 自动批准 · L2：只读命令');
    expect(badge('c-low')).toHaveAttribute('title', 'L2：只读命令');
    expect(badge('c-asked')).toBeNull();
    act(() => showLow(false));
  });
});

describe('the conversation switcher', () => {
  it('creates, renames and deletes from its menu', async () => {
    await shown();
    fake.answer('conv_create', row('b', '新对话 2'));
    const open = () => fireEvent.pointerDown(screen.getByRole('button', { name: '切换对话' }), { button: 0, ctrlKey: false });
    open();
    const menu = await screen.findByRole('menu');
    expect(within(menu).getByLabelText('当前作用域')).toHaveTextContent('1 个对话');
    fireEvent.click(within(menu).getByRole('menuitem', { name: '新建对话' }));
    await waitFor(() => expect(useConversationStore.getState().activeId).toBe('b'));

    open();
    // As a pointer clicks: press and release on the button must not choose the row.
    const pencil = await screen.findByRole('button', { name: '重命名对话 新对话 1' });
    fireEvent.pointerDown(pencil, { button: 0 });
    fireEvent.pointerUp(pencil, { button: 0 });
    fireEvent.click(pencil);
    expect(useConversationStore.getState().activeId).toBe('b');
    const editor = await screen.findByRole('textbox', { name: '对话标题编辑' });
    fireEvent.change(editor, { target: { value: '  部署脚本 ' } });
    fireEvent.keyDown(editor, { key: 'Enter' });
    await waitFor(() => expect(fake.callsOf('conv_rename').at(-1)?.args).toMatchObject({ cid: 'a', title: '部署脚本' }));
    expect(screen.getByRole('menuitem', { name: '切换到对话 部署脚本' })).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: '删除对话 部署脚本' }));
    expect(fake.callsOf('conv_delete').map((c) => c.args.cid)).toEqual(['a']);
    expect(useConversationStore.getState().conversations.map((c) => c.title)).toEqual(['新对话 2']);
  });

  it('reads "加载中…" before the first load', () => {
    fake.on('list_providers', () => new Promise(() => {}));
    render(<AiSidebar />);
    expect(screen.getByRole('button', { name: '加载中…' })).toBeDisabled();
  });
});

describe('the scope badge', () => {
  it.each<[string, string]>([
    ['/home/u/proj', 'proj'],
    ['/home/u/proj/', 'proj'],
    ['C:\\work\\app\\', 'app'],
    ['/', '/'],
  ])('names the project at %s "%s"', (root, name) => {
    expect(projectName(root)).toBe(name);
  });

  it('cuts long names and describes each kind', () => {
    expect(cutName('abcdefghijklmnop')).toBe('abcdefghijk…');
    expect(cutName('abcdefghijklmnop', 16)).toBe('abcdefghijklmnop');
    expect(cutName('abc', 1)).toBe('a…');
    expect(badgeText({ kind: 'project', uuid: 'u', root_path: '/x/very-long-project-name' })).toEqual({
      label: 'very-long-p…',
      tooltip: '项目：very-long-project-name\n路径：/x/very-long-project-name',
      accessible: '当前作用域：项目 very-long-project-name',
      tone: 'success',
    });
    expect(badgeText({ kind: 'needs_init', cwd: '/tmp/a' }).tooltip).toBe('等待初始化：/tmp/a');
  });

  it('shows "全局" for a directory that needs set-up', async () => {
    fake.answer('scope_resolve', { kind: 'needs_init', cwd: '/tmp/plain' });
    await shown();
    expect(fake.callsOf('conv_list')[0].args).toEqual({ scope: { kind: 'global' } });
  });
});
