// Drives the real vorn window through WebKitWebDriver. Each test gets its own driver process
// (the driver serves one session), its own temporary HOME and its own free port; the driver runs
// in a process group of its own so that tearing it down also ends the vorn it started.
import { execFile, execFileSync, spawn } from 'node:child_process';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { remote } from 'webdriverio';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');
export const artifactsDir = path.join(here, 'artifacts');
export const vornBinary = process.env.VORN_E2E_BINARY ?? path.join(repoRoot, 'build', 'bin', 'vorn');

// Generous limits: a loaded two-core CI machine can be many times slower than a desk.
const DRIVER_START_MS = 30_000;
const SESSION_START_MS = 60_000;
const STOP_GRACE_MS = 5_000;

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function canConnect(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(what, predicate, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (await predicate()) return;
    await sleep(100);
  }
  throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
}

function isGone(pid) {
  try {
    process.kill(-pid, 0);
    return false;
  } catch {
    return true;
  }
}

// Drivers still running; a test runner that gives up on a test (its time-out) exits without the
// test's clean-up, so whatever is left is ended when the process exits.
const liveDrivers = new Set();
process.on('exit', () => {
  for (const pid of liveDrivers) {
    try {
      process.kill(-pid, 'SIGKILL');
    } catch {
      // Already gone.
    }
  }
});

