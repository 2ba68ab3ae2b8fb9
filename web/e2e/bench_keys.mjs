// Prints how long a typed key takes to show on screen, measured from the X server: a key press
// injected through XTEST and the screen read back until the prompt's row changes (tools/keylat.c),
// the same way for vorn and for the terminals from Debian on the same display (xterm,
// xfce4-terminal, st; each that is installed, scripts/bench.sh installs them). Beside vorn's
// figure it prints where the time went, from timestamps the page takes for each key while the
// benchmark's trace is on (it is off in normal runs).
// Run: node web/e2e/bench_keys.mjs (it starts its own Xvfb when there is no display), with
// VORN_E2E_BINARY naming the vorn to measure; VORN_BENCH_KEYS sets the number of keys (60),
// VORN_BENCH_PEERS which peers to measure beside it (all that are installed).
import { execFile, execFileSync, spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { runUnderXvfbWithoutDisplay } from './display.mjs';

runUnderXvfbWithoutDisplay(import.meta.url);

const { vornBinary, withApp } = await import('./harness.mjs');

const here = path.dirname(fileURLToPath(import.meta.url));
const KEYS = Number(process.env.VORN_BENCH_KEYS ?? 60);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const toolDir = mkdtempSync(path.join(os.tmpdir(), 'vorn-keylat-'));
const keylat = path.join(toolDir, 'keylat');
execFileSync('cc', ['-O2', '-o', keylat, path.join(here, 'tools', 'keylat.c'), '-lX11', '-lXtst']);
process.on('exit', () => rmSync(toolDir, { recursive: true, force: true }));

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  if (!sorted.length) return null;
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), p90: at(0.9), max: sorted[sorted.length - 1], n: sorted.length };
}

/**
 * Runs the key tool against the one window on the display; resolves with its per-key lines.
 * `band` (x, y, width, height in the window) names the prompt's row; without it the tool finds it.
 */
function runKeylat(band = null) {
  const args = [String(KEYS), ...(band ? band.map((v) => String(Math.round(v))) : [])];
  return new Promise((resolve, reject) => {
    execFile(keylat, args, { timeout: 600_000 }, (err, stdout, stderr) => {
      if (err) return reject(new Error(`keylat: ${stderr.trim() || err.message}`));
      const keys = [];
      let missed = 0;
      for (const line of stdout.split('\n')) {
        const f = line.split(' ');
        if (f[0] === 'key') keys.push({ ms: Number(f[2]), pressedAt: Number(f[3]) });
        else if (f[0] === 'missed') missed++;
      }
      resolve({ keys, missed });
    });
  });
}

const rows = [];
const row = (name, result, note = '') => {
  const s = result && stats(result.keys.map((k) => k.ms));
  rows.push({ name, s, missed: result?.missed ?? 0, note });
};

// The same shell and prompt everywhere: bash without start-up files.
const PEERS = [
  { name: 'xterm', bin: 'xterm', args: ['-geometry', '120x40', '-e', 'bash', '--norc', '--noprofile'] },
  {
    name: 'xfce4-terminal',
    bin: 'xfce4-terminal',
    args: ['--disable-server', '--hide-menubar', '--hide-toolbar', '--geometry=120x40', '-x', 'bash', '--norc', '--noprofile'],
  },
  { name: 'st', bin: 'stterm', args: ['-g', '120x40', '-e', 'bash', '--norc', '--noprofile'] },
];

function installed(bin) {
  return spawnSync('sh', ['-c', `command -v ${bin}`]).status === 0;
}

async function measurePeer(peer) {
  if (!installed(peer.bin)) return row(peer.name, null, 'not installed');
  const home = mkdtempSync(path.join(os.tmpdir(), 'vorn-keylat-home-'));
  const child = spawn(peer.bin, peer.args, {
    stdio: 'ignore',
    detached: true,
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'), PS1: '$ ' },
  });
  try {
    await sleep(3000);
    row(peer.name, await runKeylat());
  } catch (err) {
    row(peer.name, null, err.message);
  } finally {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      // Already gone.
    }
    rmSync(home, { recursive: true, force: true });
  }
}

/**
 * Splits each key's time at the page's timestamps. Every span is a median over the keys that have
 * it; the spans before and after the page are measured against the press time the tool reports.
 */
