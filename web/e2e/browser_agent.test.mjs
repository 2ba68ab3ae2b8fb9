// The embedded browser as the agent and the terminal use it, in the real window: the agent's
// browser tools driven by scripted model streams against pages on 127.0.0.1 that report what
// happens inside them; a page that never answers a snapshot; terminal links followed with a
// trusted Ctrl+click; the suspension scheduler on its real timer.
import assert from 'node:assert/strict';
import { chmod, mkdir, mkdtemp, readFile, realpath, rm, writeFile } from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { CHAT_INPUT, invokeInPage, sendChat, setValue, withApp, xinput } from './harness.mjs';
import { anthropicText, anthropicToolUse, providerConfigArgs, startModelServer, stream } from './model_server.mjs';

const WAIT = { timeout: 30_000, interval: 100 };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---------- trusted X input ----------


// ---------- pages on 127.0.0.1 ----------

// Sent by every page: what it saw, to the server that served it.
const REPORT = `function report(o) { fetch('/report', { method: 'POST', body: JSON.stringify({ page: location.pathname + location.search, ...o }) }); }`;

// Listens for anything the application could send into a tab: a call of the page's event
// receiver, a posted message, any event a script dispatches. Run in the page's own world and,
// through the test mode's hook, in the isolated world where the application's scripts live.
const listener = (world) => `(() => {
  ${REPORT}
  const leak = (how, detail) => report({ kind: 'leak', world: '${world}', how, detail: String(detail).slice(0, 200) });
  for (const name of ['__vorn_event', '__vorn_events', '__vorn_take', '__VORN_EVENT__', 'onVornEvent'])
    Object.defineProperty(window, name, { configurable: true, get: () => (...a) => leak(name, JSON.stringify(a)), set: () => leak(name + '=', '') });
  addEventListener('message', (e) => leak('message', typeof e.data === 'string' ? e.data : JSON.stringify(e.data)), true);
  const dispatch = EventTarget.prototype.dispatchEvent;
  EventTarget.prototype.dispatchEvent = function (e) {
    // Events of the application's own kind ("ai:token"), or made to carry data; the fill tool's
    // plain "input" and "change" are the page's business.
    if (e instanceof CustomEvent || e instanceof MessageEvent || String(e.type).includes(':')) leak('dispatch', e.type);
    return dispatch.call(this, e);
  };
  if (location.protocol === 'http:') report({ kind: 'listening', world: '${world}' });
})();`;

const FORM = `<!doctype html><html><head><meta charset="utf-8"><title>form</title></head><body>
<h1>登记</h1>
<textarea id="note" name="note" rows="4"></textarea>
<button id="send" onclick="report({ kind: 'click' })">提交</button>
<script>${REPORT}
${listener('page')}
document.getElementById('note').addEventListener('input', (e) => fetch('/value', { method: 'POST', body: e.target.value }));
</script></body></html>`;

// Answers nothing once loaded: its only thread spins, so no script of the application runs there.
const HANG = `<!doctype html><html><head><title>hang</title></head><body><p>busy</p>
<script>${REPORT} report({ kind: 'load' }); setTimeout(() => { for (;;) {} }, 300);</script></body></html>`;

const PROBE = `<!doctype html><html><head><meta charset="utf-8"><title>probe</title></head><body><p>probe</p>
<script>${REPORT} report({ kind: 'load' });</script></body></html>`;

function startPages() {
  const reports = [];
  const values = [];
  const hits = [];
  const server = http.createServer((req, res) => {
    const parts = [];
    req.on('data', (c) => parts.push(c));
    req.on('end', () => {
      const body = Buffer.concat(parts);
      if (req.method === 'POST' && req.url === '/report') {
        reports.push(JSON.parse(body.toString('utf8')));
        return res.end('ok');
      }
      if (req.method === 'POST' && req.url === '/value') {
        values.push(body);
        return res.end('ok');
      }
      hits.push(req.url);
      res.setHeader('Content-Type', 'text/html; charset=utf-8');
      res.end(req.url.startsWith('/form') ? FORM : req.url.startsWith('/hang') ? HANG : PROBE);
    });
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () =>
      resolve({
        reports,
        values,
        hits,
        port: server.address().port,
        of: (kind) => reports.filter((r) => r.kind === kind),
        close: () => {
          server.closeAllConnections();
          server.close();
        },
      }),
    ),
  );
}

// ---------- the window ----------

