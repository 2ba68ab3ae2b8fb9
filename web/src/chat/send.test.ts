import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeBackend } from '../bridge/testing';
import { resetTabStore, useTabStore } from '../terminal/tabStore';
import { createConversation, flushStreamedText, loadFromScope, setPendingSetup, useConversationStore } from './conversationStore';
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

  const project = { kind: 'project', uuid: 'p-7', root_path: '/home/u/plain' } as const;

  it('"init" resumes the parked request in the new project and shows its answer in the conversation that asked', async () => {
    await parked();
    fake.answer('project_init', { uuid: 'p-7', root_path: '/home/u/plain', name: 'plain' });
    fake.answer('ai_chat_resume', null);
    // The resumed run has carried the conversation into the project before the list is asked for.
    const listed = deferred<unknown>();
    fake.on('conv_list', () => listed.promise);
    const resolving = resolveSetup(request, 'init', '  我的项目 ');
    await settle();
    expect(fake.callsOf('project_init')[0].args).toEqual({ cwd: '/home/u/plain', name: '我的项目' });
    expect(fake.callsOf('ai_chat_resume').map((c) => c.args)).toEqual([{ cid: 'a', scope: project }]);
    const cmds = fake.calls.map((c) => c.cmd);
    expect(cmds.lastIndexOf('conv_list')).toBeGreaterThan(cmds.indexOf('ai_chat_resume'));
    // An answer that starts while the project's list is on its way is not lost with the old list.
    fake.emit('ai:token', { conversation_id: 'a', text: '有两个' });
    listed.resolve([row('a', '这个目录里有什么？')]);
    await resolving;
    fake.emit('ai:token', { conversation_id: 'a', text: '文件' });
    flushStreamedText(); // the next frame

    expect(state().scope).toEqual(project);
    expect(state().activeId).toBe('a');
    expect(state().conversations.map((c) => c.id)).toEqual(['a']);
    expect(state().streaming).toBe(true);
    expect(state().messages).toEqual([
      { kind: 'user', content: '这个目录里有什么？' },
      { kind: 'assistant', content: '有两个文件' },
    ]);
    // Nothing asked again, nothing created beside it, and the resumed run was not cancelled.
    expect(fake.callsOf('ai_chat_send')).toHaveLength(1);
    expect(fake.callsOf('conv_create')).toEqual([]);
    expect(fake.callsOf('ai_chat_cancel')).toEqual([]);
  });

  it('keeps the resumed conversation at the top when the scope\'s list does not hold it yet', async () => {
    await parked();
    fake.answer('project_init', { uuid: 'p-7', root_path: '/home/u/plain', name: 'plain' });
    fake.answer('conv_list', [row('old', '新对话 4')]);
    await resolveSetup(request, 'init', 'plain');
    expect(state().conversations.map((c) => c.id)).toEqual(['a', 'old']);
    expect(state().activeId).toBe('a');
    expect(state().newConversationSerial).toBe(4);
    expect(fake.callsOf('conv_get_messages')).toHaveLength(1);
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
    expect(fake.callsOf('ai_chat_resume')).toEqual([]);
  });

  it('a refused resume shows why in the conversation that asked; a new project is shown as stored', async () => {
    await parked();
    fake.reject('ai_chat_resume', '无暂停的 chat: a');
    await expect(resolveSetup(request, 'temp_global', '')).rejects.toBe('无暂停的 chat: a');
    expect(state().activeId).toBe('a');
    expect(state().error).toEqual({ message: '无暂停的 chat: a', kind: 'other' });
    expect(state().streaming).toBe(false);

    await sendMessage('再问一次');
    setPendingSetup(request);
    fake.answer('project_init', { uuid: 'p-7', root_path: '/home/u/plain', name: 'plain' });
    fake.answer('conv_list', []);
    fake.answer('conv_create', row('pc-1', '新对话 1'));
    await expect(resolveSetup(request, 'init', 'plain')).rejects.toBe('无暂停的 chat: a');
    await settle();
    expect(state().scope).toEqual(project);
    expect(state().conversations.map((c) => c.id)).toEqual(['pc-1']);
    expect(state().streaming).toBe(false);
  });
});
