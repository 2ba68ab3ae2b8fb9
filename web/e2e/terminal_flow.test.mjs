// Output floods in the real window: with flow control nothing is lost however much a program
// writes, and the page answers keys while it draws.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { withApp, xinput } from './harness.mjs';

const WAIT = { timeout: 30_000, interval: 100 };
// Far more than the widget's own 50 MB write buffer: without flow control the end of it was lost.
const LAST = Number(process.env.VORN_E2E_FLOOD_LINES ?? 8_000_000);

function terminalLines(browser) {
  return browser.execute(() => (window.__getTerminalText?.() ?? '').split('\n').map((l) => l.trimEnd()));
}

async function typeLine(browser, text) {
  await browser.execute(() => document.querySelector('.terminal-view.visible textarea')?.focus());
  for (const key of text) await browser.keys(key);
  await browser.keys('Enter');
}

test('a flood of output arrives whole: the last number, END-MARK and the prompt', async (t) => {
  await withApp(t.name, async ({ browser }) => {
    await browser.waitUntil(async () => (await terminalLines(browser)).join('').length > 0, {
      ...WAIT,
      timeoutMsg: 'the first tab never showed a prompt',
    });
    const started = Date.now();
    await typeLine(browser, `seq 1 ${LAST}; echo END-MARK`);
    let lines = [];
    await browser.waitUntil(
      async () => {
        lines = await terminalLines(browser);
        return lines.includes('END-MARK');
      },
      { timeout: 280_000, interval: 1000, timeoutMsg: 'END-MARK never showed' },
    );
    t.diagnostic(`seq 1 ${LAST} drawn in ${((Date.now() - started) / 1000).toFixed(1)} s`);
    const end = lines.indexOf('END-MARK');
    assert.equal(lines[end - 1], String(LAST));
    // The whole scrollback before it is one unbroken run of numbers: nothing dropped on the way.
    const run = lines.slice(0, end).filter((l) => /^\d+$/.test(l)).map(Number);
    assert.ok(run.length > 5000, `only ${run.length} numbered lines in the scrollback`);
    run.forEach((n, i) => i > 0 && assert.equal(n, run[i - 1] + 1, `line after ${run[i - 1]}`));
    // The prompt comes back after it, so the shell has seen the end of the flood too.
    await browser.waitUntil(async () => {
      const now = await terminalLines(browser);
      return now.slice(now.lastIndexOf('END-MARK') + 1).some((l) => l.length > 0);
    }, { ...WAIT, timeoutMsg: 'no prompt after END-MARK' });
  });
});

test('Ctrl+C in a flood shows ^C and the prompt, and the shell takes the next command', async (t) => {
  await withApp(t.name, async ({ browser }) => {
    await browser.waitUntil(async () => (await terminalLines(browser)).join('').length > 0, {
      ...WAIT,
      timeoutMsg: 'the first tab never showed a prompt',
    });
    await typeLine(browser, 'yes vorn-flood-line');
    await browser.waitUntil(async () => (await terminalLines(browser)).includes('vorn-flood-line'), {
      ...WAIT,
      timeoutMsg: 'the flood never started',
    });
    // Well into the flood, with the page as busy as it gets, a real Ctrl+C from the keyboard.
    await new Promise((resolve) => setTimeout(resolve, 2000));
    await xinput('key', 'ctrl+c');
    await browser.waitUntil(
      async () => {
        const lines = await terminalLines(browser);
        const interrupted = lines.findLastIndex((l) => l.includes('^C'));
        return interrupted >= 0 && lines.slice(interrupted + 1).some((l) => l.length > 0);
      },
      { ...WAIT, timeoutMsg: 'no ^C with a prompt after it' },
    );
    await typeLine(browser, 'echo after-flood-$((6*7))');
    await browser.waitUntil(async () => (await terminalLines(browser)).includes('after-flood-42'), {
      ...WAIT,
      timeoutMsg: 'the shell did not take a command after Ctrl+C',
    });
  });
});