async function startDriver(env) {
  const port = await freePort();
  const child = spawn('WebKitWebDriver', [`--port=${port}`], {
    detached: true,
    env,
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  liveDrivers.add(child.pid);
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  let exited = false;
  child.once('exit', () => {
    exited = true;
  });
  try {
    await waitFor('WebKitWebDriver to listen', async () => {
      if (exited) throw new Error(`WebKitWebDriver exited early: ${stderr}`);
      return canConnect(port);
    }, DRIVER_START_MS);
  } catch (err) {
    await stopGroup(child.pid);
    throw err;
  }
  return { port, pid: child.pid };
}

/** Ends the driver and everything it started, politely first. */
async function stopGroup(pid) {
  if (pid === undefined) return;
  if (isGone(pid)) {
    liveDrivers.delete(pid);
    return;
  }
  try {
    process.kill(-pid, 'SIGTERM');
  } catch {
    return;
  }
  const deadline = Date.now() + STOP_GRACE_MS;
  while (Date.now() < deadline && !isGone(pid)) await sleep(50);
  if (!isGone(pid)) {
    try {
      process.kill(-pid, 'SIGKILL');
    } catch {
      // Already gone between the check and the signal.
    }
  }
  liveDrivers.delete(pid);
}

function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} did not finish within ${ms} ms`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

function safeName(name) {
  return name.replace(/[^A-Za-z0-9_-]+/g, '_').slice(0, 80);
}

const SESSION_ATTEMPTS = 2;

/**
 * Starts a driver and a session on it. On a heavily loaded machine the driver now and then drops
 * the session request while the app starts; a fresh driver and app get one more try.
 */
async function openSession(env, args) {
  let lastError;
  for (let attempt = 1; attempt <= SESSION_ATTEMPTS; attempt++) {
    const driver = await startDriver(env);
    try {
      const browser = await withTimeout(
        remote({
          hostname: '127.0.0.1',
          port: driver.port,
          path: '/',
          logLevel: 'silent',
          connectionRetryCount: 0,
          capabilities: {
            browserName: 'vorn',
            'wdio:enforceWebDriverClassic': true,
            'webkitgtk:browserOptions': { binary: vornBinary, args },
          },
        }),
        SESSION_START_MS,
        'creating the WebDriver session',
      );
      return { driver, browser };
    } catch (err) {
      lastError = err;
      await stopGroup(driver.pid);
      if (attempt < SESSION_ATTEMPTS) console.error(`session attempt ${attempt} failed: ${err.message}`);
    }
  }
  throw lastError;
}

/**
 * Starts vorn under the driver with a fresh HOME, waits until the page has mounted, runs `body`
 * and always tears everything down. A failing body leaves a screenshot in e2e/artifacts.
 * `options.args` replaces the command line (it must keep the test-mode switch `--automation`).
 * `options.home` runs the app in that HOME and leaves it in place (a restart test passes the same one twice).
 * `options.env` adds to (or replaces in) the app's environment.
 */
export async function withApp(testName, body, options = {}) {
  const args = options.args ?? ['--automation'];
  // A test that restarts the app hands the same HOME to both runs and removes it itself.
  const home = options.home ?? (await mkdtemp(path.join(os.tmpdir(), 'vorn-e2e-')));
  const env = {
    ...process.env,
    HOME: home,
    VORN_HOME: path.join(home, '.vorn'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    ...(options.env ?? {}),
  };
  let driver;
  let browser;
  try {
    ({ driver, browser } = await openSession(env, args));
    await waitForPage(browser);
    await body({ browser, home });
  } catch (err) {
    if (browser) {
      await mkdir(artifactsDir, { recursive: true });
      await withTimeout(
        browser.saveScreenshot(path.join(artifactsDir, `${safeName(testName)}-failure.png`)),
        10_000,
        'the failure screenshot',
      ).catch(() => {});
    }
    throw err;
  } finally {
    if (browser) await withTimeout(browser.deleteSession(), 10_000, 'ending the session').catch(() => {});
    if (driver) await stopGroup(driver.pid);
    if (!options.home) await rm(home, { recursive: true, force: true });
  }
}

/** Waits until the page's script has run and mounted something into #root. */
export async function waitForPage(browser) {
  await browser.waitUntil(
    () => browser.execute(() => (document.getElementById('root')?.childElementCount ?? 0) > 0),
    { timeout: 30_000, interval: 100, timeoutMsg: 'the page never mounted into #root' },
  );
}

/**
 * Calls a back-end command from inside the app page, through the same channel the page's
 * command layer uses, and returns the raw reply: { ok: value } or { err: text }.
 */
export function invokeInPage(browser, cmd, args = {}) {
  return browser.executeAsync(
    (cmd, args, done) => {
      const handler = window.webkit?.messageHandlers?.vorn;
      if (!handler) {
        done({ harness: 'no vorn handler in this page' });
        return;
      }
      // As the page's bridge sends it: JSON text in, JSON text back.
      handler.postMessage(JSON.stringify({ cmd, args })).then(
        (reply) => done(typeof reply === 'string' ? JSON.parse(reply) : reply),
        (err) => done({ harness: String(err) }),
      );
    },
    cmd,
    args,
  );
}

export async function screenshot(browser, name) {
  await mkdir(artifactsDir, { recursive: true });
  await browser.saveScreenshot(path.join(artifactsDir, `${safeName(name)}.png`));
}

export { waitFor };

/** Builds the X test input tool once per run: trusted keys and clicks reach tab pages, which
 * WebDriver cannot drive. */
function inputTool() {
  if (process.env.VORN_E2E_XINPUT) return process.env.VORN_E2E_XINPUT;
  const out = path.join(os.tmpdir(), `vorn-xinput-${process.pid}`);
  execFileSync('cc', ['-O2', '-o', out, path.join(here, 'tools', 'xinput.c'), '-lX11', '-lXtst']);
  process.env.VORN_E2E_XINPUT = out;
  return out;
}
export function xinput(...args) {
  return new Promise((resolve, reject) =>
    execFile(inputTool(), args.map(String), (err, _out, stderr) => (err ? reject(new Error(`xinput ${args.join(' ')}: ${stderr}`)) : resolve())),
  );
}

export const CHAT_INPUT = 'textarea[aria-label="消息输入"]';

/** Types a whole text into a field at once, as an input method would hand it over. */
export async function setValue(browser, element, text) {
  await browser.execute(
    (el, value) => {
      const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
      Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
      el.dispatchEvent(new Event('input', { bubbles: true }));
      el.focus();
    },
    element,
    text,
  );
}

/** Sends a message from the AI sidebar's input with Enter. */
export async function sendChat(browser, text) {
  const input = await browser.$(CHAT_INPUT);
  await input.waitForEnabled({ timeout: 30_000, interval: 100 });
  await setValue(browser, input, text);
  await browser.keys('Enter');
}

