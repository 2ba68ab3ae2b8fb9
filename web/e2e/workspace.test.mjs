// The file tree, the editor and the provider and safety pages in the real window: real files in
// a temporary HOME, a real shell in the tab, a local model service on 127.0.0.1.
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { invokeInPage, screenshot, waitFor, withApp } from './harness.mjs';
import { openaiText, startModelServer, stream } from './model_server.mjs';

const WAIT = { timeout: 30_000, interval: 100 };

async function hasCommand(browser, cmd) {
  const reply = await invokeInPage(browser, cmd, {});
  return !(typeof reply.err === 'string' && reply.err === `Command ${cmd} not found`);
}

/** One key per action: the driver drops a key repeated inside one action. */
async function typeKeys(browser, text) {
  for (const key of text) await browser.keys(key === '\n' ? 'Enter' : key);
}

async function typeInTerminal(browser, text) {
  await browser.execute(() => document.querySelector('.terminal-view.visible textarea')?.focus());
  await typeKeys(browser, text);
}

async function openSettingsPage(browser, page) {
  await browser.$('nav[aria-label="ActivityBar"] button[aria-label="设置"]').click();
  await browser.$('[role="dialog"][aria-label="设置"]').waitForDisplayed(WAIT);
  await browser.$(`button=${page}`).click();
}

/** The text of the first element that matches, or null; read in the page, never stale. */
function textOf(browser, selector) {
  return browser.execute((sel) => document.querySelector(sel)?.textContent ?? null, selector);
}

async function configToml(home) {
  return readFile(path.join(home, '.vorn', 'config.toml'), 'utf8').catch(() => '');
}

test('the provider page saves a key and a base address, and the connection test reaches the service', async (t) => {
  const server = await startModelServer();
  try {
    await withApp(t.name, async ({ browser, home }) => {
      if (!(await hasCommand(browser, 'providers_save_config'))) {
        t.skip('the provider commands are not part of this build');
        return;
      }
      await openSettingsPage(browser, 'AI Provider');
      const card = await browser.$('[data-provider="openai"]');
      await card.waitForDisplayed(WAIT);

      const key = 'sk-e2e-openai-1234';
      await card.$('input[aria-label="OpenAI API Key"]').setValue(key);
      await card.$('input[aria-label="OpenAI Base URL"]').setValue(server.baseUrl);
      await card.$('button=保存').click();
      const saved = await card.$('[aria-label="保存成功"]');
      await saved.waitForDisplayed(WAIT);
      assert.equal(await saved.getText(), '✓ 已保存');
      await screenshot(browser, 'provider-page');

      const masked = `sk-${'•'.repeat(key.length - 7)}1234`;
      const keyField = card.$('input[aria-label="OpenAI API Key"]');
      await browser.waitUntil(async () => (await keyField.getAttribute('placeholder')) === masked, {
        ...WAIT,
        timeoutMsg: 'the card never showed the masked key',
      });
      assert.equal(await keyField.getValue(), '');
      assert.equal(await card.$('.provider-badge').getText(), '已配置');
      await waitFor('config.toml to hold the provider', async () => {
        const text = await configToml(home);
        return text.includes(`base_url = "${server.baseUrl}"`) && text.includes(`api_key = "${key}"`);
      }, 20_000);

      server.push(stream(openaiText(['pong'])));
      await card.$('button=测试连接').click();
      await browser.waitUntil(async () => /^✓ OK \(\d+ ms\)$/.test((await textOf(browser, '[data-provider="openai"] .provider-status')) ?? ''), {
        ...WAIT,
        timeoutMsg: 'the connection test never succeeded',
      });
      assert.equal(server.requests[0].path, '/v1/chat/completions');
      assert.equal(server.requests[0].headers.authorization, `Bearer ${key}`);
    });
  } finally {
    await server.close();
  }
});

test('a pattern added on the safety page reaches config.toml and the match test', async (t) => {
  await withApp(t.name, async ({ browser, home }) => {
    if (!(await hasCommand(browser, 'safety_validate_pattern'))) {
      t.skip('the safety commands are not part of this build');
      return;
    }
    await openSettingsPage(browser, 'Safety');
    await browser.$('button=+ 添加模式').click();
    const field = browser.$('input[aria-label="新白名单模式"]');
    await field.waitForDisplayed(WAIT);
    await typeKeys(browser, 'a[b\n');
    const error = browser.$('[aria-label="模式语法错误"]');
    await error.waitForDisplayed(WAIT);
    assert.match(await error.getText(), /^error parsing glob 'a\[b': unclosed character class/);

    await field.setValue('git status *');
    await browser.keys('Enter');
    const list = browser.$('[aria-label="白名单条目列表"]');
    await list.waitForDisplayed(WAIT);
    assert.equal(await list.$('code').getText(), 'git status *');
    await waitFor('config.toml to hold the pattern', async () => (await configToml(home)).includes('"git status *"'), 20_000);

    await browser.$('input[aria-label="命中测试输入"]').setValue('git status -sb');
    await browser.waitUntil(async () => (await textOf(browser, '[aria-label="命中测试结果"]')) === '✓ 命中：git status *', {
      ...WAIT,
      timeoutMsg: 'the match test never hit',
    });
    await screenshot(browser, 'safety-page');
  });
});

