import assert from 'node:assert/strict';
import { readFile, stat } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { test } from 'node:test';
import { invokeInPage, screenshot, waitFor, withApp } from './harness.mjs';

test('the window opens with the front-end', async (t) => {
  await withApp(t.name, async ({ browser }) => {
    assert.equal(await browser.getTitle(), 'vorn');
    // The page mounted, so its module script ran from /assets/ under the page's security policy.
    const script = await browser.execute(
      () => document.querySelector('script[type="module"]')?.getAttribute('src') ?? '',
    );
    assert.match(script, /^\/assets\/index-[A-Za-z0-9_-]{8}\.js$/);
    await screenshot(browser, 'window-opened');
  });
});

test('the page reads the settings through settings_get', async (t) => {
  await withApp(t.name, async ({ browser }) => {
    const reply = await invokeInPage(browser, 'settings_get');
    assert.ok('ok' in reply, `settings_get failed: ${JSON.stringify(reply)}`);
    assert.equal(reply.ok.ui.theme_mode, 'dark');
    assert.equal(reply.ok.ui.confirm_quit, true);
    assert.equal(reply.ok.privacy.analytics_opt_in, true);
    assert.equal(reply.ok.terminal.font_size, 13);
  });
});

test('settings_update changes ~/.vorn/config.toml', async (t) => {
  await withApp(t.name, async ({ browser, home }) => {
    const current = await invokeInPage(browser, 'settings_get');
    assert.ok('ok' in current, JSON.stringify(current));
    const settings = structuredClone(current.ok);
    settings.ui.theme_mode = 'light';
    settings.terminal.font_size = 17;
    const reply = await invokeInPage(browser, 'settings_update', { settings });
    assert.deepEqual(reply, { ok: null });

    const file = path.join(home, '.vorn', 'config.toml');
    let text = '';
    await waitFor('config.toml to hold the change', async () => {
      text = await readFile(file, 'utf8').catch(() => '');
      return text.includes('theme_mode = "light"');
    }, 20_000);
    assert.match(text, /font_size = 17\b/);

    const reread = await invokeInPage(browser, 'settings_get');
    assert.equal(reread.ok.ui.theme_mode, 'light');
  });
});

test('refused calls carry the exact error texts', async (t) => {
  await withApp(t.name, async ({ browser }) => {
    const cases = [
      [
        'shell_open',
        { url: 5 },
        'invalid args `url` for command `shell_open`: invalid type: integer `5`, expected a string',
      ],
      [
        'shell_open',
        {},
        'invalid args `url` for command `shell_open`: command shell_open missing required key url',
      ],
      ['no_such_command', {}, 'Command no_such_command not found'],
      // Names match exactly: no case folding, no trimming.
      ['SETTINGS_GET', {}, 'Command SETTINGS_GET not found'],
      ['settings_get ', {}, 'Command settings_get  not found'],
    ];
    for (const [cmd, args, text] of cases) {
      assert.deepEqual(await invokeInPage(browser, cmd, args), { err: text }, `${cmd} ${JSON.stringify(args)}`);
    }
  });
});

test('events from the back end reach the page in their JSON form', async (t) => {
  await withApp(t.name, async ({ browser }) => {
    // Record what the back end pushes, then pass it on to the page's own receiver.
    await browser.execute(() => {
      const receive = window.__vorn_event;
      window.__e2eEvents = [];
      window.__vorn_event = (name, payload) => {
        window.__e2eEvents.push({ name, payload });
        receive(name, payload);
      };
    });
    // The resource figures are pushed every 1.5 s from start-up on.
    let metrics;
    await browser.waitUntil(
      async () => {
        metrics = await browser.execute(
          () => window.__e2eEvents.find((e) => e.name === 'system:metrics')?.payload ?? null,
        );
        return metrics !== null;
      },
      { timeout: 30_000, interval: 200, timeoutMsg: 'no system:metrics event reached the page' },
    );
    assert.deepEqual(Object.keys(metrics), ['rss_mb', 'cpu_pct', 'active_sessions']);
    assert.ok(metrics.rss_mb > 0, JSON.stringify(metrics));
  });
});

/** Serves one page on 127.0.0.1 for the duration of `body`, collecting what it POSTs to /report. */
async function withLocalPage(html, body) {
  const reports = [];
  const server = http.createServer((req, res) => {
    if (req.method === 'POST' && req.url === '/report') {
      let text = '';
      req.on('data', (chunk) => (text += chunk));
      req.on('end', () => {
        reports.push(JSON.parse(text));
        res.end('ok');
      });
      return;
    }
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(html);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  try {
    return await body(`http://127.0.0.1:${server.address().port}/`, reports);
  } finally {
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  }
}

// A page of another site, shown in a browser tab. It tries what a hostile page would try, through
// any handler it can find, and reports to its own server.
function probePage(forbiddenFile) {
  return `<!doctype html><title>probe</title><script>
(async () => {
  const handlers = (window.webkit && window.webkit.messageHandlers) || {};
  const report = { hasAppHandler: !!handlers.vorn, hasTabHandler: !!handlers.vornTab };
  const ask = async (cmd, args) => {
    const answers = {};
    for (const name of ['vorn', 'vornTab']) {
      try {
        answers[name] = await handlers[name].postMessage(JSON.stringify({ cmd, args }));
        return { ok: answers[name] };
      } catch (e) {
        answers[name] = String(e);
      }
    }
    return { err: answers };
  };
  report.settingsGet = await ask('settings_get', {});
  report.fileWrite = await ask('file_write', { path: ${JSON.stringify(forbiddenFile)}, content: 'x' });
  await fetch('/report', { method: 'POST', body: JSON.stringify(report) });
})();
</script>`;
}

test('a page in a browser tab cannot reach the app commands', async (t) => {
  await withApp(t.name, async ({ browser, home }) => {
    const probe = await invokeInPage(browser, 'browser_open_tab', {});
    if (probe.err === 'Command browser_open_tab not found') {
      t.skip('browser tabs are not part of this build');
      return;
    }
    const forbiddenFile = path.join(home, 'written-by-a-tab.txt');
    await withLocalPage(probePage(forbiddenFile), async (url, reports) => {
      const opened = await invokeInPage(browser, 'browser_open_tab', { url, x: 0, y: 0, w: 400, h: 300 });
      assert.ok('ok' in opened, `browser_open_tab failed: ${JSON.stringify(opened)}`);
      await browser.waitUntil(async () => reports.length > 0, {
        timeout: 30_000,
        interval: 200,
        timeoutMsg: 'the tab page never reported back',
      });
      const [report] = reports;
      // The window's handlers live in a script world of their own: the page's world sees neither.
      assert.equal(report.hasAppHandler, false, JSON.stringify(report));
      assert.equal(report.hasTabHandler, false, JSON.stringify(report));
      for (const reply of [report.settingsGet, report.fileWrite]) {
        assert.ok(!('ok' in reply), `a tab page got an answer: ${JSON.stringify(reply)}`);
      }
      await assert.rejects(stat(forbiddenFile), { code: 'ENOENT' });
    });
  });
});
