// The AI sidebar in the real window, against the scripted model service on 127.0.0.1: streaming,
// restarts, failed runs, approvals, the whitelist, project set-up, the conversation menu and a
// hostile answer. Real shells run in the tabs and every file lives in a temporary HOME.
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readFile, realpath, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { CHAT_INPUT, invokeInPage, screenshot, sendChat, setValue, withApp } from './harness.mjs';
import {
  anthropicText,
  anthropicToolUse,
  httpError,
  openaiText,
  providerConfigArgs,
  startModelServer,
  stream,
} from './model_server.mjs';

const WAIT = { timeout: 30_000, interval: 100 };
const INPUT = CHAT_INPUT;

async function hasCommand(browser, cmd) {
  const reply = await invokeInPage(browser, cmd, {});
  return !(typeof reply.err === 'string' && reply.err === `Command ${cmd} not found`);
}

/** Skips the test while the agent's commands are not part of this build. */
async function agentBuilt(t, browser) {
  if (await hasCommand(browser, 'ai_chat_send')) return true;
  t.skip('the agent commands are not part of this build');
  return false;
}

async function ok(browser, cmd, args) {
  const reply = await invokeInPage(browser, cmd, args);
  assert.ok(!('err' in reply) && !('harness' in reply), `${cmd} failed: ${JSON.stringify(reply)}`);
  return reply.ok;
}

/** Points a provider at the local service; the sidebar follows through "providers:changed". */
async function useProvider(browser, server, id) {
  await ok(browser, 'providers_save_config', providerConfigArgs(id, server.baseUrl));
}

/** The temporary HOME answers to the global scope, so a chat there runs without the set-up question. */
async function homeIsGlobal(browser, home) {
  await ok(browser, 'mark_ignored', { cwd: await realpath(home) });
}

async function waitForPrompt(browser) {
  await browser.waitUntil(
    async () => (await browser.execute(() => window.__getTerminalText?.() ?? '')).trim().length > 0,
    { ...WAIT, timeoutMsg: 'the first tab never showed a prompt' },
  );
}

async function typeInTerminal(browser, text) {
  await browser.execute(() => document.querySelector('.terminal-view.visible textarea')?.focus());
  for (const key of text) await browser.keys(key === '\n' ? 'Enter' : key);
}

async function openSidebar(browser) {
  const input = await browser.$(INPUT);
  if (!(await input.isExisting())) {
    await browser.$('nav[aria-label="ActivityBar"] button[aria-label="AI 助手"]').click();
  }
  await input.waitForDisplayed(WAIT);
  await browser.waitUntil(() => browser.execute(() => (window.__getConversationCount?.() ?? 0) > 0), {
    ...WAIT,
    timeoutMsg: 'the conversations never loaded',
  });
}



/** The chat bubbles as text: ["user:…", "assistant:…", "tool:…"]. */
function items(browser) {
  return browser.execute(() =>
    [...document.querySelectorAll('[data-testid="chat-list"] > *')].map((el) => {
      if (el.classList.contains('tool-bubble')) return `tool:${el.textContent}`;
      if (el.classList.contains('user')) return `user:${el.textContent}`;
      if (el.classList.contains('assistant')) return `assistant:${el.querySelector('.md')?.textContent ?? ''}`;
      return `other:${el.textContent}`;
    }),
  );
}

async function waitForItems(browser, predicate, what) {
  let last = [];
  await browser.waitUntil(
    async () => {
      last = await items(browser);
      return predicate(last);
    },
    { ...WAIT, timeoutMsg: `${what}; the list held ${JSON.stringify(last)}` },
  ).catch((err) => {
    throw new Error(`${err.message}`);
  });
  return last;
}

async function streamingDone(browser) {
  await browser.$(INPUT).waitForEnabled(WAIT);
}

/** A request's conversation without the system prompt, each content as plain text. */
function turns(request) {
  const text = (content) =>
    typeof content === 'string'
      ? content
      : content.map((b) => (b.type === 'text' ? b.text : `[${b.type}]`)).join('');
  return request.json.messages.filter((m) => m.role !== 'system').map((m) => ({ role: m.role, content: text(m.content) }));
}

