// The terminal window as a user sees it: tabs running the real shell, the settings dialog, the
// status bar and the restore question. Parts of the program that are not built yet make the tests
// that need them skip, with the reason.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';
import { invokeInPage, screenshot, waitFor, withApp } from './harness.mjs';

const WAIT = { timeout: 30_000, interval: 100 };

/** Whether the back end knows the command at all (an argument error still means it exists). */
async function hasCommand(browser, cmd) {
  const reply = await invokeInPage(browser, cmd, {});
  return !(typeof reply.err === 'string' && reply.err === `Command ${cmd} not found`);
}

/** The text the visible terminal holds (its canvas carries no DOM text). */
function activeTerminalText(browser) {
  return browser.execute(() => window.__getTerminalText?.() ?? '');
}

async function typeInTerminal(browser, text) {
  await browser.execute(() => {
    document.querySelector('.terminal-view.visible textarea')?.focus();
  });
  // One key per action: the driver drops a key repeated inside one action.
  for (const key of text) await browser.keys(key === '\n' ? 'Enter' : key);
}

test('the settings dialog changes the terminal live and config.toml follows', async (t) => {
  await withApp(t.name, async ({ browser, home }) => {
    await screenshot(browser, 'theme-dark');
    await browser.$('nav[aria-label="ActivityBar"] button[aria-label="设置"]').click();
    const dialog = await browser.$('[role="dialog"][aria-label="设置"]');
    await dialog.waitForDisplayed(WAIT);

    const slider = await browser.$('input[aria-label="字号"]');
    await browser.execute((el) => {
      // React listens for the native input event; set the value the way a drag would.
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      setter.call(el, '18');
      el.dispatchEvent(new Event('input', { bubbles: true }));
    }, slider);
    await screenshot(browser, 'settings-dialog');

    await browser.$('button=外观').click();
    await browser.$('button[aria-label="主题模式 浅色"]').click();
    await browser.waitUntil(
      () => browser.execute(() => document.documentElement.getAttribute('data-theme') === 'light'),
      { ...WAIT, timeoutMsg: 'the page never turned light' },
    );

    const file = path.join(home, '.vorn', 'config.toml');
    let text = '';
    await waitFor('config.toml to follow the dialog', async () => {
      text = await readFile(file, 'utf8').catch(() => '');
      return /font_size = 18\b/.test(text) && text.includes('theme_mode = "light"');
    }, 20_000);

    await browser.keys('Escape');
    await dialog.waitForDisplayed({ ...WAIT, reverse: true });
    await screenshot(browser, 'theme-light');
  });
});

test('a tab runs the shell, a second tab opens and closes, a busy tab asks first', async (t) => {
  await withApp(t.name, async ({ browser }) => {
    if (!(await hasCommand(browser, 'session_open'))) {
      t.skip('the session commands are not part of this build');
      return;
    }
    await browser.waitUntil(async () => (await activeTerminalText(browser)).length > 0, {
      ...WAIT,
      timeoutMsg: 'the first tab never showed a prompt',
    });
    await typeInTerminal(browser, 'echo vorn-ok\n');
    await browser.waitUntil(async () => (await activeTerminalText(browser)).split('vorn-ok').length > 2, {
      ...WAIT,
      timeoutMsg: 'the echo never came back',
    });

    const tabCount = () => browser.execute(() => document.querySelectorAll('[role="tab"]').length);
    await browser.$('button[aria-label="新建标签"]').click();
    await browser.waitUntil(async () => (await tabCount()) === 2, WAIT);
    await browser.$$('button[aria-label="关闭标签"]')[1].click();
    await browser.waitUntil(async () => (await tabCount()) === 1, WAIT);

    await typeInTerminal(browser, 'sleep 100\n');
    const session = await browser.execute(() => document.querySelector('[role="tab"]')?.getAttribute('data-session-id'));
    await browser.waitUntil(
      async () => (await invokeInPage(browser, 'session_has_running_command', { id: session })).ok === true,
      { ...WAIT, timeoutMsg: 'sleep 100 never showed as running' },
    );
    await browser.$('button[aria-label="关闭标签"]').click();
    const question = await browser.$('[role="dialog"][aria-label="关闭标签确认"]');
    await question.waitForDisplayed(WAIT);
    assert.equal(await tabCount(), 1);
    await browser.$('button=强制关闭').click();
    await browser.waitUntil(async () => (await tabCount()) === 0, WAIT);
  });
});

test('the status bar shows the figures of system:metrics', async (t) => {
  await withApp(t.name, async ({ browser }) => {
    if (!(await hasCommand(browser, 'system_metrics_start'))) {
      t.skip('the system metrics are not part of this build');
      return;
    }
    await browser.waitUntil(
      () =>
        browser.execute(() => {
          const text = document.querySelector('footer[aria-label="系统资源监控"]')?.textContent ?? '';
          return /RSS \d+(\.\d+)? MB/.test(text) && /CPU \d+%/.test(text) && /\d+ sessions/.test(text);
        }),
      { ...WAIT, timeoutMsg: 'the status bar never showed the figures' },
    );
  });
});

test('the restore dialog brings back the saved tabs', async (t) => {
  await withApp(t.name, async ({ browser }) => {
    if (!(await hasCommand(browser, 'session_snapshot_save'))) {
      t.skip('the session commands are not part of this build');
      return;
    }
    const titles = () =>
      browser.execute(() =>
        [...document.querySelectorAll('[role="tab"] .tab-title')].map((e) => e.textContent),
      );
    await browser.waitUntil(async () => (await titles()).length === 1, WAIT);
    await browser.$('button[aria-label="新建标签"]').click();
    await browser.$('button[aria-label="新建标签"]').click();
    await browser.$$('[role="tab"]')[1].click();
    // The page saves its tab list a second after each change.
    await browser.waitUntil(async () => {
      const saved = await invokeInPage(browser, 'session_snapshot_load');
      return saved.ok?.tabs?.length === 3 && saved.ok.active_tab_id === 'tab-2';
    }, { ...WAIT, timeoutMsg: 'the tab list was never saved' });
    const before = await titles();

    await browser.refresh();
    const dialog = await browser.$('[role="dialog"][aria-label="恢复上次会话"]');
    await dialog.waitForDisplayed(WAIT);
    await browser.$('button=恢复上次会话（3 个 tab）').click();
    await browser.waitUntil(async () => (await titles()).length === 3, {
      ...WAIT,
      timeoutMsg: 'the saved tabs did not come back',
    });
    assert.deepEqual(await titles(), before);
    const active = await browser.execute(() => {
      const tabs = [...document.querySelectorAll('[role="tab"]')];
      return tabs.findIndex((e) => e.getAttribute('aria-selected') === 'true');
    });
    assert.equal(active, 1);
  });
});
