// The path between the app page and the back end in the real window: what the command line hands
// to GTK, and how calls and answers travel.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { withApp } from './harness.mjs';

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
