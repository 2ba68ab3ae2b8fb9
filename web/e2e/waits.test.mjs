// Waits that must hold no worker: with as many network waits pending as the machine has cores
// (the update check and provider connection tests against a local server that never answers) and
// a tab whose program does not read being fed large writes, a keystroke in another tab still
// echoes and settings_get still answers at once. The figures are printed; the bounds are loose so
// a loaded machine does not fail them.
import assert from 'node:assert/strict';
import net from 'node:net';
import os from 'node:os';
import { test } from 'node:test';
import { invokeInPage, waitFor, withApp } from './harness.mjs';

const WAIT = { timeout: 30_000, interval: 100 };
const BOUND_MS = 2_000;

/** A server on 127.0.0.1 that accepts every connection and never says a word. */
async function silentServer() {
  const sockets = new Set();
  let accepted = 0;
  const server = net.createServer((socket) => {
    accepted += 1;
    sockets.add(socket);
    socket.on('error', () => {});
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    accepted: () => accepted,
    close: () => {
      for (const s of sockets) s.destroy();
      server.close();
    },
  };
}

/** Sends a command from the page without waiting for its answer. */
function fireInPage(browser, cmd, args, times = 1) {
  return browser.execute(
    (cmd, args, times) => {
      for (let i = 0; i < times; i += 1) window.webkit.messageHandlers.vorn.postMessage({ cmd, args }).catch(() => {});
    },
    cmd,
    args,
    times,
  );
}

test('network waits and a stuck tab hold up neither keystrokes nor settings_get', async (t) => {
  const silent = await silentServer();
  const proxy = `http://127.0.0.1:${silent.port}`;
  try {
    await withApp(
      t.name,
      async ({ browser }) => {
        const cores = os.cpus().length;
        const pending = Math.max(cores, 2);

        await browser.waitUntil(
          () => browser.execute(() => (window.__getTerminalText?.() ?? '').length > 0),
          { ...WAIT, timeoutMsg: 'the first tab never showed a prompt' },
        );

        // A provider whose service never answers.
        const saved = await invokeInPage(browser, 'providers_save_config', {
          payload: { id: 'openai', enabled: true, api_key: 'sk-e2e', base_url: `${proxy}/v1` },
        });
        assert.deepEqual(saved, { ok: null });

        // A tab whose program does not read.
        const opened = await invokeInPage(browser, 'session_open', {
          cfg: { shell: '/bin/bash', cwd: null, cols: 80, rows: 24 },
        });
        assert.equal(typeof opened.ok, 'string', JSON.stringify(opened));
        const stuck = opened.ok;
        const park = Buffer.from('stty -echo -icanon; exec sleep 600\n').toString('base64');
        assert.deepEqual(await invokeInPage(browser, 'session_write', { id: stuck, bytesBase64: park }), { ok: null });
        await new Promise((r) => setTimeout(r, 1000));

        await fireInPage(browser, 'update_check', {}, pending);
        await fireInPage(browser, 'providers_test_connection', { id: 'openai' }, pending);
        const block = Buffer.alloc(256 * 1024, 'x').toString('base64');
        await fireInPage(browser, 'session_write', { id: stuck, bytesBase64: block }, 12);
        await waitFor('the network waits to reach the silent server', async () => silent.accepted() >= 2 * pending, 30_000);

        // settings_get, timed inside the page.
        const settingsMs = await browser.executeAsync((done) => {
          const started = performance.now();
          window.webkit.messageHandlers.vorn
            .postMessage({ cmd: 'settings_get', args: {} })
            .then(() => done(performance.now() - started), (err) => done(`failed: ${err}`));
        });
        assert.equal(typeof settingsMs, 'number', String(settingsMs));

        // A keystroke in the visible tab, from the key event until its echo is on screen.
        const marker = 'q';
        const before = await browser.execute(() => (window.__getTerminalText?.() ?? '').split('q').length);
        await browser.execute((before) => {
          window.__echoAt = undefined;
          window.__keyAt = performance.now();
          const poll = () => {
            if ((window.__getTerminalText?.() ?? '').split('q').length > before) window.__echoAt = performance.now();
            else requestAnimationFrame(poll);
          };
          requestAnimationFrame(poll);
        }, before);
        await browser.execute(() => document.querySelector('.terminal-view.visible textarea')?.focus());
        await browser.keys(marker);
        await browser.waitUntil(() => browser.execute(() => window.__echoAt !== undefined), {
          ...WAIT,
          timeoutMsg: 'the keystroke never echoed',
        });
        const echoMs = await browser.execute(() => window.__echoAt - window.__keyAt);

        console.log(
          `with ${pending} update checks, ${pending} connection tests and a stuck tab pending ` +
            `(${cores} cores): keystroke echo ${echoMs.toFixed(1)} ms, settings_get ${settingsMs.toFixed(1)} ms`,
        );
        assert.ok(echoMs < BOUND_MS, `keystroke echo took ${echoMs} ms`);
        assert.ok(settingsMs < BOUND_MS, `settings_get took ${settingsMs} ms`);

        // The connection tests still end on their own limit, with their own text.
        const tested = await invokeInPage(browser, 'providers_test_connection', { id: 'openai' });
        assert.equal(tested.ok?.ok, false);
        assert.equal(tested.ok?.message, '超时（10s）');
        assert.deepEqual(await invokeInPage(browser, 'session_close', { id: stuck }), { ok: null });
      },
      { env: { HTTPS_PROXY: proxy, https_proxy: proxy, NO_PROXY: '', no_proxy: '' } },
    );
  } finally {
    silent.close();
  }
});