async function until(browser, what, predicate, timeout = WAIT.timeout) {
  await browser.waitUntil(async () => Boolean(await predicate()), { timeout, interval: 100, timeoutMsg: `timed out waiting for ${what}` });
}

async function ok(browser, cmd, args) {
  const reply = await invokeInPage(browser, cmd, args);
  assert.ok(!('err' in reply) && !('harness' in reply), `${cmd} failed: ${JSON.stringify(reply)}`);
  return reply.ok;
}

async function hasCommand(browser, cmd) {
  const reply = await invokeInPage(browser, cmd, {});
  return !(typeof reply.err === 'string' && reply.err === `Command ${cmd} not found`);
}

const browserTabs = (browser) =>
  browser.execute(() =>
    [...document.querySelectorAll('.browser-tab')].map((t) => ({
      id: t.getAttribute('data-tab-id'),
      selected: t.getAttribute('aria-selected') === 'true',
      status: t.querySelector('[role="img"]')?.getAttribute('aria-label'),
      text: t.textContent,
    })),
  );
const activeTabId = async (browser) => (await browserTabs(browser)).find((t) => t.selected)?.id;

async function openPanel(browser) {
  await (await browser.$('button[aria-label="浏览器"]')).click();
  await (await browser.$('[aria-label="浏览器内容"]')).waitForExist(WAIT);
}

/** Opens a tab from the URL bar (a new one with Ctrl+Enter) and waits for its back-end id. */
async function openFromBar(browser, url, { newTab = false } = {}) {
  const before = (await browserTabs(browser)).length;
  const bar = await browser.$('input[aria-label="浏览器地址栏"]');
  await bar.waitForExist(WAIT);
  await bar.setValue(url);
  await browser.keys(newTab ? ['Control', 'Enter'] : ['Enter']);
  await until(browser, `a live tab for ${url}`, async () => {
    const tabs = await browserTabs(browser);
    return tabs.length === (newTab || before === 0 ? before + 1 : before) && /^browser-/.test((await activeTabId(browser)) ?? '');
  });
}

async function waitForPrompt(browser) {
  await until(browser, 'the first terminal prompt', async () => (await browser.execute(() => window.__getTerminalText?.() ?? '')).trim().length > 0);
}

const terminalText = (browser) => browser.execute(() => window.__getTerminalText?.() ?? '');

async function typeInTerminal(browser, text) {
  await browser.execute(() => document.querySelector('.terminal-view.visible textarea')?.focus());
  for (const key of text) await browser.keys(key === '\n' ? 'Enter' : key);
}

// ---------- the chat ----------

const INPUT = CHAT_INPUT;

async function openSidebar(browser) {
  const input = await browser.$(INPUT);
  if (!(await input.isExisting())) await browser.$('nav[aria-label="ActivityBar"] button[aria-label="AI 助手"]').click();
  await input.waitForDisplayed(WAIT);
  await until(browser, 'the conversations', () => browser.execute(() => (window.__getConversationCount?.() ?? 0) > 0));
}



/** Keeps every "ai:" event the app page receives, then hands it to the page's own receiver. */
async function recordEvents(browser) {
  await browser.execute(() => {
    const receive = window.__vorn_event;
    window.__agentEvents = [];
    window.__vorn_event = (name, payload) => {
      if (name.startsWith('ai:')) window.__agentEvents.push({ name, payload });
      receive(name, payload);
    };
  });
}
const events = (browser) => browser.execute(() => window.__agentEvents);
const eventFor = async (browser, name, callId) => (await events(browser)).find((e) => e.name === name && e.payload.call_id === callId);

// The calls granted so far in this window; a question about any other call is a fault.
const granted = new Set();

/** Waits for the approval of `callId`, checks what it shows, and grants it. */
async function approve(browser, callId, { destructive = false, shows, before } = {}) {
  const deadline = Date.now() + WAIT.timeout;
  for (;;) {
    const asked = (await events(browser)).filter((e) => e.name === 'ai:tool_request').map((e) => e.payload.call_id);
    const stray = asked.find((id) => id !== callId && !granted.has(id));
    assert.equal(stray, undefined, `${stray} asked for approval while ${callId} was expected`);
    if (asked.includes(callId)) break;
    assert.ok(Date.now() < deadline, `timed out waiting for the approval request of ${callId}`);
    await sleep(100);
  }
  granted.add(callId);
  const dialog = await browser.$(`[role="dialog"][aria-label="${destructive ? '⚠ AI 请求执行危险操作' : 'AI 请求执行工具'}"]`);
  await dialog.waitForDisplayed(WAIT);
  if (shows) assert.match(await dialog.$('.approval-args').getText(), shows);
  const grant = await dialog.$('button=批准');
  if (before) await before();
  if (destructive) {
    assert.equal(await grant.isEnabled(), false, '批准 is open before 确认');
    await setValue(browser, await dialog.$('input[aria-label="危险操作确认输入"]'), '确认');
  }
  await grant.click();
  await until(browser, `${callId} to finish`, () => eventFor(browser, 'ai:tool_finished', callId));
}

