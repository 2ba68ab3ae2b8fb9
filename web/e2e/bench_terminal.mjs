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
// While working on one figure: VORN_BENCH_KEYS=0, VORN_BENCH_PEERS=0 and VORN_BENCH_YES_SECONDS=0
// leave parts out; VORN_BENCH_CAT_RUNS sets the rounds of cat and direct feed (9, after one
// round that warms the page up and is not counted).
import { spawnSync } from 'node:child_process';
import { readdirSync, readFileSync, readlinkSync, realpathSync } from 'node:fs';
import { rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { runUnderXvfbWithoutDisplay } from './display.mjs';

runUnderXvfbWithoutDisplay(import.meta.url);

const { vornBinary, withApp } = await import('./harness.mjs');

const FILE_BYTES = 20 * 1024 * 1024;
const CAT_RUNS = Number(process.env.VORN_BENCH_CAT_RUNS ?? 9);
const KEYS = Number(process.env.VORN_BENCH_KEYS ?? 200);
const PEERS_ON = process.env.VORN_BENCH_PEERS !== '0';
// The run ends when the last line is in the buffer and the next frame (the one that shows it) has
// been drawn. The check reads the last few lines only, every frame: reading the whole 10,000-line
// buffer costs tens of milliseconds and would slow the very thing measured.
const TAIL_LINES = 8;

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
  return browser.execute((tailLines) => {
    const probe = { samples: [], walls: [], pending: null };
    window.__benchEcho = probe;
    const check = () => {
      const p = probe.pending;
      if (!p) return;
      if (window.__getTerminalTail(tailLines) !== p.before) {
        probe.samples.push(performance.now() - p.t0);
        probe.walls.push(Date.now());
        probe.pending = null;
        return;
      }
      requestAnimationFrame(check);
    };
    probe.onKey = () => {
      probe.pending = { t0: performance.now(), before: window.__getTerminalTail(tailLines) };
      requestAnimationFrame(check);
    };
    // Capture phase: the moment the page gets the key, before the terminal handles it.
    document.addEventListener('keydown', probe.onKey, true);
  }, TAIL_LINES);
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

/**
 * Installs, in the page, the wait for `marker` at the end of the terminal and a tally of the
 * output events on the way: how many arrived, in how many batches (a script or frames taken whole), and how long the
 * page spent handling them (decoding and handing them to the widget).
 */
function armMarkerWait(browser, marker, onEnter) {
  return browser.execute(
    (marker, tailLines, onEnter) => {
      const state = { elapsed: null, events: 0, evaluations: 0, handling: 0, t0: null, first: null };
      window.__benchCat = state;
      const original = window.__vorn_event;
      let inEvaluation = false;
      window.__vorn_event = (name, payload) => {
        if (name !== 'session:data') return original(name, payload);
        // Every event of one evaluation runs before its microtasks: a new evaluation starts after.
        if (!inEvaluation) {
          inEvaluation = true;
          state.evaluations++;
          queueMicrotask(() => (inEvaluation = false));
        }
        state.events++;
        const t = performance.now();
        if (state.first === null && state.t0 !== null) state.first = t - state.t0;
        try {
          return original(name, payload);
        } finally {
          state.handling += performance.now() - t;
        }
      };
      const start = () => {
        const t0 = performance.now();
        state.t0 = t0;
        const check = () => {
          if (!window.__getTerminalTail(tailLines).includes(marker)) return requestAnimationFrame(check);
          requestAnimationFrame(() => {
            state.elapsed = performance.now() - t0;
            window.__vorn_event = original;
          });
        };
        requestAnimationFrame(check);
      };
      state.start = start;
      if (!onEnter) return;
      const listener = (event) => {
        if (event.key !== 'Enter') return;
        document.removeEventListener('keydown', listener, true);
        start();
      };
      document.addEventListener('keydown', listener, true);
    },
    marker,
    TAIL_LINES,
    onEnter,
  );
}

async function markerShown(browser) {
  await browser.waitUntil(() => browser.execute(() => window.__benchCat.elapsed !== null), {
    ...WAIT_LONG,
    timeoutMsg: 'the last line of the file never showed',
  });
  return browser.execute(() => {
    const { elapsed, events, evaluations, handling, first } = window.__benchCat;
    return { elapsed, events, evaluations, handling, first };
  });
}

const runName = (run) => (run < 0 ? 'warm-up (not counted)' : `run ${run + 1}`);

async function measureCat(browser, home, body, run) {
  // A marker of its own per run, so a line left in the scrollback by the run before never counts.
  const marker = `vorn-bench-last-line-${run}`;
  const file = path.join(home, `bench-${run}.txt`);
  await writeFile(file, `${body}${marker}\n`);
  const bytes = body.length + marker.length + 1;
  await type(browser, `clear; cat ${file}`);
  await armMarkerWait(browser, marker, true);
  const cpu0 = cpuSeconds();
  await browser.keys('Enter');
  const r = await markerShown(browser);
  const cpu = cpuUsed(cpu0, cpuSeconds());
  console.log(`  ${runName(run)}, cat: ${ms(r.elapsed)} (${mbps(bytes, r.elapsed)} MB/s)${cpuText(cpu)}`);
  console.log(`    ${r.events} events in ${r.evaluations} batches (${(bytes / Math.max(1, r.events) / 1024).toFixed(0)} KiB per event), ` +
    `handling them ${ms(r.handling)} (${((100 * r.handling) / r.elapsed).toFixed(0)}% of the run); the first came ${ms(r.first)} after Enter`);
  await rm(file, { force: true });
  return { elapsed: r.elapsed, cpu };
}

const YES_SECONDS = Number(process.env.VORN_BENCH_YES_SECONDS ?? 60);
const mbps = (bytes, msTaken) => (bytes / 1048576 / (msTaken / 1000)).toFixed(1);

// Other programs named vorn may run on the same machine (other builds, other tests): the one
// measured is the one this script started from this binary, with its web processes as its children.
const binaryPath = realpathSync(vornBinary);

/** The measured vorn and its web processes, each with CPU seconds and resident memory (kB). */
function vornProcesses() {
  const procs = [];
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const f = stat.slice(close + 2).split(' ');
      const rss = Number(/^VmRSS:\s+(\d+)/m.exec(readFileSync(`/proc/${d}/status`, 'utf8'))?.[1] ?? 0);
      procs.push({ pid: Number(d), ppid: Number(f[1]), cpu: (Number(f[11]) + Number(f[12])) / 100, rss });
    } catch {
      // Gone meanwhile, or not ours to read.
    }
  }
  const exe = (pid) => {
    try {
      return readlinkSync(`/proc/${pid}/exe`);
    } catch {
      return '';
    }
  };
  // Another vorn of the same build (a run that did not end) must not be taken for this one: the
  // measured one descends from this script, through the driver.
  const parent = new Map(procs.map((p) => [p.pid, p.ppid]));
  const ours = (pid) => {
    for (let at = pid; at > 1; at = parent.get(at) ?? 0) if (at === process.pid) return true;
    return false;
  };
  const vorn = procs.find((p) => exe(p.pid) === binaryPath && ours(p.pid));
  if (!vorn) return null;
  const web = procs.filter((p) => p.ppid === vorn.pid && exe(p.pid).endsWith('/WebKitWebProcess'));
  return { vorn, web };
}