test('the tree follows cd, the editor saves, asks before losing changes, keeps cut and Latin-1 files intact, and comes back after a restart', async (t) => {
  const home = await mkdtemp(path.join(os.tmpdir(), 'vorn-e2e-'));
  const proj = path.join(home, 'proj');
  await mkdir(proj);
  const big = Buffer.alloc(2 * 1024 * 1024, 'x\n');
  const latin1 = Buffer.from('caf\xe9 cr\xe8me br\xfbl\xe9e\n', 'latin1');
  await writeFile(path.join(proj, 'notes.txt'), 'hello\n');
  await writeFile(path.join(proj, 'big.log'), big);
  await writeFile(path.join(proj, 'latin1.txt'), latin1);
  await writeFile(path.join(proj, 'README.md'), '# Workspace notes\n\n<img src="http://127.0.0.1:9/x.png">\n');
  const editorTabs = (browser) =>
    browser.execute(() =>
      [...document.querySelectorAll('[aria-label="文件编辑器 tab"] [role="tab"]')].map(
        (e) => `${e.textContent}${e.getAttribute('aria-selected') === 'true' ? '*' : ''}`,
      ),
    );

  try {
    await withApp(`${t.name} (first run)`, async ({ browser }) => {
      if (!(await hasCommand(browser, 'fs_tree')) || !(await hasCommand(browser, 'session_open'))) {
        t.skip('the file and session commands are not part of this build');
        return;
      }
      await browser.$('nav[aria-label="ActivityBar"] button[aria-label="文件树"]').click();
      const header = () => textOf(browser, '.file-tree-header');
      await browser.waitUntil(async () => (await header()) === path.basename(home), {
        ...WAIT,
        timeoutMsg: 'the tree never showed the home folder',
      });
      await typeInTerminal(browser, 'cd proj\n');
      await browser.waitUntil(async () => (await header()) === 'proj', {
        ...WAIT,
        timeoutMsg: 'the tree never followed cd',
      });

      const row = (name) => browser.$(`[role="treeitem"][aria-label="${name}"] .tree-row`);
      await row('notes.txt').click();
      const content = browser.$('.cm-content');
      await content.waitForDisplayed(WAIT);
      await content.click();
      await browser.keys(['Control', 'Home']);
      await typeKeys(browser, 'AB');
      const dirtyTabs = () =>
        browser.execute(() => document.querySelectorAll('[aria-label="文件编辑器 tab"] [role="tab"].dirty').length);
      await browser.waitUntil(async () => (await dirtyTabs()) === 1, { ...WAIT, timeoutMsg: 'the tab never turned dirty' });
      await browser.waitUntil(async () => ((await textOf(browser, '[data-testid="status-editor"]')) ?? '').includes('Ln 1, Col 3'), {
        ...WAIT,
        timeoutMsg: 'the status bar never showed the cursor',
      });
      await screenshot(browser, 'editor-dirty');

      await browser.keys(['Control', 's']);
      await waitFor('notes.txt to be saved', async () => (await readFile(path.join(proj, 'notes.txt'), 'utf8')) === 'ABhello\n', 20_000);
      await browser.waitUntil(async () => (await dirtyTabs()) === 0, { ...WAIT, timeoutMsg: 'the tab stayed dirty' });

      await typeKeys(browser, 'C');
      await browser.waitUntil(async () => (await dirtyTabs()) === 1, { ...WAIT, timeoutMsg: 'the tab never turned dirty' });
      await browser.$('button[aria-label="关闭 notes.txt"]').click();
      const question = browser.$('[role="dialog"][aria-label="关闭文件确认"]');
      await question.waitForDisplayed(WAIT);
      await question.$('button=取消').click();
      await browser.waitUntil(
        () => browser.execute(() => document.querySelector('[role="dialog"][aria-label="关闭文件确认"]') === null),
        { ...WAIT, timeoutMsg: 'the question never closed' },
      );
      assert.deepEqual(await editorTabs(browser), ['notes.txt*']);

      for (const name of ['big.log', 'latin1.txt']) {
        await row(name).click();
        const notice = browser.$('[aria-label="只读提示"]');
        await notice.waitForDisplayed(WAIT);
        await browser.$('.cm-content').click();
        await typeKeys(browser, 'ZZ');
        await browser.keys(['Control', 's']);
      }
      await row('README.md').click();
      await browser.$('[data-testid="md-preview"] h1').waitForDisplayed(WAIT);
      assert.equal(await browser.execute(() => document.querySelector('[data-testid="md-preview"] img')), null);

      await waitFor('the open files to reach config.toml', async () => {
        const text = await configToml(home);
        return text.includes('README.md') && text.includes('latin1.txt') && text.includes(`active_file = "${path.join(proj, 'README.md')}"`);
      }, 20_000);
      assert.deepEqual(await editorTabs(browser), ['notes.txt', 'big.log', 'latin1.txt', 'README.md*']);
    }, { home });

    assert.ok((await readFile(path.join(proj, 'big.log'))).equals(big), 'big.log changed');
    assert.ok((await readFile(path.join(proj, 'latin1.txt'))).equals(latin1), 'latin1.txt changed');

    await withApp(`${t.name} (after the restart)`, async ({ browser }) => {
      await browser.waitUntil(async () => (await editorTabs(browser)).length === 4, {
        ...WAIT,
        timeoutMsg: 'the open files never came back',
      });
      assert.deepEqual(await editorTabs(browser), ['notes.txt', 'big.log', 'latin1.txt', 'README.md*']);
    }, { home });
  } finally {
    await rm(home, { recursive: true, force: true });
  }
});
