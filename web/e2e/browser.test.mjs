// The embedded browser in the real window: tab webviews laid over the panel, the page scripts in
// their isolated world, trusted input from the X test extension (WebDriver reaches only the app
// page), and pages that try to reach the application.
import assert from 'node:assert/strict';
import http from 'node:http';
import path from 'node:path';
import { test } from 'node:test';
import { invokeInPage, withApp, xinput } from './harness.mjs';

const WAIT = { timeout: 30_000, interval: 100 };


const PROBE = `<!doctype html><html><head><title>probe</title><meta charset="utf-8"></head>
<body style="margin:0;height:2000px">
<input id="name" style="position:absolute;left:200px;top:200px"><button id="go" onclick="report({kind:'button'})">Go</button>
<script>
function report(o) { fetch('/report', { method: 'POST', body: JSON.stringify({ tab: location.search, ...o }) }); }
report({ kind: 'load', w: innerWidth, h: innerHeight, vis: document.visibilityState });
document.addEventListener('visibilitychange', () => report({ kind: 'vis', vis: document.visibilityState }));
addEventListener('click', (e) => report({ kind: 'click', x: e.clientX, y: e.clientY, trusted: e.isTrusted }));
document.getElementById('name').addEventListener('input', (e) => report({ kind: 'input', value: e.target.value }));
addEventListener('keydown', (e) => report({ kind: 'key', key: e.key, ctrl: e.ctrlKey, shift: e.shiftKey }));
</script></body></html>`;

// Looks for any way to the application, posts to what it finds, and fakes the window's shortcuts.
const HOSTILE_PROBE = `
  const h = window.webkit && window.webkit.messageHandlers;
  const found = { webkit: !!window.webkit, vornTab: !!(h && h.vornTab), vorn: !!(h && h.vorn) };
  for (const name of ['vornTab', 'vorn']) {
    try { h[name].postMessage(JSON.stringify({ cmd: 'browser_forward_hotkey', args: { key: 'w', meta: true, ctrl: false, shift: false, alt: false } })); found[name + 'Posted'] = true; } catch (e) {}
  }
  for (const init of [{ key: 'w', ctrlKey: true, shiftKey: true }, { key: 'w', metaKey: true }, { key: 't', ctrlKey: true, shiftKey: true }])
    document.dispatchEvent(new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true }));
`;
const HOSTILE = `<!doctype html><html><body><h1>hostile</h1>
<script>function report(o) { fetch('/report', { method: 'POST', body: JSON.stringify(o) }); }
${HOSTILE_PROBE} report({ kind: 'hostile', where: 'top', ...found });</script>
<iframe srcdoc="<script>function report(o) { fetch('/report', { method: 'POST', body: JSON.stringify(o) }); }
${HOSTILE_PROBE.replaceAll('"', '&quot;')} report({ kind: 'hostile', where: 'frame', ...found });</script>"></iframe>
</body></html>`;

function startPages() {
  const reports = [];
  const server = http.createServer((req, res) => {
    if (req.method === 'POST' && req.url === '/report') {
      let body = '';
      req.on('data', (c) => (body += c));
      req.on('end', () => {
        reports.push(JSON.parse(body));
        res.end('ok');
      });
      return;
    }
    res.setHeader('Content-Type', 'text/html; charset=utf-8');
    res.end(req.url.startsWith('/hostile') ? HOSTILE : PROBE);
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => resolve({ reports, port: server.address().port, close: () => server.close() })),
  );
}

async function until(browser, what, predicate) {
  await browser.waitUntil(async () => Boolean(await predicate()), { ...WAIT, timeoutMsg: `timed out waiting for ${what}` });
}

const contentRect = (browser) =>
  browser.execute(() => {
    const r = document.querySelector('[aria-label="浏览器内容"]')?.getBoundingClientRect();
    return r ? { x: r.left, y: r.top, w: r.width, h: r.height } : null;
  });
const terminalTabs = (browser) => browser.execute(() => document.querySelectorAll('.tab-cell').length);

