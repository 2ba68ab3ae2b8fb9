// The agent in the real window: the page sends a chat through its command channel, the back end
// streams it from the scripted model service on 127.0.0.1, and the events come back to the page.
// A destructive shell command waits for the user's approval and runs nothing before it.
import assert from 'node:assert/strict';
import { mkdir, realpath, stat, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';
import { invokeInPage, withApp } from './harness.mjs';
import { anthropicText, anthropicToolUse, openaiText, providerConfigArgs, startModelServer, stream } from './model_server.mjs';

const WAIT = { timeout: 30_000, interval: 100 };

async function hasCommand(browser, cmd) {
  const reply = await invokeInPage(browser, cmd, {});
  return !(typeof reply.err === 'string' && reply.err === `Command ${cmd} not found`);
}

async function ok(browser, cmd, args) {
  const reply = await invokeInPage(browser, cmd, args);
  assert.ok(!('err' in reply) && !('harness' in reply), `${cmd} failed: ${JSON.stringify(reply)}`);
  return reply.ok;
}

/** Records every "ai:" event the page receives, then hands it on to the page's own receiver. */
async function recordEvents(browser) {
  await browser.execute(() => {
    const receive = window.__vorn_event;
    window.__agentEvents = [];
    window.__vorn_event = (name, payload) => {
      // The key order as the page sees it (what the driver hands back need not keep it).
      if (name.startsWith('ai:')) window.__agentEvents.push({ name, payload, keys: Object.keys(payload ?? {}) });
      receive(name, payload);
    };
  });
}

const events = (browser) => browser.execute(() => window.__agentEvents);

async function waitForEvent(browser, name, what) {
  await browser.waitUntil(async () => (await events(browser)).some((e) => e.name === name), {
    ...WAIT,
    timeoutMsg: `no ${name} (${what})`,
  });
  return (await events(browser)).filter((e) => e.name === name);
}

function chat(cwd, provider, extra = {}) {
  return {
    args: {
      conversation_id: 'e2e-conv',
      provider_id: provider,
      model: 'e2e-model',
      messages: [{ role: 'user', content: '你好' }],
      cwd,
      ...extra,
    },
  };
}

test('a chat sent by the page streams its tokens and ends with ai:done', async (t) => {
  await withApp(t.name, async ({ browser, home }) => {
    if (!(await hasCommand(browser, 'ai_chat_send'))) return t.skip('the agent is not part of this build');
    const server = await startModelServer();
    try {
      await ok(browser, 'providers_save_config', providerConfigArgs('openai', server.baseUrl));
      const cwd = await realpath(home);
      await ok(browser, 'mark_ignored', { cwd });
      await recordEvents(browser);
      server.push(stream(openaiText(['流式', '回答']), { gapMs: 20 }));
      assert.equal(await ok(browser, 'ai_chat_send', chat(cwd, 'openai')), null);
      await waitForEvent(browser, 'ai:done', 'the answer never ended');
      assert.deepEqual(await events(browser), [
        { name: 'ai:token', payload: { conversation_id: 'e2e-conv', text: '流式' }, keys: ['conversation_id', 'text'] },
        { name: 'ai:token', payload: { conversation_id: 'e2e-conv', text: '回答' }, keys: ['conversation_id', 'text'] },
        {
          name: 'ai:done',
          payload: { conversation_id: 'e2e-conv', stop_reason: 'end_turn', usage: { input_tokens: 10, output_tokens: 5 } },
          keys: ['conversation_id', 'stop_reason', 'usage'],
        },
      ]);
      assert.equal(server.requests.length, 1);
      assert.equal(server.requests[0].path, '/v1/chat/completions');
      assert.equal(server.requests[0].headers.authorization, 'Bearer sk-e2e-test');
      assert.equal(server.requests[0].json.stream, true);
      assert.deepEqual(server.requests[0].json.messages.at(-1), { role: 'user', content: '你好' });
    } finally {
      await server.close();
    }
  });
});

test('a destructive run_command asks first and runs nothing until approved', async (t) => {
  await withApp(t.name, async ({ browser, home }) => {
    if (!(await hasCommand(browser, 'ai_chat_send'))) return t.skip('the agent is not part of this build');
    if (!(await hasCommand(browser, 'safety_validate_pattern'))) return t.skip('the agent tools are not part of this build');
    const server = await startModelServer();
    try {
      await ok(browser, 'providers_save_config', providerConfigArgs('anthropic', server.baseUrl));
      const cwd = await realpath(home);
      await ok(browser, 'mark_ignored', { cwd });
      const victim = path.join(cwd, 'victim');
      await mkdir(victim);
      await writeFile(path.join(victim, 'keep.txt'), 'still here');
      const session = await ok(browser, 'session_open', { cfg: { shell: '/bin/bash', cwd, cols: 100, rows: 30 } });
      await recordEvents(browser);

      server.push(
        stream(anthropicToolUse([{ id: 'toolu_rm', name: 'run_command', args: { cmd: `rm -rf ${victim}` } }])),
        stream(anthropicText('删掉了')),
      );
      await ok(browser, 'ai_chat_send', chat(cwd, 'anthropic', { active_session_id: session }));
      const [request] = await waitForEvent(browser, 'ai:tool_request', 'the command never asked');
      assert.equal(request.payload.name, 'run_command');
      assert.equal(request.payload.risk, 'destructive');
      assert.match(request.payload.risk_reason, /^L2：/);
      assert.deepEqual(request.keys, [
        'conversation_id',
        'call_id',
        'name',
        'args_preview',
        'risk',
        'risk_reason',
      ]);
      // Nothing ran while the question is open.
      await new Promise((r) => setTimeout(r, 1000));
      assert.equal((await stat(victim)).isDirectory(), true);
      assert.ok(!(await events(browser)).some((e) => e.name === 'ai:tool_started'));

      await ok(browser, 'ai_tool_approve', { callId: 'toolu_rm' });
      await waitForEvent(browser, 'ai:done', 'the run never ended after the approval');
      await assert.rejects(stat(victim), { code: 'ENOENT' });
      const names = (await events(browser)).map((e) => e.name);
      assert.deepEqual(names.slice(0, 3), ['ai:tool_request', 'ai:tool_started', 'ai:tool_finished']);
      assert.equal(server.requests.length, 2);
    } finally {
      await server.close();
    }
  });
});