/** The tool results the model service received, by call id: { content, is_error }. */
function toolResults(requests) {
  const out = {};
  for (const r of requests)
    for (const m of r.json?.messages ?? [])
      for (const b of Array.isArray(m.content) ? m.content : [])
        if (b.type === 'tool_result') {
          const content = typeof b.content === 'string' ? b.content : b.content.map((c) => c.text ?? '').join('');
          out[b.tool_use_id] = { content, is_error: b.is_error === true };
        }
  return out;
}

// Quotes of both kinds, backslashes (one before a quote, one before "n"), a real line break, a
// line separator, markup that would end a script or the field, and Chinese.
const FILL_VALUE = `他说 "你好"，'再见' \\" C:\\new\\ \` $\{x}\n第二行 </textarea></script>\u2028尾`;

test('the agent drives a tab: a new origin asks, snapshot, exact fill, click, eval after 确认, ftp refused; no "ai:" event reaches the tab', async (t) => {
  const pages = await startPages();
  const server = await startModelServer();
  t.after(() => {
    pages.close();
    return server.close();
  });
  // The tabs' isolated world gets a listener too; it exists only in the test mode.
  const env = { VORN_E2E_TAB_WORLD_SCRIPT: listener('vorn') };
  await withApp(t.name, async ({ browser, home }) => {
    if (!(await hasCommand(browser, 'ai_chat_send'))) return t.skip('the agent is not part of this build');
    await waitForPrompt(browser);
    await ok(browser, 'mark_ignored', { cwd: await realpath(home) });
    await ok(browser, 'providers_save_config', providerConfigArgs('anthropic', server.baseUrl));

    // A blank tab: the agent's first navigation goes to an origin no tab has open.
    await openPanel(browser);
    await (await browser.$('button[aria-label="新建浏览器 tab"]')).click();
    await until(browser, 'the blank tab', async () => /^browser-/.test((await activeTabId(browser)) ?? ''));
    const tabId = await activeTabId(browser);
    await openSidebar(browser);
    await recordEvents(browser);

    const origin = `http://127.0.0.1:${pages.port}`;
    const snapshotIn = (request) => JSON.parse(toolResults([request]).toolu_snap.content);
    const refOf = (request, tag) => snapshotIn(request).elements.find((e) => e.tag === tag).ref;
    const EVAL = "report({ kind: 'eval', title: document.title })";
    server.push(
      stream(anthropicToolUse([{ id: 'toolu_nav', name: 'browser_navigate', args: { url: `${origin}/form` } }])),
      stream(anthropicToolUse([{ id: 'toolu_again', name: 'browser_navigate', args: { url: `${origin}/form?again` } }])),
      stream(anthropicToolUse([{ id: 'toolu_snap', name: 'browser_snapshot', args: {} }])),
      // The refs come from the snapshot the service has just received.
      (request) => stream(anthropicToolUse([{ id: 'toolu_fill', name: 'browser_fill', args: { ref: refOf(request, 'textarea'), value: FILL_VALUE } }])),
      (request) => stream(anthropicToolUse([{ id: 'toolu_click', name: 'browser_click', args: { ref: refOf(request, 'button') } }])),
      stream(anthropicToolUse([{ id: 'toolu_eval', name: 'browser_eval', args: { script: EVAL } }])),
      stream(anthropicToolUse([{ id: 'toolu_ftp', name: 'browser_navigate', args: { url: 'ftp://127.0.0.1/file.txt' } }])),
      stream(anthropicText(['全部', '完成'])),
    );
    await sendChat(browser, '去填表');

    await approve(browser, 'toolu_nav', {
      shows: new RegExp(`${origin}/form`),
      before: async () => {
        await sleep(300);
        assert.deepEqual(pages.hits, [], 'the page loaded before the user allowed it');
      },
    });
    assert.equal(pages.hits[0], '/form');
    await approve(browser, 'toolu_fill');
    await approve(browser, 'toolu_click');
    await approve(browser, 'toolu_eval', {
      destructive: true,
      before: async () => {
        await sleep(300);
        assert.equal(pages.of('eval').length, 0, 'the script ran before 确认');
      },
    });
    await approve(browser, 'toolu_ftp');
    await until(browser, 'the closing answer', async () => (await events(browser)).some((e) => e.name === 'ai:done'));

    // Only the calls that need the user asked: the second navigation stays on an open origin.
    const asked = (await events(browser)).filter((e) => e.name === 'ai:tool_request').map((e) => [e.payload.call_id, e.payload.risk]);
    assert.deepEqual(asked, [
      ['toolu_nav', 'high'],
      ['toolu_fill', 'high'],
      ['toolu_click', 'high'],
      ['toolu_eval', 'destructive'],
      ['toolu_ftp', 'high'],
    ]);

    // What the model service received for each call.
    await server.waitForRequests(8);
    const results = toolResults(server.requests);
    const settled = '（已等 800ms 加载，若内容仍未就绪可再次 snapshot）';
    assert.deepEqual(results.toolu_nav, { content: `已导航 tab ${tabId} 到 ${origin}/form${settled}`, is_error: false });
    assert.deepEqual(results.toolu_again, { content: `已导航 tab ${tabId} 到 ${origin}/form?again${settled}`, is_error: false });
    const snap = JSON.parse(results.toolu_snap.content);
    assert.equal(snap.url, `${origin}/form?again`);
    assert.equal(snap.title, 'form');
    assert.deepEqual(
      snap.elements.filter((e) => e.tag !== 'script').map((e) => [e.tag, e.text, e.name]),
      [['h1', '登记', null], ['textarea', '', 'note'], ['button', '提交', null]],
    );
    const fillRef = snap.elements.find((e) => e.tag === 'textarea').ref;
    const clickRef = snap.elements.find((e) => e.tag === 'button').ref;
    assert.deepEqual(results.toolu_fill, {
      content: `已填 ref=${fillRef} value=<${[...FILL_VALUE].length}字符> (tab ${tabId})`,
      is_error: false,
    });
    assert.deepEqual(results.toolu_click, { content: `已点击 ref=${clickRef} (tab ${tabId})`, is_error: false });
    assert.deepEqual(results.toolu_eval, { content: `已 eval JS（${[...EVAL].length} 字符，tab ${tabId}）`, is_error: false });
    assert.deepEqual(results.toolu_ftp, { content: '拒绝执行：不允许的 URL scheme: ftp（仅 http/https）', is_error: true });

    // The page got exactly what the model asked for, byte for byte, and the click and the script.
    assert.equal(pages.values.length, 1);
    assert.ok(pages.values[0].equals(Buffer.from(FILL_VALUE, 'utf8')), `the field held ${JSON.stringify(pages.values[0].toString('utf8'))}`);
    assert.equal(pages.of('click').length, 1);
    assert.deepEqual(pages.of('eval').map((r) => r.title), ['form']);
    assert.ok(!pages.hits.some((h) => h.includes('file.txt')));

    // The app page saw the answer's tokens; the tab saw nothing in either of its worlds.
    const tokens = (await events(browser)).filter((e) => e.name === 'ai:token').map((e) => e.payload.text);
    assert.deepEqual(tokens, ['全部', '完成']);
    const listening = pages.of('listening').filter((r) => r.page === '/form?again').map((r) => r.world).sort();
    assert.deepEqual(listening, ['page', 'vorn'], 'both listeners ran in the tab');
    assert.deepEqual(pages.of('leak'), []);
  }, { env });
});