test('a tab webview lies over the panel, takes trusted input and keeps pages away from the app', async () => {
  const pages = await startPages();
  const count = (kind) => pages.reports.filter((r) => r.kind === kind);
  try {
    await withApp('browser-panel', async ({ browser }) => {
      await until(browser, 'the first terminal tab', async () => (await terminalTabs(browser)) >= 1);
      await (await browser.$('button[aria-label="浏览器"]')).click();
      const bar = await browser.$('input[aria-label="浏览器地址栏"]');
      await bar.waitForExist(WAIT);
      await bar.setValue(`127.0.0.1:${pages.port}/probe`);
      await browser.keys('Enter');

      // The page loads at the content area's rectangle, to the pixel.
      await until(browser, 'the probe page to load', () => count('load').length >= 1);
      let rect;
      await until(browser, 'the page to fill the content area', async () => {
        rect = await contentRect(browser);
        const last = count('load').at(-1);
        return last && Math.abs(last.w - rect.w) <= 1 && Math.abs(last.h - rect.h) <= 1;
      }).catch(async () => {
        // A load reported before the bounds landed; a resize of the page reports again.
        assert.fail(`viewport ${JSON.stringify(count('load').at(-1))} vs area ${JSON.stringify(await contentRect(browser))}`);
      });
      await xinput('click', Math.round(rect.x + 20), Math.round(rect.y + 30));
      await until(browser, 'the trusted click', () => count('click').length >= 1);
      const click = count('click')[0];
      assert.ok(click.trusted);
      assert.ok(Math.abs(click.x - 20) <= 1 && Math.abs(click.y - 30) <= 1, JSON.stringify(click));

      // The snapshot script marks the page's elements and answers from the tab it was sent to.
      const tabId = await browser.execute(() => document.querySelector('.browser-tab[aria-selected="true"]')?.getAttribute('data-tab-id'));
      assert.match(tabId, /^browser-[0-9a-f-]{36}$/);
      const snap = await invokeInPage(browser, 'browser_inject_snapshot', { tabId });
      assert.ok('ok' in snap, JSON.stringify(snap));
      const page = JSON.parse(snap.ok);
      assert.equal(page.title, 'probe');
      // A script element with text is a text leaf and is listed too.
      assert.deepEqual(page.elements.map((e) => [e.ref, e.tag, e.text.slice(0, 8)]), [['r1', 'input', ''], ['r2', 'button', 'Go'], ['r3', 'script', 'function']]);
      const live = (await invokeInPage(browser, 'browser_inject_snapshot', { tabId: 'browser-nope' })).err;
      assert.equal(live, 'tab browser-nope 不存在或已 suspend');

      // A trusted Ctrl+Shift+T inside the page opens a terminal tab; the page never sees it.
      const before = await terminalTabs(browser);
      await xinput('key', 'ctrl+shift+t');
      await until(browser, 'a new terminal tab', async () => (await terminalTabs(browser)) === before + 1);
      await xinput('key', 'ctrl+r');
      await until(browser, 'the page to see its own Ctrl+R', () => count('key').some((k) => k.key === 'r' && k.ctrl));
      assert.ok(!count('key').some((k) => k.key.toLowerCase() === 't' && k.ctrl && k.shift), 'the page saw the forwarded key');

      // A hostile page and its frame find no handler, and their fake shortcuts close nothing.
      const tabsNow = await terminalTabs(browser);
      await bar.setValue(`http://127.0.0.1:${pages.port}/hostile`);
      await browser.keys('Enter');
      await until(browser, 'both hostile reports', () => count('hostile').length >= 2);
      for (const r of count('hostile')) {
        assert.equal(r.vornTab, false, JSON.stringify(r));
        assert.equal(r.vorn, false, JSON.stringify(r));
      }
      await new Promise((r) => setTimeout(r, 1000));
      assert.equal(await terminalTabs(browser), tabsNow);

      // The app's own scheme never loads in a tab.
      const refused = await invokeInPage(browser, 'browser_open_tab', { url: 'vorn://localhost/index.html', x: 0, y: 0, w: 10, h: 10 });
      assert.match(refused.err, /^URL 解析失败: vorn: /);
    });
  } finally {
    pages.close();
  }
});

test('switching tabs and a dialog show only the active tab; minimise and restore reload it', async () => {
  const pages = await startPages();
  const of = (tab, kind) => pages.reports.filter((r) => r.tab === tab && r.kind === kind);
  const visibility = (tab) => of(tab, 'vis').at(-1)?.vis ?? of(tab, 'load').at(-1)?.vis;
  try {
    await withApp('browser-visibility', async ({ browser }) => {
      await (await browser.$('button[aria-label="浏览器"]')).click();
      const bar = await browser.$('input[aria-label="浏览器地址栏"]');
      await bar.waitForExist(WAIT);
      await bar.setValue(`http://127.0.0.1:${pages.port}/probe?a`);
      await browser.keys('Enter');
      await until(browser, 'tab a', () => of('?a', 'load').length === 1);
      await (await browser.$('button[aria-label="新建浏览器 tab"]')).click();
      await until(browser, 'a second tab', async () => (await browser.$$('.browser-tab')).length === 2);
      await bar.setValue(`http://127.0.0.1:${pages.port}/probe?b`);
      await browser.keys('Enter');
      await until(browser, 'tab b', () => of('?b', 'load').length === 1);
      await until(browser, 'a hidden behind b', () => visibility('?a') === 'hidden' && visibility('?b') === 'visible');

      // A dialog hides every tab; closing it shows the active one only.
      await (await browser.$('button[aria-label="设置"]')).click();
      await until(browser, 'b hidden by the dialog', () => visibility('?b') === 'hidden');
      await browser.keys('Escape');
      await until(browser, 'b shown again', () => visibility('?b') === 'visible');
      await new Promise((r) => setTimeout(r, 500));
      assert.equal(visibility('?a'), 'hidden', 'the dialog brought back a tab that was not active');

      // Minimise frees the webviews; restoring reloads the active tab on a new id.
      const firstId = await browser.execute(() => document.querySelector('.browser-tab[aria-selected="true"]')?.getAttribute('data-tab-id'));
      await (await browser.$('button[aria-label="收起浏览器"]')).click();
      await until(browser, 'the panel to close', async () => !(await (await browser.$('[aria-label="浏览器内容"]')).isExisting()));
      await (await browser.$('button[aria-label="浏览器"]')).click();
      await until(browser, 'b reloaded', () => of('?b', 'load').length === 2);
      const secondId = await browser.execute(() => document.querySelector('.browser-tab[aria-selected="true"]')?.getAttribute('data-tab-id'));
      assert.match(secondId, /^browser-/);
      assert.notEqual(secondId, firstId);
      assert.equal(of('?a', 'load').length, 1, 'the inactive tab stays suspended');
      const paused = await browser.execute(() =>
        [...document.querySelectorAll('.browser-tab')].map((t) => t.querySelector('[role="img"]')?.getAttribute('aria-label')),
      );
      assert.deepEqual(paused, ['已暂停', '活动中']);
    });
  } finally {
    pages.close();
  }
});
