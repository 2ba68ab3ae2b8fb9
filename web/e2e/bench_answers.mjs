// Prints how long a large command answer takes to reach the app page in the real window, against
// the back end's own time for building and writing the same answer (bench_page_answer), never
// failing on slowness. The answer is the file tree of a made-up folder of about 4 MB of JSON; it
// is fetched as the page's bridge does (JSON text both ways) and, for comparison, as a plain
// object, which the window turns into a tree of script values.
// Run: node web/e2e/bench_answers.mjs (it starts its own Xvfb when there is no display), with
// VORN_E2E_BINARY naming the vorn to measure (default build/bin/vorn, best a release build).
// It also prints how long 10,000 small calls posted at once take until the page has every answer.
import { spawnSync } from 'node:child_process';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { runUnderXvfbWithoutDisplay } from './display.mjs';

runUnderXvfbWithoutDisplay(import.meta.url);

const { repoRoot, withApp } = await import('./harness.mjs');

const FOLDERS = 32;
const FILES_PER_FOLDER = 1000;
const RUNS = Number(process.env.VORN_BENCH_ANSWER_RUNS ?? 5);
const DEPTH = 5;

async function makeFolder() {
  const root = await mkdtemp(path.join(os.tmpdir(), 'vorn-bench-answers-'));
  for (let d = 0; d < FOLDERS; d++) {
    const dir = path.join(root, `folder-${d}`);
    await mkdir(dir);
    await Promise.all(
      Array.from({ length: FILES_PER_FOLDER }, (_, f) => writeFile(path.join(dir, `source-file-${f}.txt`), '')),
    );
  }
  return root;
}

const MANY_CALLS = Number(process.env.VORN_BENCH_MANY_CALLS ?? 10000);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/** One call timed inside the page, from posting to a usable answer. */
function timedCall(browser, cmd, args, asText) {
  return browser.executeAsync(
    (cmd, args, asText, done) => {
      const handler = window.webkit.messageHandlers.vorn;
      const start = performance.now();
      handler.postMessage(asText ? JSON.stringify({ cmd, args }) : { cmd, args }).then(
        (reply) => {
          const value = typeof reply === 'string' ? JSON.parse(reply) : reply;
          const ms = performance.now() - start;
          const ok = value && typeof value === 'object' && 'ok' in value;
          done({ ms, ok, bytes: typeof reply === 'string' ? reply.length : JSON.stringify(reply).length });
        },
        (err) => done({ error: String(err) }),
      );
    },
    cmd,
    args,
    asText,
  );
}

/** `count` small calls posted at once, timed in the page until the last answer is parsed. */
function manyCalls(browser, cmd, count) {
  return browser.executeAsync(
    (cmd, count, done) => {
      const handler = window.webkit.messageHandlers.vorn;
      const text = JSON.stringify({ cmd, args: {} });
      const start = performance.now();
      const calls = [];
      for (let i = 0; i < count; i++) calls.push(handler.postMessage(text).then((reply) => JSON.parse(reply)));
      Promise.all(calls).then(
        (answers) => done({ ms: performance.now() - start, ok: answers.every((a) => 'ok' in a) }),
        (err) => done({ error: String(err) }),
      );
    },
    cmd,
    count,
  );
}

const folder = await makeFolder();
try {
  const backEnd = path.join(repoRoot, 'build', 'src', 'shell', 'bench_page_answer');
  const own = spawnSync(backEnd, [folder, String(DEPTH)], { encoding: 'utf8' });
  const backEndLines = own.status === 0 ? own.stdout.trim().split('\n') : [];
  const backEndLine = backEndLines[0] ?? `back end: not measured (${backEnd}: ${own.error ?? own.stderr})`;
  const backEndMs = Number(/in ([\d.]+) ms/.exec(backEndLine)?.[1] ?? NaN);
  const manyLine = backEndLines[1] ?? '';
  const manyBackEndMs = Number(/in ([\d.]+) ms/.exec(manyLine)?.[1] ?? NaN);

  await withApp('bench_answers', async ({ browser }) => {
    const args = { path: folder, maxDepth: DEPTH };
    for (const [label, asText] of [
      ['as JSON text (the bridge)', true],
      ['as an object', false],
    ]) {
      const times = [];
      let bytes = 0;
      for (let i = 0; i < RUNS; i++) {
        const r = await timedCall(browser, 'fs_tree', args, asText);
        if (!r.ok) throw new Error(`fs_tree failed: ${JSON.stringify(r)}`);
        times.push(r.ms);
        bytes = r.bytes;
      }
      const m = median(times);
      const ratio = Number.isFinite(backEndMs) ? `  (${(m / backEndMs).toFixed(2)}x the back end's own time)` : '';
      console.log(`page: fs_tree answer of ${(bytes / 1e6).toFixed(2)} MB ${label}: ${m.toFixed(1)} ms median of ${RUNS}${ratio}`);
    }
    const times = [];
    for (let i = 0; i < 3; i++) {
      const r = await manyCalls(browser, 'settings_get', MANY_CALLS);
      if (!r.ok) throw new Error(`settings_get failed: ${JSON.stringify(r)}`);
      times.push(r.ms);
    }
    const m = median(times);
    const manyRatio =
      Number.isFinite(manyBackEndMs) && MANY_CALLS === 10000 ? `, ${(m / manyBackEndMs).toFixed(2)}x the back end's own time` : '';
    console.log(
      `page: ${MANY_CALLS} settings_get calls in flight at once, all answered in ${m.toFixed(1)} ms ` +
        `(${((m * 1000) / MANY_CALLS).toFixed(1)} µs a call, median of 3${manyRatio})`,
    );
  });
  console.log(backEndLine);
  if (manyLine) console.log(manyLine);
} finally {
  await rm(folder, { recursive: true, force: true });
}
