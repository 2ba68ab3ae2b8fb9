import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeBackend } from '../bridge/testing';
import { resetTabStore, useTabStore } from '../terminal/tabStore';
import { createConversation, loadFromScope, setPendingSetup, useConversationStore } from './conversationStore';
import { historyFor, resolveSetup, sendMessage } from './send';
import { deferred, freshChat, row, settle, stored } from './testing';

const GLOBAL = { kind: 'global' } as const;
const state = () => useConversationStore.getState();

let fake: FakeBackend;
beforeEach(async () => {
  fake = await freshChat();
  resetTabStore();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

async function withConversation(messages = [] as ReturnType<typeof stored>[]) {
  fake.answer('conv_list', [row('a', '新对话 1', { provider_id: 'openai', model_id: 'gpt-x' })]);
  fake.answer('conv_get_messages', messages);
  await loadFromScope(GLOBAL);
}

describe('sending', () => {
  it('sends the history without tool calls and without empty answers of failed runs', async () => {
    await withConversation([
      stored('user', { content: 'first' }, 1),
      stored('assistant', { content: '' }, 2),
      stored('tool_call', { call_id: 'c', name: 'ls' }, 3),
      stored('user', { content: 'second' }, 4),
      stored('assistant', { content: 'an answer' }, 5),
    ]);
    const tab = useTabStore.getState().addTab();
    useTabStore.getState().setSessionId(tab, 'sess-1');
    fake.answer('session_current_cwd', '/home/u/work');
    expect(await sendMessage('  third  ')).toBe(true);
    const args = fake.callsOf('ai_chat_send')[0].args.args;
    expect(args).toEqual({
      conversation_id: 'a',
      provider_id: 'openai',
      model: 'gpt-x',
      messages: [
        { role: 'user', content: 'first' },
        { role: 'user', content: 'second' },
        { role: 'assistant', content: 'an answer' },
        { role: 'user', content: 'third' },
      ],
      active_session_id: 'sess-1',
      cwd: '/home/u/work',
    });
    expect(state().streaming).toBe(true);
    expect(state().messages.at(-1)).toEqual({ kind: 'assistant', content: '' });
    expect(await sendMessage('while streaming')).toBe(false);
    expect(await sendMessage('   ')).toBe(false);
    expect(fake.callsOf('ai_chat_send')).toHaveLength(1);
  });

  it('a failed send shows in the error banner and the next send leaves the empty answer out', async () => {
    await withConversation();
    fake.reject('ai_chat_send', 'provider 不存在: openai');
    await sendMessage('hi');
    expect(state().error).toEqual({ message: 'provider 不存在: openai', kind: 'other' });
    expect(state().streaming).toBe(false);
    fake.answer('ai_chat_send', null);
    await sendMessage('again');
    expect(state().error).toBeNull();
    expect(fake.callsOf('ai_chat_send')[1].args.args).toMatchObject({
      active_session_id: null,
      cwd: null,
      messages: [
        { role: 'user', content: 'hi' },
        { role: 'user', content: 'again' },
      ],
    });
    expect(historyFor([{ kind: 'assistant', content: ' \n ' }])).toEqual([]);
  });

  it('a message sent before its conversation exists waits for the real id', async () => {
    await withConversation();
    const created = deferred<unknown>();
    fake.on('conv_create', () => created.promise);
    createConversation();
    const sending = sendMessage('hello');
    await settle();
    expect(fake.callsOf('ai_chat_send')).toEqual([]);
    created.resolve(row('real-9', '新对话 2'));
    await sending;
    expect(fake.callsOf('ai_chat_send')[0].args.args).toMatchObject({ conversation_id: 'real-9', provider_id: 'openai' });
    expect(state().activeId).toBe('real-9');
  });

  it('tries a failed creation once more, then shows the error', async () => {
    await withConversation();
    let attempts = 0;
    fake.on('conv_create', () => {
      attempts += 1;
      if (attempts < 3) throw 'database is locked';
      return row('late', '新对话 2');
    });
    createConversation();
    await settle();
    await sendMessage('first try');
    expect(attempts).toBe(2);
    expect(state().error).toEqual({ message: 'database is locked', kind: 'other' });
    expect(fake.callsOf('ai_chat_send')).toEqual([]);

    await sendMessage('second try');
    expect(attempts).toBe(3);
    expect(fake.callsOf('ai_chat_send')[0].args.args).toMatchObject({ conversation_id: 'late' });
  });
});

describe('the set-up answer of a parked request', () => {
  const request = { conversation_id: 'a', cwd: '/home/u/plain', default_name: 'plain' };

  async function parked() {
    await withConversation();
    await sendMessage('这个目录里有什么？');
    setPendingSetup(request);
  }

  it('"init" asks the question again in the new project, where it is stored', async () => {
    await parked();
    fake.answer('project_init', { uuid: 'p-7', root_path: '/home/u/plain', name: 'plain' });
    fake.answer('conv_list', []);
    fake.answer('conv_create', row('pc-1', '新对话 1'));
    await resolveSetup(request, 'init', '  我的项目 ');
    const project = { kind: 'project', uuid: 'p-7', root_path: '/home/u/plain' };
    expect(fake.callsOf('project_init')[0].args).toEqual({ cwd: '/home/u/plain', name: '我的项目' });
    expect(fake.callsOf('conv_create').at(-1)!.args).toEqual({ scope: project, title: '新对话 1' });
    expect(fake.callsOf('ai_chat_resume')).toEqual([]);
    expect(fake.callsOf('ai_chat_send').at(-1)!.args.args).toMatchObject({
      conversation_id: 'pc-1',
      provider_id: 'openai',
      model: 'gpt-x',
      messages: [{ role: 'user', content: '这个目录里有什么？' }],
      cwd: '/home/u/plain',
    });
    expect(fake.callsOf('conv_set_model').at(-1)!.args).toEqual({ scope: project, cid: 'pc-1', providerId: 'openai', modelId: 'gpt-x' });
    expect(state().scope).toEqual(project);
    expect(state().activeId).toBe('pc-1');
    expect(state().streaming).toBe(true);

    fake.emit('ai:token', { conversation_id: 'pc-1', text: '有两个文件' });
    expect(state().messages.at(-1)).toEqual({ kind: 'assistant', content: '有两个文件' });
  });

  it.each(['temp_global', 'ignore'] as const)('"%s" goes on in the conversation that asked', async (choice) => {
    await parked();
    fake.answer('conv_list', [row('b', 'newer'), row('a', '这个目录里有什么？')]);
    fake.reject('mark_ignored', 'read-only');
    await resolveSetup(request, choice, 'ignored');
    expect(fake.callsOf('mark_ignored')).toHaveLength(choice === 'ignore' ? 1 : 0);
    expect(fake.callsOf('ai_chat_resume').map((c) => c.args)).toEqual([{ cid: 'a', scope: GLOBAL }]);
    expect(state().activeId).toBe('a');
    expect(state().messages).toEqual([
      { kind: 'user', content: '这个目录里有什么？' },
      { kind: 'assistant', content: '' },
    ]);
    expect(state().streaming).toBe(true);
    expect(fake.callsOf('ai_chat_cancel')).toEqual([]);
  });

  it('a failed set-up leaves no conversation waiting for an answer', async () => {
    await parked();
    fake.reject('project_init', '权限不足');
    await expect(resolveSetup(request, 'init', 'x')).rejects.toBe('权限不足');
    expect(state().streaming).toBe(false);
  });
});
