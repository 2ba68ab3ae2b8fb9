import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeBackend } from '../bridge/testing';
import {
  appendUserMessage,
  autoTitle,
  createConversation,
  deleteConversation,
  itemsFromRows,
  loadFromScope,
  renameConversation,
  serialOf,
  setActiveModel,
  startAssistant,
  switchConversation,
  useConversationStore,
} from './conversationStore';
import { deferred, freshChat, row, settle, stored } from './testing';

const GLOBAL = { kind: 'global' } as const;
const PROJECT = { kind: 'project', uuid: 'p-1', root_path: '/home/u/proj' } as const;
const state = () => useConversationStore.getState();
const titles = () => state().conversations.map((c) => c.title);

let fake: FakeBackend;
beforeEach(async () => {
  fake = await freshChat();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

describe('loading a scope', () => {
  it.each<[string, string[], string]>([
    ['no numbered title', ['Rust 问题', '新对话'], '新对话 1'],
    ['the highest number, not the count', ['新对话 2', '新对话 7', '新对话 3'], '新对话 8'],
    ['letters, two spaces or signs do not count', ['新对话 9a', '新对话  12', '新对话 -4', '新对话 5'], '新对话 6'],
  ])('numbers the next new conversation after %s', async (_name, existing, next) => {
    fake.answer('conv_list', existing.map((t, i) => row(`c${i}`, t)));
    fake.answer('conv_get_messages', []);
    fake.answer('conv_create', row('new', next));
    await loadFromScope(GLOBAL);
    createConversation();
    expect(titles().at(-1)).toBe(next);
    expect(fake.callsOf('conv_create')[0].args).toEqual({ scope: GLOBAL, title: next });
  });

  it('activates the newest row with its messages, and gives an empty scope a conversation at once', async () => {
    fake.answer('conv_list', [row('a', '最近'), row('b', '较早')]);
    fake.on('conv_get_messages', ({ cid }) =>
      cid === 'a'
        ? [stored('user', { content: 'hi' }, 1), stored('assistant', { content: 'hello' }, 2), stored('weird', {}, 3), stored('user', 'not json{', 4)]
        : [],
    );
    await loadFromScope(PROJECT);
    expect(state().activeId).toBe('a');
    expect(state().scope).toEqual(PROJECT);
    expect(state().messages).toEqual([
      { kind: 'user', content: 'hi' },
      { kind: 'assistant', content: 'hello' },
    ]);
    expect(state().conversations[0].createdAt).toBe(1_700_000_000_000);

    fake.answer('conv_list', []);
    fake.answer('conv_create', row('fresh', '新对话 1'));
    await loadFromScope(GLOBAL);
    expect(titles()).toEqual(['新对话 1']);
    await settle();
    expect(state().activeId).toBe('fresh');
  });

  it('keeps the list when the listing fails, and drops an answer overtaken by a newer load', async () => {
    fake.answer('conv_list', [row('a', 'A')]).answer('conv_get_messages', []);
    await loadFromScope(GLOBAL);
    fake.reject('conv_list', 'db locked');
    await loadFromScope(PROJECT);
    expect(titles()).toEqual(['A']);
    expect(state().scope).toEqual(PROJECT);

    const slow = deferred<unknown>();
    fake.on('conv_list', ({ scope }) => ((scope as { kind: string }).kind === 'project' ? slow.promise : [row('g', 'G')]));
    const first = loadFromScope(PROJECT);
    await loadFromScope(GLOBAL);
    slow.resolve([row('p', 'P')]);
    await first;
    expect(titles()).toEqual(['G']);
    expect(state().scope).toEqual(GLOBAL);
  });

  it('cancels a streaming answer of the active conversation before reloading', async () => {
    fake.answer('conv_list', [row('a', 'A')]).answer('conv_get_messages', []);
    await loadFromScope(GLOBAL);
    startAssistant();
    await loadFromScope(GLOBAL);
    expect(fake.callsOf('ai_chat_cancel')).toHaveLength(1);
  });
});

describe('local ids until the back end answers', () => {
  it('sends commands about a new conversation under its real id, and moves the active id over', async () => {
    fake.answer('conv_list', [row('a', 'A', { provider_id: 'openai', model_id: 'gpt' })]).answer('conv_get_messages', []);
    await loadFromScope(GLOBAL);
    const created = deferred<unknown>();
    fake.on('conv_create', () => created.promise);
    const local = createConversation();
    expect(local).toMatch(/^conv-\d+-1$/);
    expect(state().activeId).toBe(local);
    renameConversation(local, '  我的对话 ');
    setActiveModel('anthropic', 'claude');
    appendUserMessage('第一句');
    await settle();
    expect(fake.callsOf('conv_rename')).toEqual([]);

    created.resolve(row('real-1', '新对话 1'));
    await settle();
    expect(state().activeId).toBe('real-1');
    expect(state().conversationId).toBe('real-1');
    const entry = state().conversations.find((c) => c.id === 'real-1')!;
    expect(entry.title).toBe('我的对话');
    expect(entry.messages).toEqual([{ kind: 'user', content: '第一句' }]);
    expect(fake.callsOf('conv_rename').map((c) => c.args)).toEqual([{ scope: GLOBAL, cid: 'real-1', title: '我的对话' }]);
    expect(fake.callsOf('conv_set_model').map((c) => c.args.cid)).toEqual(['real-1', 'real-1']);
    expect(fake.calls.filter((c) => c.args.cid === local)).toEqual([]);
  });

  it('deletes what a creation made when its entry was deleted before the answer came', async () => {
    fake.answer('conv_list', [row('a', 'A')]).answer('conv_get_messages', []);
    await loadFromScope(GLOBAL);
    const created = deferred<unknown>();
    fake.on('conv_create', () => created.promise);
    const local = createConversation();
    deleteConversation(local);
    expect(titles()).toEqual(['A']);
    expect(fake.callsOf('conv_delete')).toEqual([]);
    created.resolve(row('real-2', '新对话 1'));
    await settle();
    expect(fake.callsOf('conv_delete').map((c) => c.args)).toEqual([{ scope: GLOBAL, cid: 'real-2' }]);
    expect(titles()).toEqual(['A']);
  });

  it('keeps the local id when the creation fails', async () => {
    fake.answer('conv_list', []).reject('conv_create', 'disk full');
    await loadFromScope(GLOBAL);
    await settle();
    expect(state().activeId).toMatch(/^conv-/);
    expect(console.warn).toHaveBeenCalledWith('conv_create 失败', 'disk full');
  });
});

describe('late message loads', () => {
  it('never replaces items that changed after the load was asked', async () => {
    fake.answer('conv_list', [row('a', 'A'), row('b', 'B')]).answer('conv_get_messages', []);
    await loadFromScope(GLOBAL);
    const late = deferred<unknown>();
    fake.on('conv_get_messages', () => late.promise);
    switchConversation('b');
    appendUserMessage('typed before the answer');
    late.resolve([stored('user', { content: 'old' })]);
    await settle();
    expect(state().messages).toEqual([{ kind: 'user', content: 'typed before the answer' }]);

    // Unchanged items take the answer.
    fake.answer('conv_list', [row('a', 'A'), row('c', 'C')]).answer('conv_get_messages', []);
    await loadFromScope(GLOBAL);
    fake.answer('conv_get_messages', [stored('assistant', { content: 'stored answer' })]);
    switchConversation('c');
    await settle();
    expect(state().messages).toEqual([{ kind: 'assistant', content: 'stored answer' }]);
  });
});

describe('deleting', () => {
  beforeEach(async () => {
    fake.answer('conv_list', [row('a', 'A'), row('b', 'B'), row('c', 'C')]).answer('conv_get_messages', []);
    await loadFromScope(GLOBAL);
  });

  it.each<[string, string, string, string[]]>([
    ['the active one in the middle activates its follower', 'b', 'c', ['A', 'C']],
    ['the active last one activates the new last', 'c', 'b', ['A', 'B']],
    ['another one keeps the active one', 'a', 'c', ['B', 'C']],
  ])('%s', (_name, victim, expected, left) => {
    switchConversation(victim === 'a' ? 'c' : victim);
    deleteConversation(victim);
    expect(state().activeId).toBe(expected);
    expect(titles()).toEqual(left);
    expect(fake.callsOf('conv_delete').map((c) => c.args.cid)).toEqual([victim]);
  });

  it('creates a new conversation first when the only one goes', async () => {
    fake.answer('conv_list', [row('only', '新对话 4')]).answer('conv_create', row('n', '新对话 5'));
    await loadFromScope(GLOBAL);
    deleteConversation('only');
    expect(titles()).toEqual(['新对话 5']);
    deleteConversation('unknown');
    expect(titles()).toEqual(['新对话 5']);
  });
});

describe('automatic titles', () => {
  it.each<[string, string, string]>([
    ['two lines join with a space', '第一行\n第二行', '第一行 第二行'],
    ['a long message keeps its first 30 units', 'a'.repeat(40), 'a'.repeat(30)],
    ['an emoji across the cut is dropped whole', `${'a'.repeat(29)}😀tail`, 'a'.repeat(29)],
    ['an emoji that fits stays', `${'a'.repeat(28)}😀tail`, `${'a'.repeat(28)}😀`],
    ['blanks around are trimmed', '  hi  ', 'hi'],
  ])('%s', (_name, message, title) => {
    const cut = autoTitle(message);
    expect(cut).toBe(title);
    expect(cut).not.toMatch(/[\ud800-\udbff]$/);
  });

  it('retitles only the first message of an auto-titled conversation', async () => {
    fake.answer('conv_list', [row('a', '新对话 1'), row('b', '手起的名字', { title_auto: false })]).answer('conv_get_messages', []);
    await loadFromScope(GLOBAL);
    appendUserMessage('   ');
    expect(titles()[0]).toBe('新对话 1');
    appendUserMessage('真正的问题');
    appendUserMessage('second');
    expect(titles()[0]).toBe('新对话 1');
    await settle();
    // The blank first message made the entry non-empty, so nothing renames it.
    expect(fake.callsOf('conv_rename')).toEqual([]);

    switchConversation('b');
    appendUserMessage('改不了标题');
    expect(titles()[1]).toBe('手起的名字');
  });

  it('renames to the first message and never to blanks', async () => {
    fake.answer('conv_list', [row('a', '新对话 1')]).answer('conv_get_messages', []);
    await loadFromScope(GLOBAL);
    renameConversation('a', '   ');
    appendUserMessage('如何\n退出 vim');
    await settle();
    expect(titles()).toEqual(['如何 退出 vim']);
    expect(fake.callsOf('conv_rename').map((c) => c.args)).toEqual([{ scope: GLOBAL, cid: 'a', title: '如何 退出 vim' }]);
  });
});

describe('stored messages', () => {
  it('turns rows into chat items, skipping what is not understood', () => {
    expect(
      itemsFromRows([
        stored('user', {}),
        stored('tool_call', { call_id: 'c1', name: 'run_command', args_preview: '{"cmd":"ls"}', risk: 'high', result: { content: 'ok', is_error: false } }),
        stored('tool_call', { name: 'x', risk: 'bogus' }),
        stored('system', { content: 'x' }),
        stored('assistant', '[1,2'),
      ]),
    ).toEqual([
      { kind: 'user', content: '' },
      { kind: 'tool_call', call_id: 'c1', name: 'run_command', args_preview: '{"cmd":"ls"}', risk: 'high', status: 'done', result: { content: 'ok', is_error: false } },
      { kind: 'tool_call', call_id: '', name: 'x', args_preview: '', risk: 'low', status: 'done' },
    ]);
    expect(serialOf('新对话 12')).toBe(12);
    expect(serialOf('新对话 1 ')).toBeNull();
  });
});

describe("the agent's events", () => {
  it('reach the conversation they name, shown or not', async () => {
    fake.answer('conv_list', [row('a', 'A'), row('b', 'B')]).answer('conv_get_messages', []);
    await loadFromScope(GLOBAL);
    startAssistant('a');
    switchConversation('b');
    fake.emit('ai:token', { conversation_id: 'a', text: 'Hel' });
    fake.emit('ai:token', { conversation_id: 'a', text: 'lo' });
    fake.emit('ai:token', { conversation_id: 'zzz', text: 'lost' });
    fake.emit('ai:tool_started', { conversation_id: 'a', call_id: 't1', name: 'list_files' });
    fake.emit('ai:tool_finished', { conversation_id: 'a', call_id: 't1', content: 'a.txt', is_error: false, auto_approved_reason: 'L2：只读' });
    fake.emit('ai:tool_finished', { conversation_id: 'a', call_id: 'nope', content: 'x', is_error: true });
    fake.emit('ai:done', { conversation_id: 'a', stop_reason: 'end_turn', usage: { input_tokens: 12, output_tokens: 5 } });
    const a = state().conversations.find((c) => c.id === 'a')!;
    expect(a.streaming).toBe(false);
    expect(a.usage).toEqual({ input: 12, output: 5 });
    expect(a.messages).toEqual([
      { kind: 'assistant', content: 'Hello' },
      { kind: 'tool_call', call_id: 't1', name: 'list_files', args_preview: '', risk: 'low', status: 'done', result: { content: 'a.txt', is_error: false }, auto_approved_reason: 'L2：只读' },
    ]);
    expect(state().messages).toEqual([]);
  });

  it('take streamed text in once per frame, before any other event or change of the conversation', async () => {
    fake.answer('conv_list', [row('a', 'A'), row('b', 'B')]).answer('conv_get_messages', []);
    await loadFromScope(GLOBAL);
    startAssistant('a');
    const changes = vi.fn();
    const stop = useConversationStore.subscribe(changes);
    for (const piece of ['流', '式', '的', '回答']) fake.emit('ai:token', { conversation_id: 'a', text: piece });
    expect(changes).not.toHaveBeenCalled();
    await vi.waitFor(() => expect(state().messages.at(-1)).toEqual({ kind: 'assistant', content: '流式的回答' }));
    expect(changes).toHaveBeenCalledTimes(1);
    stop();

    // Waiting text goes in at once, without a frame, when another event of the run or a change
    // of the conversations comes: none of them ever sees the answer short.
    const answer = () => (state().conversations.find((c) => c.id === 'a')!.messages[0] as { content: string }).content;
    fake.emit('ai:token', { conversation_id: 'a', text: '，然后' });
    fake.emit('ai:tool_started', { conversation_id: 'a', call_id: 't', name: 'list_files' });
    expect(answer()).toBe('流式的回答，然后');
    fake.emit('ai:token', { conversation_id: 'a', text: '继续' });
    switchConversation('b');
    expect(answer()).toBe('流式的回答，然后继续');
    fake.emit('ai:token', { conversation_id: 'a', text: '。' });
    fake.emit('ai:done', { conversation_id: 'a', stop_reason: 'end_turn', usage: null });
    expect(answer()).toBe('流式的回答，然后继续。');
    expect(state().conversations.find((c) => c.id === 'a')!.streaming).toBe(false);
  });

  it('a refused call ends in error, an error stops streaming and clears its approval', async () => {
    fake.answer('conv_list', [row('a', 'A')]).answer('conv_get_messages', []);
    await loadFromScope(GLOBAL);
    startAssistant();
    const request = { conversation_id: 'a', call_id: 'r1', name: 'run_command', args_preview: 'rm -rf x', risk: 'destructive' };
    fake.emit('ai:tool_request', request);
    expect(state().pendingApproval).toEqual(request);
    fake.emit('ai:tool_started', { conversation_id: 'a', call_id: 'r1', name: 'run_command' });
    expect(state().messages.filter((m) => m.kind === 'tool_call')).toHaveLength(1);
    fake.emit('ai:tool_finished', { conversation_id: 'a', call_id: 'r1', content: '用户拒绝', is_error: true });
    expect(state().messages[1]).toMatchObject({ status: 'error', result: { content: '用户拒绝', is_error: true } });
    expect(state().pendingApproval).toBeNull();
    fake.emit('ai:error', { conversation_id: 'a', message: '额度不足', kind: 'rate_limit' });
    expect(state().error).toEqual({ message: '额度不足', kind: 'rate_limit' });
    expect(state().streaming).toBe(false);
  });
});
