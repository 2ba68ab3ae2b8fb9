// Prints how fast the real window's terminal view is, never failing on slowness:
//  - how long the view takes to show the whole output of `cat` of a 20 MB file, from the Enter key
//    until the file's last line is in the view and a frame has been drawn after it;
//  - the delay from a key press to its echo on screen, over 200 keys at the shell prompt.
// Run: node web/e2e/bench_terminal.mjs (it starts its own Xvfb when there is no display), with
// VORN_E2E_BINARY naming the vorn to measure (default build/bin/vorn, best a release build).
import { spawnSync } from 'node:child_process';
import { rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

if (!process.env.DISPLAY) {
  const self = fileURLToPath(import.meta.url);
  const run = spawnSync('xvfb-run', ['-a', '-s', '-screen 0 1600x1000x24', process.execPath, self], {
    stdio: 'inherit',
  });
  process.exit(run.status ?? 1);
}

const { vornBinary, withApp } = await import('./harness.mjs');

const FILE_BYTES = 20 * 1024 * 1024;
const CAT_RUNS = Number(process.env.VORN_BENCH_CAT_RUNS ?? 3);
const KEYS = 200;
// Only the page's read-only hook shows the terminal's text, and it copies the whole buffer; reading
// it every frame during the flood would slow the very thing measured, so the cat run looks less
// often and its figure is accurate to about this step.
const CAT_CHECK_MS = 100;

const WAIT_LONG = { timeout: 600_000, interval: 200 };
const WAIT = { timeout: 30_000, interval: 10 };

/** Lines of readable text with a running number, so no two screens look alike. */
function bigText() {
  const lineBody = ' the quick brown fox jumps over the lazy dog 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ';
  const lines = [];
  let size = 0;
  for (let i = 0; size < FILE_BYTES - 64; i++) {
    const line = `${String(i).padStart(8, '0')}${lineBody}\n`;
    lines.push(line);
    size += line.length;
  }
  return lines.join('');
}

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), p90: at(0.9), min: sorted[0], max: sorted[sorted.length - 1] };
}

const ms = (v) => `${v.toFixed(1)} ms`;

async function focusTerminal(browser) {
  await browser.execute(() => document.querySelector('.terminal-view.visible textarea')?.focus());
}

async function type(browser, text) {
  for (const key of text) await browser.keys(key === '\n' ? 'Enter' : key);
}

/** Installs the in-page probe that times each key press until the view's text changes. */
function installEchoProbe(browser) {
  return browser.execute(() => {
    const probe = { samples: [], walls: [], pending: null };
    window.__benchEcho = probe;
    const check = () => {
      const p = probe.pending;
      if (!p) return;
      if (window.__getTerminalText() !== p.before) {
        probe.samples.push(performance.now() - p.t0);
        probe.walls.push(Date.now());
        probe.pending = null;
        return;
      }
      requestAnimationFrame(check);
    };
    probe.onKey = () => {
      probe.pending = { t0: performance.now(), before: window.__getTerminalText() };
      requestAnimationFrame(check);
    };
    // Capture phase: the moment the page gets the key, before the terminal handles it.
    document.addEventListener('keydown', probe.onKey, true);
  });
}

async function measureKeyEcho(browser) {
  await installEchoProbe(browser);
  const wallDelays = [];
  const letters = 'abcdefghijklmnopqrstuvwxyz';
  for (let i = 0; i < KEYS; i++) {
    const sent = Date.now();
    await browser.keys(letters[i % letters.length]);
    await browser.waitUntil(() => browser.execute((n) => window.__benchEcho.samples.length > n, i), {
      ...WAIT,
      timeoutMsg: `key ${i + 1} was never echoed`,
    });
    const wall = await browser.execute((n) => window.__benchEcho.walls[n], i);
    wallDelays.push(wall - sent);
  }
  const samples = await browser.execute(() => {
    document.removeEventListener('keydown', window.__benchEcho.onKey, true);
    return window.__benchEcho.samples;
  });
  // Leave an empty prompt behind for the next measurement.
  await browser.keys(['Control', 'u']);
  return { inPage: stats(samples), fromDriver: stats(wallDelays) };
}

async function measureCat(browser, home) {
  const body = bigText();
  const times = [];
  for (let run = 0; run < CAT_RUNS; run++) {
    // A marker of its own per run, so a line left in the scrollback by the run before never counts.
    const marker = `vorn-bench-last-line-${run}`;
    const file = path.join(home, `bench-${run}.txt`);
    await writeFile(file, `${body}${marker}\n`);
    const bytes = body.length + marker.length + 1;
    await type(browser, `clear; cat ${file}`);
    await browser.execute(
      (marker, step) => {
        const state = { elapsed: null };
        window.__benchCat = state;
        const onEnter = (event) => {
          if (event.key !== 'Enter') return;
          document.removeEventListener('keydown', onEnter, true);
          const t0 = performance.now();
          const timer = setInterval(() => {
            if (!window.__getTerminalText().includes(marker)) return;
            clearInterval(timer);
            // The text is in the buffer; the frame after it is the one that shows it.
            requestAnimationFrame(() => {
              state.elapsed = performance.now() - t0;
            });
          }, step);
        };
        document.addEventListener('keydown', onEnter, true);
      },
      marker,
      CAT_CHECK_MS,
    );
    await browser.keys('Enter');
    await browser.waitUntil(() => browser.execute(() => window.__benchCat.elapsed !== null), {
      ...WAIT_LONG,
      timeoutMsg: 'the last line of the file never showed',
    });
    const elapsed = await browser.execute(() => window.__benchCat.elapsed);
    times.push(elapsed);
    console.log(`  run ${run + 1}, ${(bytes / 1048576).toFixed(1)} MB: ${ms(elapsed)} (${(bytes / 1048576 / (elapsed / 1000)).toFixed(1)} MB/s)`);
    await rm(file, { force: true });
  }
  return stats(times);
}

console.log(`terminal view benchmark: ${vornBinary}, ${os.cpus().length} cores`);
await withApp('bench-terminal', async ({ browser, home }) => {
  await browser.waitUntil(() => browser.execute(() => (window.__getTerminalText?.() ?? '').length > 0), {
    timeout: 60_000,
    interval: 100,
    timeoutMsg: 'the first tab never showed a prompt',
  });
  await focusTerminal(browser);

  // Keys first, while the buffer is small: the probe reads the whole buffer every frame.
  const keys = await measureKeyEcho(browser);
  console.log(`key press to echo on screen, ${KEYS} keys:`);
  const s = keys.inPage;
  console.log(`  from the page's key event: median ${ms(s.median)}, p90 ${ms(s.p90)}, min ${ms(s.min)}, max ${ms(s.max)}`);
  const w = keys.fromDriver;
  console.log(`  from the driver's key command: median ${ms(w.median)}, p90 ${ms(w.p90)} (adds the driver's own delay)`);

  console.log(`cat of a 20 MB file until its last line is drawn (checked every ${CAT_CHECK_MS} ms):`);
  const cat = await measureCat(browser, home);
  console.log(`  median ${ms(cat.median)}, min ${ms(cat.min)}, max ${ms(cat.max)}`);
});