async function waitForRequests(server, n) {
  const deadline = Date.now() + WAIT.timeout;
  while (server.requests.length < n) {
    if (Date.now() > deadline) throw new Error(`the model service got ${server.requests.length} requests, not ${n}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

test('a chat streams with the cursor and the token line, stays safe with a hostile answer and survives a restart', async (t) => {
  const server = await startModelServer();
  const home = await mkdtemp(path.join(os.tmpdir(), 'vorn-e2e-chat-'));
  t.after(async () => {
    await server.close();
    await rm(home, { recursive: true, force: true });
  });
  let built = true;
  await withApp(`${t.name} (first run)`, async ({ browser }) => {
    if (!(built = await agentBuilt(t, browser))) return;
    await waitForPrompt(browser);
    await homeIsGlobal(browser, home);
    await useProvider(browser, server, 'openai');
    await openSidebar(browser);
    await browser.waitUntil(
      () => browser.execute(() => document.querySelector('select[aria-label="选择 provider"]')?.value === 'openai'),
      { ...WAIT, timeoutMsg: 'the provider select never followed the save' },
    );

    const pieces = ['# 标题\n\n', '第一段 **加粗**', '\n\n```sh\nls -la\n', 'echo ok\n```\n', '\n结束。'];
    server.push(stream(openaiText(pieces, { usage: { prompt_tokens: 42, completion_tokens: 17 } }), { gapMs: 400 }));
    await sendChat(browser, '你好');
    await browser.$('.bubble.assistant.streaming strong').waitForExist(WAIT);
    await screenshot(browser, 'chat-sidebar-streaming');
    await streamingDone(browser);
    await browser.$('.chat-tokens=tokens：in 42 · out 17').waitForExist(WAIT);
    assert.equal(await browser.$('.bubble.assistant.streaming').isExisting(), false, 'the cursor went with the end');
    assert.equal(await browser.$('button[aria-label="复制代码"]').isExisting(), true);
    assert.equal(server.requests[0].json.stream, true);
    assert.deepEqual(turns(server.requests[0]), [{ role: 'user', content: '你好' }]);

    const tracker = `${server.baseUrl.replace(/\/v1$/, '')}/tracker.png`;
    const hostile = [
      '看这里 <img src="x" onerror="window.__pwned = 1"> 和 <script>window.__pwned = 2</script>',
      '',
      `[点我](javascript:window.__pwned=3) 与 [相对](./index.html) 与 ![远程图](${tracker})`,
    ].join('\n');
    server.push(stream(openaiText([hostile])));
    await sendChat(browser, '来点花样');
    await streamingDone(browser);
    const pageBefore = await browser.execute(() => location.href);
    const last = await browser.$$('.bubble.assistant').then((all) => all[all.length - 1]);
    await last.$('a=点我').click();
    await last.$('a=相对').click();
    const state = await browser.execute(() => ({
      pwned: window.__pwned ?? null,
      images: document.querySelectorAll('[data-testid="chat-list"] img, [data-testid="chat-list"] script').length,
      href: location.href,
      text: document.querySelector('[data-testid="chat-list"]').textContent,
    }));
    assert.equal(state.pwned, null);
    assert.equal(state.images, 0);
    assert.equal(state.href, pageBefore, 'no link navigated the app page');
    assert.ok(state.text.includes('<img src="x" onerror="window.__pwned = 1">'), 'the raw HTML shows as text');
    assert.ok(state.text.includes('远程图'), 'the image shows as its alt text');
    assert.ok(!server.requests.some((r) => r.path.includes('tracker')), 'nothing fetched the remote image');
    assert.equal(await browser.$(INPUT).isExisting(), true, 'the page is still the app');
  }, { home });
  if (!built) return;

  await withApp(`${t.name} (after restart)`, async ({ browser }) => {
    // The saved tab list may bring the restore question first; this test is about the chat.
    const restore = await browser.$('[role="dialog"][aria-label="恢复上次会话"]');
    if (await restore.waitForDisplayed({ timeout: 5_000 }).catch(() => false)) {
      await browser.$('button=一次性跳过（下次再问）').click();
      await restore.waitForDisplayed({ ...WAIT, reverse: true });
    }
    await openSidebar(browser);
    await waitForItems(
      browser,
      (list) => list.length === 4 && list[0] === 'user:你好' && list[1].includes('结束。') && list[2] === 'user:来点花样',
      'the stored messages were not listed again',
    );
  }, { home });
});

test('a failed run shows the banner and the next request holds no empty answer; conversations are created, renamed and deleted', async (t) => {
  const server = await startModelServer();
  t.after(() => server.close());
  await withApp(t.name, async ({ browser, home }) => {
    if (!(await agentBuilt(t, browser))) return;
    await waitForPrompt(browser);
    await homeIsGlobal(browser, home);
    await useProvider(browser, server, 'openai');
    await openSidebar(browser);

    server.push(httpError(500, { error: { message: 'scripted outage', type: 'server_error' } }));
    await sendChat(browser, '第一问');
    const banner = await browser.$('.chat-error');
    await banner.waitForExist(WAIT);
    assert.match(await banner.getText(), /^错误：/);
    await streamingDone(browser);

    server.push(stream(openaiText(['好的'])));
    await sendChat(browser, '第二问');
    await waitForRequests(server, 2);
    await streamingDone(browser);
    assert.deepEqual(turns(server.requests[1]), [
      { role: 'user', content: '第一问' },
      { role: 'user', content: '第二问' },
    ]);
    assert.equal(await browser.$('.chat-error').isExisting(), false);

    // The conversation menu: a new one, a rename, a delete.
    const before = await browser.execute(() => window.__getChatCid());
    const openMenu = async () => {
      await browser.$('button[aria-label="切换对话"]').click();
      await browser.$('[role="menu"]').waitForDisplayed(WAIT);
    };
    await openMenu();
    await browser.$('[role="menuitem"][aria-label="新建对话"]').click();
    await browser.waitUntil(
      () => browser.execute((old) => window.__getConversationCount() === 2 && !window.__getChatCid().startsWith('conv-') && window.__getChatCid() !== old, before),
      { ...WAIT, timeoutMsg: 'the new conversation never got its id' },
    );
    await openMenu();
    await browser.$('button[aria-label="重命名对话 第一问"]').click();
    const editor = await browser.$('input[aria-label="对话标题编辑"]');
    await editor.waitForDisplayed(WAIT);
    await setValue(browser, editor, '改名');
    await browser.keys('Enter');
    await browser.$('[role="menuitem"][aria-label="切换到对话 改名"]').waitForExist(WAIT);
    await browser.$('button[aria-label="删除对话 改名"]').click();
    await browser.waitUntil(() => browser.execute(() => window.__getConversationCount() === 1), WAIT);
    await browser.keys('Escape');

    const rows = await ok(browser, 'conv_list', { scope: { kind: 'global' } });
    assert.equal(rows.length, 1);
    assert.equal(rows[0].title, '新对话 2');
  });
});

test('approvals: a high-risk call asks with the focus on "拒绝", Escape refuses, a destructive one unlocks only on "确认", ls runs with "L2：" shown as the safety page asks, a whitelisted one with "白名单：…"', async (t) => {
  const server = await startModelServer();
  t.after(() => server.close());
  await withApp(t.name, async ({ browser, home }) => {
    if (!(await agentBuilt(t, browser))) return;
    if (!(await hasCommand(browser, 'safety_validate_pattern'))) {
      t.skip('the agent tools are not part of this build');
      return;
    }
    await waitForPrompt(browser);
    await homeIsGlobal(browser, home);
    await useProvider(browser, server, 'anthropic');
    await openSidebar(browser);

    server.push(
      stream(anthropicToolUse([{ id: 'toolu_high', name: 'run_command', args: { cmd: 'touch e2e-high.txt' } }])),
      stream(anthropicToolUse([{ id: 'toolu_destroy', name: 'run_command', args: { cmd: 'chmod 777 e2e-high.txt' } }])),
      stream(anthropicToolUse([{ id: 'toolu_ls', name: 'run_command', args: { cmd: 'ls' } }])),
      stream(anthropicText('看完了')),
    );
    await sendChat(browser, '动手吧');
    await waitForRequests(server, 1);
    if (!(server.requests[0].json.tools ?? []).some((tool) => tool.name === 'run_command')) {
      t.skip('the agent offers no run_command tool in this build');
      return;
    }

    const high = await browser.$('[role="dialog"][aria-label="AI 请求执行工具"]');
    await high.waitForDisplayed(WAIT);
    await browser.waitUntil(
      () => browser.execute(() => document.activeElement?.textContent === '拒绝'),
      { ...WAIT, timeoutMsg: 'the focus never moved to 拒绝' },
    );
    assert.match(await high.$('.approval-args').getText(), /touch e2e-high\.txt/);
    await browser.keys('Escape');
    await high.waitForDisplayed({ ...WAIT, reverse: true });

    const destructive = await browser.$('[role="dialog"][aria-label="⚠ AI 请求执行危险操作"]');
    await destructive.waitForDisplayed(WAIT);
    const approve = await destructive.$('button=批准');
    assert.equal(await approve.isEnabled(), false);
    const confirmInput = await destructive.$('input[aria-label="危险操作确认输入"]');
    await confirmInput.click();
    await setValue(browser, confirmInput, '确认 ');
    assert.equal(await approve.isEnabled(), false, 'a trailing blank keeps 批准 locked');
    await setValue(browser, confirmInput, '确认');
    assert.equal(await approve.isEnabled(), true);
    await screenshot(browser, 'chat-approval-dialog');
    await destructive.$('button=拒绝').click();
    await destructive.waitForDisplayed({ ...WAIT, reverse: true });

    await waitForItems(browser, (list) => list.some((i) => i.startsWith('assistant:看完了')), 'the run never finished');
    const lsBubble = await browser.$('.tool-bubble[data-call-id="toolu_ls"]');
    assert.equal(await lsBubble.$('.tool-status').getText(), '完成');
    assert.equal(await lsBubble.$('[aria-label="自动批准原因"]').isExisting(), false, 'a read-only call shows no badge unless asked to');
    assert.equal(await browser.$('.tool-bubble[data-call-id="toolu_high"] .tool-status').getText(), '错误');

    // The model service received the refusals as error results.
    await waitForRequests(server, 4);
    const results = server.requests
      .flatMap((r) => r.json.messages)
      .flatMap((m) => (Array.isArray(m.content) ? m.content : []))
      .filter((b) => b.type === 'tool_result');
    const refused = results.find((b) => b.tool_use_id === 'toolu_high');
    assert.ok(refused, 'the refusal of the high-risk call reached the model service');
    assert.equal(refused.is_error, true);

    // On the safety page: show the badge of read-only calls, and whitelist a default-level command.
    await browser.$('nav[aria-label="ActivityBar"] button[aria-label="设置"]').click();
    const settingsDialog = await browser.$('[role="dialog"][aria-label="设置"]');
    await settingsDialog.waitForDisplayed(WAIT);
    await browser.$('button=Safety').click();
    await browser.$('input[aria-label="自动批准时在工具气泡上显示徽章"]').click();
    await browser.$('button=+ 添加模式').click();
    const field = await browser.$('input[aria-label="新白名单模式"]');
    await field.waitForDisplayed(WAIT);
    await setValue(browser, field, 'touch e2e-*');
    await browser.keys('Enter');
    await browser.waitUntil(
      () => browser.execute(() => document.querySelector('[aria-label="白名单条目列表"] code')?.textContent === 'touch e2e-*'),
      { ...WAIT, timeoutMsg: 'the pattern never joined the whitelist' },
    );
    await browser.keys('Escape');
    await settingsDialog.waitForDisplayed({ ...WAIT, reverse: true });
    const config = path.join(home, '.vorn', 'config.toml');
    await browser.waitUntil(
      async () => {
        const text = await readFile(config, 'utf8').catch(() => '');
        return text.includes('"touch e2e-*"') && /show_low_auto_approved = true/.test(text);
      },
      { ...WAIT, timeoutMsg: 'the safety settings never reached config.toml' },
    );
    const reason = await lsBubble.$('[aria-label="自动批准原因"]');
    await reason.waitForExist(WAIT);
    assert.match(await reason.getText(), /✓ 自动批准 · L2：/);

    server.push(
      stream(anthropicToolUse([{ id: 'toolu_white', name: 'run_command', args: { cmd: 'touch e2e-white.txt' } }])),
      stream(anthropicText('建好了')),
    );
    await sendChat(browser, '再建一个');
    const white = await browser.$('.tool-bubble[data-call-id="toolu_white"] [aria-label="自动批准原因"]');
    await white.waitForExist(WAIT);
    assert.match(await white.getText(), /白名单：touch e2e-\*/);
    await waitForItems(browser, (list) => list.some((i) => i.startsWith('assistant:建好了')), 'the whitelisted run never finished');
    await readFile(path.join(home, 'e2e-white.txt'));
  });
});

test('a chat in a plain folder asks for set-up; "init" makes a project, the badge shows it and the answer is stored there', async (t) => {
  const server = await startModelServer();
  t.after(() => server.close());
  await withApp(t.name, async ({ browser, home }) => {
    if (!(await agentBuilt(t, browser))) return;
    const plain = path.join(await realpath(home), 'plainproj');
    await mkdir(plain);
    await writeFile(path.join(plain, 'README.md'), '# plain\n');
    await waitForPrompt(browser);
    await useProvider(browser, server, 'openai');
    await typeInTerminal(browser, `cd ${plain}\n`);
    await openSidebar(browser);

    server.push(stream(openaiText(['这是', '一个新项目'])));
    await sendChat(browser, '这里是什么？');
    const asking = await browser.execute(() => window.__getChatCid());
    const dialog = await browser.$('[role="dialog"][aria-label="✨ 在这里开始一个 AI 项目？"]');
    await dialog.waitForDisplayed(WAIT);
    assert.equal(await dialog.$('label.setup-field input').getValue(), 'plainproj');
    assert.match(await dialog.getText(), new RegExp(`路径：${plain.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`));
    await screenshot(browser, 'chat-setup-dialog');
    await dialog.$('button=确定').click();
    await dialog.waitForDisplayed({ ...WAIT, reverse: true });

    const marker = JSON.parse(await readFile(path.join(plain, '.vorn', 'project.json'), 'utf8'));
    await browser.$('[aria-label="当前作用域：项目 plainproj"]').waitForExist(WAIT);
    await waitForItems(
      browser,
      (list) => list.length === 2 && list[0] === 'user:这里是什么？' && list[1] === 'assistant:这是一个新项目',
      'the answer never showed in the project conversation',
    );
    await streamingDone(browser);

    // The parked request itself was resumed: the model was asked once, and the conversation that
    // asked went on in the project under its own id.
    assert.equal(server.requests.length, 1);
    assert.deepEqual(turns(server.requests[0]), [{ role: 'user', content: '这里是什么？' }]);
    assert.equal(await browser.execute(() => window.__getChatCid()), asking);
    const scope = { kind: 'project', uuid: marker.id, root_path: plain };
    const rows = await ok(browser, 'conv_list', { scope });
    assert.deepEqual(rows.map((r) => [r.id, r.title]), [[asking, '这里是什么？']]);
    const stored = await ok(browser, 'conv_get_messages', { scope, cid: rows[0].id });
    assert.deepEqual(
      stored.map((m) => [m.kind, JSON.parse(m.payload_json).content]),
      [
        ['user', '这里是什么？'],
        ['assistant', '这是一个新项目'],
      ],
    );
  });
});