test('a page that never answers a snapshot costs 5 s while the terminal keeps echoing', async (t) => {
  const pages = await startPages();
  t.after(() => pages.close());
  await withApp(t.name, async ({ browser }) => {
    await waitForPrompt(browser);
    await openPanel(browser);
    await openFromBar(browser, `http://127.0.0.1:${pages.port}/hang`);
    const tabId = await activeTabId(browser);
    await until(browser, 'the page to load', () => pages.of('load').length === 1);
    await sleep(800); // its thread is spinning by now

    // The command is typed first; its Enter goes while the snapshot waits.
    await typeInTerminal(browser, 'echo waited-$((6*7))');
    // The snapshot is asked without waiting for it: WebDriver runs one command at a time.
    const started = Date.now();
    await browser.execute((tabId) => {
      window.__snapshot = null;
      window.webkit.messageHandlers.vorn
        .postMessage(JSON.stringify({ cmd: 'browser_inject_snapshot', args: { tabId } }))
        .then((reply) => (window.__snapshot = JSON.parse(reply)));
    }, tabId);
    await sleep(300);
    const entered = Date.now();
    await browser.keys('Enter');
    await until(browser, 'the echo', async () => (await terminalText(browser)).includes('waited-42'), 10_000);
    const echoed = Date.now() - entered;
    const pending = await browser.execute(() => window.__snapshot === null);
    console.log(`terminal echo ${echoed} ms after Enter, while the snapshot waited`);
    assert.ok(pending, `the snapshot answered before the terminal echoed (${Date.now() - started} ms)`);

    await until(browser, 'the snapshot time-out', () => browser.execute(() => window.__snapshot !== null), 15_000);
    const waited = Date.now() - started;
    assert.deepEqual(await browser.execute(() => window.__snapshot), { err: 'snapshot 等待结果超时（5s）' });
    assert.ok(waited >= 4_900, `answered after ${waited} ms`);
  });
});

