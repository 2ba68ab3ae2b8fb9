// The path between the app page and the back end in the real window: what the command line hands
// to GTK, and how calls and answers travel.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { invokeInPage, withApp } from './harness.mjs';

// `vorn --help` and any other argument starting with "--" opens the window: GTK and GLib must not
// answer them with their own help text or refuse them as unknown options.
test('arguments starting with -- open the window', async (t) => {
  for (const first of ['--help', '--Version']) {
    await t.test(first, async (st) => {
      await withApp(st.name, async ({ browser }) => {
        assert.equal(await browser.getTitle(), 'vorn');
      }, { args: [first, '--automation'] });
    });
  }
});

/** Posts `message` (a JSON text, or an object) as it is and returns the reply as the page gets it. */
function postRaw(browser, message) {
  return browser.executeAsync((message, done) => {
    window.webkit.messageHandlers.vorn
      .postMessage(message)
      .then((reply) => done({ type: typeof reply, reply }), (err) => done({ thrown: String(err) }));
  }, message);
}

const parsed = (r) => (r.type === 'string' ? JSON.parse(r.reply) : { unexpected: r });

test('answers keep their declared member order; calls are read strictly', async (t) => {
  await withApp(t.name, async ({ browser }) => {
    // The settings come back with sections and keys in their declared order. (The answer's text
    // is parsed here: WebDriver's own way of returning objects does not keep their order.)
    const settings = parsed(await postRaw(browser, JSON.stringify({ cmd: 'settings_get', args: {} })));
    assert.ok('ok' in settings, JSON.stringify(settings));
    assert.deepEqual(Object.keys(settings.ok), [
      'terminal', 'shell', 'providers', 'safety', 'browser', 'ui', 'notifications', 'privacy', 'editor',
    ]);
    assert.deepEqual(Object.keys(settings.ok.terminal), ['font_family', 'font_size', 'line_height', 'cursor_style', 'theme']);
    assert.deepEqual(Object.keys(settings.ok.ui), [
      'activity_bar_position', 'theme_mode', 'ai_sidebar_position', 'file_tree_position', 'file_tree_width',
      'ai_sidebar_width', 'confirm_quit',
    ]);

    // A key given twice is an error of the argument that holds it, never "the last one wins".
    const twice = await postRaw(browser, '{"cmd":"shell_open","args":{"url":"/tmp/a","url":"/tmp/b"}}');
    assert.deepEqual(parsed(twice), { err: 'invalid args `url` for command `shell_open`: duplicate field `url`' });
    const inner = structuredClone(settings.ok);
    const text = JSON.stringify({ cmd: 'settings_update', args: { settings: inner } }).replace(
      '"theme_mode":"dark"',
      '"theme_mode":"dark","theme_mode":"light"',
    );
    assert.deepEqual(parsed(await postRaw(browser, text)), {
      err: 'invalid args `settings` for command `settings_update`: duplicate field `theme_mode`',
    });
    assert.equal((await invokeInPage(browser, 'settings_get')).ok.ui.theme_mode, 'dark');

    // A lone surrogate is read as U+FFFD, so the call is judged on what it asks.
    assert.deepEqual(await invokeInPage(browser, 'shell_open', { url: '\ud800' }), {
      err: '不支持的 URL scheme: \ufffd',
    });
    const font = structuredClone(settings.ok);
    font.terminal.font_family = 'Mono\udc00 Nerd';
    assert.deepEqual(await invokeInPage(browser, 'settings_update', { settings: font }), { ok: null });
    assert.equal((await invokeInPage(browser, 'settings_get')).ok.terminal.font_family, 'Mono\ufffd Nerd');
  });
});

test('a message nested far too deep is refused and the window lives on', async (t) => {
  await withApp(t.name, async ({ browser }) => {
    const deep = '['.repeat(200000) + ']'.repeat(200000);
    const reply = await postRaw(browser, `{"cmd":"settings_get","args":{"v":${deep}}}`);
    assert.deepEqual(parsed(reply), { err: 'malformed message: recursion limit exceeded' });
    const asObject = await browser.executeAsync((done) => {
      let nested = [];
      for (let i = 0; i < 2000; i++) nested = [nested];
      window.webkit.messageHandlers.vorn
        .postMessage({ cmd: 'settings_get', args: { v: nested } })
        .then(done, (err) => done({ thrown: String(err) }));
    });
    assert.deepEqual(asObject, { err: 'malformed message: recursion limit exceeded' });
    assert.ok('ok' in (await invokeInPage(browser, 'settings_get')));
  });
});