/** CPU seconds of one thread (the main thread has the process's own id). */
function threadCpu(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/task/${pid}/stat`, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(f[11]) + Number(f[12])) / 100;
  } catch {
    return 0;
  }
}

/**
 * CPU seconds used so far by vorn, by its web processes, and by the web processes' main threads
 * alone (where the page's script, layout and painting run): on a loaded machine the CPU a thread
 * used says more than the time it took.
 */
function cpuSeconds() {
  const found = vornProcesses();
  if (!found) return null;
  const sum = (f) => found.web.reduce((n, p) => n + f(p), 0);
  return { vorn: found.vorn.cpu, web: sum((p) => p.cpu), page: sum((p) => threadCpu(p.pid)) };
}

const cpuUsed = (a, b) => (a && b ? { vorn: b.vorn - a.vorn, web: b.web - a.web, page: b.page - a.page } : null);

const cpuText = (used) =>
  used ? `; CPU vorn ${used.vorn.toFixed(1)} s, web ${used.web.toFixed(1)} s (its main thread ${used.page.toFixed(1)} s)` : '';

/** The same bytes written straight into the view's widget: the rate the page could reach. */
async function measureDirectFeed(browser, body, run) {
  const marker = `vorn-bench-direct-line-${run}`;
  await armMarkerWait(browser, marker, false);
  await browser.execute(
    (body, marker) => {
      // What `clear` writes first (with xterm-256color it clears the scrollback too, so the widget
      // builds its scrollback again in both runs); the pseudo-terminal turns each line feed into
      // CR LF; chunks of the size the back end sends in a flood, all at once (the widget queues them).
      const bytes = new TextEncoder().encode(`\x1b[H\x1b[2J\x1b[3J${body.replaceAll('\n', '\r\n')}${marker}\r\n`);
      const chunk = 128 * 1024;
      window.__benchCat.start();
      for (let i = 0; i < bytes.length; i += chunk) window.__feedTerminalWidget(bytes.subarray(i, i + chunk), () => {});
    },
    body,
    marker,
  );
  // Counted from here: the script's 20 MB argument costs vorn and the page more than the
  // widget's work does, and the widget starts on the queued bytes only after the script returns.
  const cpu0 = cpuSeconds();
  const { elapsed } = await markerShown(browser);
  const cpu = cpuUsed(cpu0, cpuSeconds());
  console.log(`  ${runName(run)}, fed straight into the widget: ${ms(elapsed)} (${mbps(body.length, elapsed)} MB/s)${cpuText(cpu)}`);
  return { elapsed, cpu };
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

/** Resident memory (kB) of the vorn process and of its web processes. */
function vornMemory() {
  const found = vornProcesses();
  return found && { vorn: found.vorn.rss, web: found.web.reduce((n, p) => n + p.rss, 0) };
}

async function measureYes(browser) {
  const idle = vornMemory();
  await type(browser, "PS1='vorn-ready$ '\n");
  await browser.waitUntil(async () => (await browser.execute((n) => window.__getTerminalTail(n), TAIL_LINES)).trimEnd().endsWith('vorn-ready$'), WAIT);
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
    async () => (await browser.execute((n) => window.__getTerminalTail(n), TAIL_LINES)).trimEnd().endsWith('vorn-ready$'),
    { timeout: 120_000, interval: 20, timeoutMsg: 'no prompt after Ctrl+C' },
  );
  const interrupt = Date.now() - t0;
  const mb = (kb) => (kb / 1024).toFixed(0);
  console.log(`${YES_SECONDS} s of yes: peak RSS vorn ${mb(peak.vorn)} MB (idle ${mb(idle?.vorn ?? 0)}), ` +
    `web process ${mb(peak.web)} MB (idle ${mb(idle?.web ?? 0)}); above idle ${mb(peak.vorn + peak.web - (idle?.vorn ?? 0) - (idle?.web ?? 0))} MB (goal < 300)`);
  console.log(`Ctrl+C to prompt during yes: ${ms(interrupt)} (goal < 1000 ms; polled every 20 ms)`);
}

console.log(`terminal view benchmark: ${vornBinary}, ${os.cpus().length} cores, load average ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
await withApp('bench-terminal', async ({ browser, home }) => {
  await browser.waitUntil(() => browser.execute(() => (window.__getTerminalText?.() ?? '').length > 0), {
    timeout: 60_000,
    interval: 100,
    timeoutMsg: 'the first tab never showed a prompt',
  });
  await focusTerminal(browser);

  if (KEYS > 0) {
    const keys = await measureKeyEcho(browser);
    console.log(`key press to echo on screen, ${KEYS} keys:`);
    const s = keys.inPage;
    console.log(`  from the page's key event: median ${ms(s.median)}, p90 ${ms(s.p90)}, min ${ms(s.min)}, max ${ms(s.max)}`);
    const w = keys.fromDriver;
    console.log(`  from the driver's key command: median ${ms(w.median)}, p90 ${ms(w.p90)} (adds the driver's own delay)`);
  }

  // Before any cat: the memory a cat leaves behind would otherwise count as idle.
  if (YES_SECONDS > 0) await measureYes(browser);

  // Rounds of the cat and of the direct feed alternate, each going first every other round, so a
  // change of the machine's load meets both. The first round only warms the page up: the first
  // flood after start runs code the engine has not compiled yet, and would count against one side.
  console.log(`cat of a 20 MB file until its last line is drawn, and the same bytes fed straight into the widget:`);
  const body = bigText();
  const bytes = body.length;
  const catRuns = [];
  const directRuns = [];
  for (let run = -1; run < CAT_RUNS && CAT_RUNS > 0; run++) {
    let catRun;
    let directRun;
    if (run % 2 === 0) {
      catRun = await measureCat(browser, home, body, run);
      directRun = await measureDirectFeed(browser, body, run);
    } else {
      directRun = await measureDirectFeed(browser, body, run);
      catRun = await measureCat(browser, home, body, run);
    }
    if (run < 0) continue;
    catRuns.push(catRun);
    directRuns.push(directRun);
  }
  const catTimes = catRuns.map((r) => r.elapsed);
  const directTimes = directRuns.map((r) => r.elapsed);
  const cat = stats(catTimes);
  const direct = stats(directTimes);
  if (CAT_RUNS > 0) console.log(`  cat median ${ms(cat.median)} (${mbps(bytes, cat.median)} MB/s), min ${ms(cat.min)}, max ${ms(cat.max)}`);
  if (CAT_RUNS > 0) console.log(`  fed straight into the widget, median ${ms(direct.median)} (${mbps(bytes, direct.median)} MB/s); ` +
    `the path into the page costs ${(100 * (1 - direct.median / cat.median)).toFixed(0)}% of that rate`);
  // Each round's pair ran back to back under the same load: their own ratio swings less with the
  // machine than the two medians do.
  const paired = stats(catTimes.map((c, i) => 1 - directTimes[i] / c));
  if (CAT_RUNS > 0) console.log(`  round by round, the path costs median ${(100 * paired.median).toFixed(0)}% ` +
    `(from ${(100 * paired.min).toFixed(0)}% to ${(100 * paired.max).toFixed(0)}%)`);
  // The CPU the page's main thread spends on the same bytes: unlike a run's time it leaves out the
  // time the thread waited, for the next event or for a core, so it tells work apart from waiting.
  const pageCpu = (runs) => stats(runs.map((r) => r.cpu.page)).median;
  if (CAT_RUNS > 0 && catRuns.every((r) => r.cpu) && directRuns.every((r) => r.cpu)) {
    console.log(`  CPU of the page's main thread, median: cat ${pageCpu(catRuns).toFixed(2)} s, ` +
      `fed straight into the widget ${pageCpu(directRuns).toFixed(2)} s`);
  }
  await type(browser, 'clear\n');

  if (PEERS_ON) {
    const file = path.join(home, 'bench-peers.txt');
    await writeFile(file, body);
    console.log('the same cat in other terminals on this display:');
    measurePeers(file, bytes);
    await rm(file, { force: true });
  }
});
console.log(`load average at the end: ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