test('a Ctrl+clicked terminal link opens in the panel when it is open and with the system when not', async (t) => {
  const pages = await startPages();
  t.after(() => pages.close());
  // The system opener is a stand-in that writes down what it was asked to open.
  const bin = await mkdtemp(path.join(os.tmpdir(), 'vorn-opener-'));
  t.after(() => rm(bin, { recursive: true, force: true }));
  const opened = path.join(bin, 'opened.txt');
  await writeFile(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  await chmod(path.join(bin, 'xdg-open'), 0o755);
  const env = { PATH: `${bin}:${process.env.PATH}` };

  await withApp(t.name, async ({ browser, home }) => {
    await waitForPrompt(browser);
    const base = `http://127.0.0.1:${pages.port}`;
    // Prints, on a cleared screen, the terminal's size, an OSC 8 link and a plain address.
    await writeFile(
      path.join(home, 'l'),
      `clear\necho "sz-$1 $(stty size)"\nprintf '\\033]8;;%s/osc8-%s\\033\\\\LINK-%s\\033]8;;\\033\\\\\\n' '${base}' "$1" "$1"\necho '${base}'/plain-$1\n`,
    );

    /** Prints the links tagged `tag` and answers where each lies, in page pixels. */
    async function printLinks(tag) {
      const marker = `sz-${tag}`;
      await typeInTerminal(browser, `sh ~/l ${tag}\n`);
      let lines = [];
      await until(browser, `the links of ${tag}`, async () => {
        lines = (await terminalText(browser)).split('\n');
        return lines.some((l) => l.startsWith(`LINK-${tag}`)) && lines.some((l) => l.startsWith(`${base}/plain-${tag}`)) && lines.some((l) => l.startsWith(`${marker} `));
      });
      const [rows, cols] = lines.find((l) => l.startsWith(`${marker} `)).split(' ').slice(1).map(Number);
      // The terminal fills its area (it once shrank to a single row).
      assert.ok(rows >= 10, `the terminal has ${rows} rows`);
      const screen = await browser.execute(() => {
        const r = document.querySelector('.terminal-view.visible .xterm-screen').getBoundingClientRect();
        return { x: r.left, y: r.top, w: r.width, h: r.height };
      });
      // The view shows the last `rows` lines of the buffer.
      const top = Math.max(0, lines.length - rows);
      const at = (prefix) => {
        const row = lines.findIndex((l) => l.startsWith(prefix)) - top;
        assert.ok(row >= 0 && row < rows, `${prefix} is in view (row ${row} of ${rows}): ${JSON.stringify(lines)}`);
        return [Math.round(screen.x + (screen.w / cols) * 3.5), Math.round(screen.y + (screen.h / rows) * (row + 0.5))];
      };
      return { osc8: at(`LINK-${tag}`), plain: at(`${base}/plain-${tag}`) };
    }

    // With the panel open, each link becomes a new tab laid over the content area.
    await openPanel(browser);
    await sleep(500); // the terminal settles into its narrower width
    const open = await printLinks('a');
    await xinput('click', ...open.osc8, 'ctrl');
    await until(browser, 'the OSC 8 link in a tab', () => pages.hits.includes('/osc8-a'));
    await xinput('click', ...open.plain, 'ctrl');
    await until(browser, 'the plain link in a tab', () => pages.hits.includes('/plain-a'));
    await until(browser, 'two tabs', async () => (await browserTabs(browser)).filter((tab) => /^browser-/.test(tab.id ?? '')).length === 2);
    assert.deepEqual((await browserTabs(browser)).map((tab) => tab.text.includes(`${base}/`)), [true, true]);

    // Without the modifier a click only selects.
    await xinput('click', ...open.plain);
    await sleep(500);
    assert.equal(pages.hits.filter((h) => h === '/plain-a').length, 1);

    // With the panel put away, the system opens them; no tab loads anything.
    await (await browser.$('button[aria-label="收起浏览器"]')).click();
    await until(browser, 'the panel to close', async () => !(await (await browser.$('[aria-label="浏览器内容"]')).isExisting()));
    await sleep(500);
    const closed = await printLinks('b');
    await xinput('click', ...closed.osc8, 'ctrl');
    await xinput('click', ...closed.plain, 'ctrl');
    let handed = [];
    await until(browser, 'the system opener', async () => {
      handed = (await readFile(opened, 'utf8').catch(() => '')).split('\n').filter(Boolean);
      return handed.length === 2;
    });
    assert.deepEqual(handed, [`${base}/osc8-b`, `${base}/plain-b`]);
    assert.ok(!pages.hits.some((h) => h.endsWith('-b')));
  }, { env });
});

test('with at most one active tab the other shows "已暂停" within 31 s and reloads when clicked', async (t) => {
  const pages = await startPages();
  t.after(() => pages.close());
  // The setting as the scheduler reads it from the start: at most one live tab.
  const home = await mkdtemp(path.join(os.tmpdir(), 'vorn-e2e-'));
  t.after(() => rm(home, { recursive: true, force: true }));
  await mkdir(path.join(home, '.vorn'), { recursive: true });
  await writeFile(path.join(home, '.vorn', 'config.toml'), '[browser]\nmax_active_tabs = 1\nsuspend_timer_minutes = 5\n');

  await withApp(t.name, async ({ browser }) => {
    const base = `http://127.0.0.1:${pages.port}`;
    await openPanel(browser);
    // The page notes the moments itself: polling through the driver would add its own delay.
    await browser.execute(() => {
      const watch = new MutationObserver(() => {
        const tabs = [...document.querySelectorAll('.browser-tab')];
        const live = tabs.filter((t) => (t.getAttribute('data-tab-id') ?? '').startsWith('browser-'));
        if (tabs.length === 2 && live.length === 2) window.__bothLiveAt ??= Date.now();
        if (window.__bothLiveAt && tabs[0].querySelector('[role="img"]')?.getAttribute('aria-label') === '已暂停') {
          window.__pausedAt ??= Date.now();
          watch.disconnect();
        }
      });
      watch.observe(document.body, { subtree: true, childList: true, attributes: true });
    });
    await openFromBar(browser, `${base}/probe?a`);
    await openFromBar(browser, `${base}/probe?b`, { newTab: true });
    await until(browser, 'both pages', () => pages.of('load').length === 2);
    const [a] = await browserTabs(browser);

    // The scheduler passes every 30 s on its own timer; the first pass after both tabs are live
    // suspends the one that is not active.
    await until(browser, 'tab a to be suspended', () => browser.execute(() => window.__pausedAt !== undefined), 65_000);
    const paused = await browser.execute(() => window.__pausedAt - window.__bothLiveAt);
    console.log(`suspended ${paused} ms after both tabs were live`);
    assert.ok(paused <= 31_000, `suspended after ${paused} ms`);
    const tabs = await browserTabs(browser);
    assert.deepEqual(tabs.map((tab) => [tab.id, tab.status]), [[null, '已暂停'], [tabs[1].id, '活动中']]);
    assert.match(tabs[1].id, /^browser-/);

    // Clicking it loads the page again, in a new webview.
    await (await browser.$$('.browser-tab'))[0].click();
    await until(browser, 'tab a to load again', () => pages.of('load').filter((r) => r.page === '/probe?a').length === 2);
    await until(browser, 'tab a live again', async () => /^browser-/.test((await browserTabs(browser))[0].id ?? ''));
    const again = (await browserTabs(browser))[0];
    assert.notEqual(again.id, a.id);
    assert.equal(again.status, '活动中');
  }, { home });
});
