// Prints how fast the real window's terminal view is, never failing on slowness:
//  - how long the view takes to show the whole output of `cat` of a 20 MB file, from the Enter key
//    until the file's last line is in the view and a frame has been drawn after it; beside it the
//    same bytes fed straight into the widget in the same page (the cost of the path into the page
//    is the difference), and the same `cat` in xterm, xfce4-terminal and st under the same display
//    (each peer that is installed; scripts/bench.sh installs them when missing);
//  - the delay from a key press to its echo on screen, over 200 keys at the shell prompt;
//  - the peak memory of vorn and of its web process during 60 s of `yes`, above idle, and the time
//    from Ctrl+C to the prompt at the end of it.
// Run: node web/e2e/bench_terminal.mjs (it starts its own Xvfb when there is no display), with
// VORN_E2E_BINARY naming the vorn to measure (default build/bin/vorn, best a release build).
import { execFileSync, spawnSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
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

const YES_SECONDS = Number(process.env.VORN_BENCH_YES_SECONDS ?? 60);
const mbps = (bytes, msTaken) => (bytes / 1048576 / (msTaken / 1000)).toFixed(1);

/** The same bytes written straight into the view's widget: the rate the page could reach. */
async function measureDirectFeed(browser, text) {
  return browser.executeAsync((body, done) => {
    const bytes = new TextEncoder().encode(body);
    const chunk = 128 * 1024;
    const t0 = performance.now();
    let pending = Math.ceil(bytes.length / chunk);
    for (let i = 0; i < bytes.length; i += chunk) {
      window.__feedTerminalWidget(bytes.subarray(i, i + chunk), () => {
        if (--pending === 0) requestAnimationFrame(() => done(performance.now() - t0));
      });
    }
  }, text);
}

// Peers: each runs `cat` of the same file in its own window on the same display; the time of an
// empty run (start-up and exit) is taken off.
const PEERS = [
  { name: 'xterm', bin: 'xterm', args: (cmd) => ['-geometry', '180x50', '-e', 'sh', '-c', cmd] },
  { name: 'xfce4-terminal', bin: 'xfce4-terminal', args: (cmd) => ['--disable-server', '--geometry=180x50', '-x', 'sh', '-c', cmd] },
  { name: 'st', bin: 'stterm', args: (cmd) => ['-g', '180x50', '-e', 'sh', '-c', cmd] },
];

function installed(bin) {
  return spawnSync('sh', ['-c', `command -v ${bin}`]).status === 0;
}

function timedRun(peer, cmd) {
  const t0 = performance.now();
  const run = spawnSync(peer.bin, peer.args(cmd), { stdio: 'ignore', timeout: 300_000 });
  return run.status === null ? null : performance.now() - t0;
}

function measurePeers(file, bytes) {
  for (const peer of PEERS) {
    if (!installed(peer.bin)) {
      console.log(`  ${peer.name}: not installed`);
      continue;
    }
    const idle = timedRun(peer, 'true');
    const full = timedRun(peer, `cat '${file}'`);
    if (idle === null || full === null) {
      console.log(`  ${peer.name}: did not finish`);
      continue;
    }
    console.log(`  ${peer.name}: ${mbps(bytes, Math.max(1, full - idle))} MB/s (${ms(full)} with ${ms(idle)} of start-up taken off)`);
  }
}

/** Resident memory (kB) of the vorn process and of its web-content children, from /proc. */
function vornMemory() {
  const procs = readdirSync('/proc').filter((d) => /^\d+$/.test(d));
  const stat = (pid) => {
    try {
      const text = readFileSync(`/proc/${pid}/status`, 'utf8');
      return {
        name: /^Name:\s+(.*)$/m.exec(text)?.[1] ?? '',
        ppid: Number(/^PPid:\s+(\d+)/m.exec(text)?.[1] ?? 0),
        rss: Number(/^VmRSS:\s+(\d+)/m.exec(text)?.[1] ?? 0),
      };
    } catch {
      return null;
    }
  };
  const all = new Map(procs.map((p) => [Number(p), stat(p)]).filter(([, s]) => s));
  const vorn = [...all].find(([, s]) => s.name === 'vorn');
  if (!vorn) return null;
  let web = 0;
  for (const [, s] of all) if (s.ppid === vorn[0] && s.name.startsWith('WebKitWebProces')) web += s.rss;
  return { vorn: vorn[1].rss, web };
}

async function measureYes(browser) {
  const idle = vornMemory();
  await type(browser, "PS1='vorn-ready$ '\n");
  await browser.waitUntil(async () => (await browser.execute(() => window.__getTerminalText())).trimEnd().endsWith('vorn-ready$'), WAIT);
  await type(browser, 'yes\n');
  const peak = { vorn: 0, web: 0 };
  const until = Date.now() + YES_SECONDS * 1000;
  while (Date.now() < until) {
    const m = vornMemory();
    if (m) {
      peak.vorn = Math.max(peak.vorn, m.vorn);
      peak.web = Math.max(peak.web, m.web);
    }
    await new Promise((r) => setTimeout(r, 500));
  }
  const t0 = Date.now();
  await browser.keys(['Control', 'c']);
  await browser.waitUntil(
    async () => (await browser.execute(() => window.__getTerminalText())).trimEnd().endsWith('vorn-ready$'),
    { timeout: 120_000, interval: 20, timeoutMsg: 'no prompt after Ctrl+C' },
  );
  const interrupt = Date.now() - t0;
  const mb = (kb) => (kb / 1024).toFixed(0);
  console.log(`${YES_SECONDS} s of yes: peak RSS vorn ${mb(peak.vorn)} MB (idle ${mb(idle?.vorn ?? 0)}), ` +
    `web process ${mb(peak.web)} MB (idle ${mb(idle?.web ?? 0)}); above idle ${mb(peak.vorn + peak.web - (idle?.vorn ?? 0) - (idle?.web ?? 0))} MB (goal < 300)`);
  console.log(`Ctrl+C to prompt during yes: ${ms(interrupt)} (goal < 1000 ms; includes the page read polled every 20 ms)`);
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
  const bytes = bigText().length;
  console.log(`  median ${ms(cat.median)} (${mbps(bytes, cat.median)} MB/s), min ${ms(cat.min)}, max ${ms(cat.max)}`);

  const direct = await measureDirectFeed(browser, bigText());
  console.log(`  the same bytes fed straight into the widget: ${ms(direct)} (${mbps(bytes, direct)} MB/s); ` +
    `the path into the page costs ${(100 * (1 - direct / cat.median)).toFixed(0)}% of that rate`);
  await type(browser, 'clear\n');

  const file = path.join(home, 'bench-peers.txt');
  await writeFile(file, bigText());
  console.log('the same cat in other terminals on this display:');
  measurePeers(file, bytes);
  await rm(file, { force: true });

  await measureYes(browser);
});
