// Where the keys go, with real X key and pointer events (XTEST) and no script ever focusing
// anything inside the page: typing right after start, in a new tab, after a switch, after a
// dialog closed, after a click on a tab — every keystroke lands in the active terminal.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { withApp } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const WAIT = { timeout: 30_000, interval: 100 };

let tool = process.env.VORN_E2E_XKEYS;
function xkeys(...actions) {
  if (!tool) {
    tool = path.join(mkdtempSync(path.join(os.tmpdir(), 'vorn-xkeys-')), 'xkeys');
    execFileSync('cc', ['-O2', '-o', tool, path.join(here, 'tools', 'xkeys.c'), '-lX11', '-lXtst']);
  }
  execFileSync(tool, actions);
}

const terminalText = (browser) => browser.execute(() => window.__getTerminalText?.() ?? '');
const tabCount = (browser) => browser.execute(() => document.querySelectorAll('[role="tab"]').length);
const activeTab = (browser) =>
  browser.execute(() =>
    [...document.querySelectorAll('[role="tab"]')].findIndex((e) => e.getAttribute('aria-selected') === 'true'),
  );

/** Types a command and waits for its output line (the word appears once typed, once printed). */
async function typeAndSee(browser, word, what) {
  xkeys(`type:echo ${word}`, 'key:Return');
  await browser.waitUntil(async () => (await terminalText(browser)).split(word).length > 2, {
    ...WAIT,
    timeoutMsg: `${what}: the typed command never reached the shell`,
  });
}

async function waitForPrompt(browser, what) {
  await browser.waitUntil(async () => (await terminalText(browser)).trim().length > 0, {
    ...WAIT,
    timeoutMsg: `${what}: no prompt`,
  });
}

test('the keys reach the active terminal at start, in a new tab, after a switch, a dialog and a click', async (t) => {
  await withApp(t.name, async ({ browser }) => {
    await waitForPrompt(browser, 'first start');
    await typeAndSee(browser, 'first-start-ok', 'first start');
    // Tab belongs to the shell (completion), never to a button that closes the tab.
    xkeys('type:ls', 'key:Tab', 'key:Return');
    await typeAndSee(browser, 'after-tab-ok', 'after Tab');
    assert.equal(await tabCount(browser), 1);

    xkeys('key:ctrl+shift+t');
    await browser.waitUntil(async () => (await tabCount(browser)) === 2 && (await activeTab(browser)) === 1, WAIT);
    await waitForPrompt(browser, 'new tab');
    await typeAndSee(browser, 'new-tab-ok', 'new tab');

    xkeys('key:ctrl+shift+bracketleft');
    await browser.waitUntil(async () => (await activeTab(browser)) === 0, WAIT);
    await typeAndSee(browser, 'switched-ok', 'after a switch');

    xkeys('key:ctrl+shift+comma');
    const dialog = await browser.$('[role="dialog"][aria-label="设置"]');
    await dialog.waitForDisplayed(WAIT);
    xkeys('key:Escape');
    await dialog.waitForDisplayed({ ...WAIT, reverse: true });
    await typeAndSee(browser, 'after-dialog-ok', 'after the settings dialog');

    const second = await browser.execute(() => {
      const r = document.querySelectorAll('[role="tab"] .tab-title')[1].getBoundingClientRect();
      return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];
    });
    xkeys(`click:${second[0]},${second[1]}`);
    await browser.waitUntil(async () => (await activeTab(browser)) === 1, WAIT);
    await typeAndSee(browser, 'clicked-tab-ok', 'after a click on a tab');
    assert.ok(!(await terminalText(browser)).includes('switched-ok'), 'typed into the tab on screen');
  });
});
