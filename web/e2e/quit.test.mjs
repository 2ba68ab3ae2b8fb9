// Closing the real window the way a user does, with the window manager's close request, and
// checking how the program ends: the quit question when confirmation is on, a plain exit with
// status 0 when it is off.
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

// The driver starts vorn itself, so this test cannot wait for it; a small wrapper stands in for
// the binary and reports the window's pid and exit status. The harness reads the binary's path
// when it loads, hence the late import.
process.env.VORN_E2E_REAL_BINARY ??=
  process.env.VORN_E2E_BINARY ?? path.resolve(here, '..', '..', 'build', 'bin', 'vorn');
process.env.VORN_E2E_BINARY = path.join(here, 'tools', 'record-exit.sh');
const { invokeInPage, waitFor, withApp } = await import('./harness.mjs');

/** run.sh builds the close tool once; a test run by hand builds its own copy. */
function xcloseTool() {
  if (process.env.VORN_E2E_XCLOSE) return process.env.VORN_E2E_XCLOSE;
  const dir = mkdtempSync(path.join(os.tmpdir(), 'vorn-xclose-'));
  process.on('exit', () => rmSync(dir, { recursive: true, force: true }));
  const out = path.join(dir, 'xclose');
  execFileSync('cc', ['-O2', '-o', out, path.join(here, 'tools', 'xclose.c'), '-lX11']);
  process.env.VORN_E2E_XCLOSE = out;
  return out;
}

const WAIT = { timeout: 30_000, interval: 100 };
const QUIT_DIALOG = '[role="dialog"][aria-label="确认退出 vorn"]';

async function windowPid(home) {
  let text = '';
  await waitFor('the wrapper to report the window pid', async () => {
    text = await readFile(path.join(home, 'vorn-e2e.pid'), 'utf8').catch(() => '');
    return /^\d+\n$/.test(text);
  }, 30_000);
  return Number(text);
}

/** The exit status once vorn has ended, or null while it runs. */
function exitStatus(home) {
  try {
    return Number(readFileSync(path.join(home, 'vorn-e2e.status'), 'utf8'));
  } catch {
    return null;
  }
}

async function waitForExit(home) {
  // Ending includes the settings flush and the blocking analytics flush; allow a slow machine.
  await waitFor('vorn to end', async () => exitStatus(home) !== null, 60_000);
  return exitStatus(home);
}

/** Sends the close request; retried only while the window is not mapped yet (status 3). */
async function requestClose(pid) {
  const tool = xcloseTool();
  const deadline = Date.now() + 30_000;
  let last;
  do {
    last = await new Promise((resolve) => {
      execFile(tool, [String(pid)], (err, _stdout, stderr) => resolve({ code: err ? err.code : 0, stderr }));
    });
    if (last.code === 0) return;
    if (last.code !== 3) break;
    await new Promise((r) => setTimeout(r, 200));
  } while (Date.now() < deadline);
  throw new Error(`xclose ${pid} failed (${last.code}): ${last.stderr}`);
}

/** Keeps every back-end event the page receives, still handing each on to the page. */
function recordEvents(browser) {
  return browser.execute(() => {
    const receive = window.__vorn_event;
    window.__e2eEvents = [];
    window.__vorn_event = (name, payload) => {
      window.__e2eEvents.push({ name, payload });
      receive(name, payload);
    };
  });
}

function quitRequests(browser) {
  return browser.execute(() => window.__e2eEvents.filter((e) => e.name === 'app:confirm-quit-requested'));
}

async function dialogShown(browser) {
  const dialog = await browser.$(QUIT_DIALOG);
  await dialog.waitForDisplayed({ ...WAIT, timeoutMsg: 'the quit question never appeared' });
  return dialog;
}

test('a close request asks first; 取消 keeps the program, 退出 ends it with status 0', async (t) => {
  await withApp(t.name, async ({ browser, home }) => {
    const pid = await windowPid(home);
    await recordEvents(browser);

    await requestClose(pid);
    const dialog = await dialogShown(browser);
    const text = await dialog.getText();
    assert.ok(text.includes('确认退出 vorn？') && text.includes('所有终端会话和未保存的文件编辑将会丢失。'), text);
    assert.deepEqual(await quitRequests(browser), [{ name: 'app:confirm-quit-requested', payload: null }]);

    await dialog.$('button=取消').click();
    await dialog.waitForDisplayed({ ...WAIT, reverse: true });
    // Still running and still answering: the close was cancelled, not merely hidden.
    assert.ok('ok' in (await invokeInPage(browser, 'settings_get')));
    assert.equal(exitStatus(home), null);
    process.kill(pid, 0);

    // Every close request asks again.
    await requestClose(pid);
    const again = await dialogShown(browser);
    assert.equal((await quitRequests(browser)).length, 2);
    // The click ends the program, so the driver may lose the window before it can answer; what
    // counts is the exit status.
    await again
      .$('button=退出')
      .click()
      .catch(() => {});
    assert.equal(await waitForExit(home), 0);
  });
});

test('with confirmation off a close request ends the program with status 0 and no question', async (t) => {
  await withApp(t.name, async ({ browser, home }) => {
    const pid = await windowPid(home);
    const current = await invokeInPage(browser, 'settings_get');
    assert.ok('ok' in current, JSON.stringify(current));
    const settings = structuredClone(current.ok);
    settings.ui.confirm_quit = false;
    assert.deepEqual(await invokeInPage(browser, 'settings_update', { settings }), { ok: null });

    await requestClose(pid);
    // Nothing in the page is clicked: an exit at all means no question stood in the way.
    assert.equal(await waitForExit(home), 0);
  });
});