function hops(keys, trace) {
  const spans = {
    'X server to the page\'s key event': [],
    'key handler to the write sent': [],
    'write sent to its answer': [],
    'write sent to the echo\'s output event': [],
    'output event to the widget\'s parse': [],
    'parse to the next animation frame': [],
    'animation frame to pixels on screen': [],
  };
  for (const k of keys) {
    // The trace entry of this key: the first key event after the press.
    const t = trace.find((e) => e.key >= k.pressedAt - 1 && e.key < k.pressedAt + k.ms);
    if (!t) continue;
    const put = (name, from, to) => {
      if (from != null && to != null) spans[name].push(to - from);
    };
    put('X server to the page\'s key event', k.pressedAt, t.key);
    put('key handler to the write sent', t.key, t.sent);
    put('write sent to its answer', t.sent, t.answered);
    put('write sent to the echo\'s output event', t.sent, t.data);
    put('output event to the widget\'s parse', t.data, t.parsed);
    put('parse to the next animation frame', t.parsed, t.frame);
    put('animation frame to pixels on screen', t.frame, k.pressedAt + k.ms);
  }
  return Object.entries(spans).map(([name, v]) => ({ name, s: stats(v) }));
}

async function measureVorn() {
  let breakdown = null;
  await withApp(
    'bench-keys',
    async ({ browser }) => {
      await browser.waitUntil(() => browser.execute(() => (window.__getTerminalText?.() ?? '').length > 0), {
        timeout: 60_000,
        interval: 100,
        timeoutMsg: 'the first tab never showed a prompt',
      });
      // The page fills the window (no window manager, no decorations). The terminal's hidden input
      // sits on the cursor's cell; its row, across the view, is where the keys echo. The cursor
      // blinks at rest, so the tool could not find the row by itself.
      const band = await browser.execute(() => {
        const input = document.querySelector('.terminal-view.visible textarea');
        input?.focus();
        const view = document.querySelector('.terminal-view.visible')?.getBoundingClientRect();
        const cell = input?.getBoundingClientRect();
        return view && cell ? [view.x, cell.y, view.width, Math.max(cell.height, 8)] : null;
      });
      if (!band) throw new Error('no terminal view');
      await sleep(1000);
      await browser.execute(() => window.__vornKeyTrace?.start());
      const result = await runKeylat(band);
      const trace = await browser.execute(() => window.__vornKeyTrace?.take() ?? []);
      row('vorn', result);
      if (trace.length) breakdown = hops(result.keys, trace);
    },
    { env: { SHELL: '/bin/bash', PS1: '$ ' } },
  );
  return breakdown;
}

const f = (v) => (v == null ? '-' : `${v.toFixed(1)} ms`);
console.log(`key press to echo on screen, from the X server, ${KEYS} keys each: ${vornBinary}, ${os.cpus().length} cores`);
// vorn first, on a display nothing else has used: after xfce4-terminal has run on the same display
// (and gone), vorn's frames reach the screen two to three times later, for a reason not found yet.
let breakdown = null;
try {
  breakdown = await measureVorn();
} catch (err) {
  row('vorn', null, err.message);
}
// VORN_BENCH_PEERS names the peers to measure (comma-separated; "none" for vorn alone).
const only = process.env.VORN_BENCH_PEERS?.split(',');
for (const peer of PEERS) if (!only || only.includes(peer.name)) await measurePeer(peer);
console.log(`  ${'terminal'.padEnd(16)}${'median'.padStart(10)}${'p90'.padStart(10)}${'max'.padStart(10)}  missed`);
for (const r of rows) {
  if (!r.s) {
    console.log(`  ${r.name.padEnd(16)}${r.note}`);
    continue;
  }
  console.log(`  ${r.name.padEnd(16)}${f(r.s.median).padStart(10)}${f(r.s.p90).padStart(10)}${f(r.s.max).padStart(10)}  ${r.missed}`);
}
if (breakdown) {
  console.log('  vorn, where the time goes (median of each span over the keys):');
  for (const h of breakdown) console.log(`    ${h.name.padEnd(42)}${f(h.s?.median).padStart(10)}  p90 ${f(h.s?.p90)}`);
}
