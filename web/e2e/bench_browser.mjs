// Prints what the embedded browser costs in the real window, never failing on slowness:
// - the snapshot round trip (command sent from the app page, script run in the tab, answer back)
//   on a page of 2,000 interactive elements (goal: under 100 ms);
// - the bounds loop while the panel is dragged: window resizes at 240 a second for 2 s, counting
//   the browser_set_bounds calls the page sends per animation frame (goal: at most one).
// Run: node web/e2e/bench_browser.mjs (it starts its own Xvfb when there is no display), with
// VORN_E2E_BINARY naming the vorn to measure (default build/bin/vorn, best a release build).
import http from 'node:http';
import { runUnderXvfbWithoutDisplay } from './display.mjs';

runUnderXvfbWithoutDisplay(import.meta.url);

const { invokeInPage, withApp } = await import('./harness.mjs');
const ROUNDS = 15;
const WAIT = { timeout: 60_000, interval: 50 };

const items = Array.from({ length: 2000 }, (_, i) => `<li><button name="b${i}">button ${i}</button></li>`).join('');
const PAGE = `<!doctype html><html><head><title>big</title></head><body><ul>${items}</ul>
<script>fetch('/loaded', { method: 'POST' });</script></body></html>`;

let loaded = false;
const server = http.createServer((req, res) => {
  if (req.url === '/loaded') loaded = true;
  res.setHeader('Content-Type', 'text/html');
  res.end(PAGE);
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const port = server.address().port;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

try {
  await withApp('bench-browser', async ({ browser }) => {
    await (await browser.$('button[aria-label="浏览器"]')).click();
    const bar = await browser.$('input[aria-label="浏览器地址栏"]');
    await bar.waitForExist(WAIT);
    await bar.setValue(`http://127.0.0.1:${port}/big`);
    await browser.keys('Enter');
    await browser.waitUntil(() => loaded, WAIT);
    const tabId = await browser.execute(() => document.querySelector('.browser-tab[aria-selected="true"]')?.getAttribute('data-tab-id'));

    const times = [];
    let count = 0;
    for (let i = 0; i < ROUNDS; i++) {
      const r = await browser.executeAsync((tabId, done) => {
        const start = performance.now();
        window.webkit.messageHandlers.vorn
          .postMessage({ cmd: 'browser_inject_snapshot', args: { tabId } })
          .then((reply) => done({ ms: performance.now() - start, reply }), (e) => done({ ms: -1, reply: { err: String(e) } }));
      }, tabId);
      if (!('ok' in r.reply)) throw new Error(`snapshot failed: ${JSON.stringify(r.reply)}`);
      count = JSON.parse(r.reply.ok).elements.length;
      times.push(r.ms);
    }
    console.log(`snapshot round trip, 2,000-element page (${count} listed): median ${median(times).toFixed(1)} ms, ` +
      `best ${Math.min(...times).toFixed(1)} ms, worst ${Math.max(...times).toFixed(1)} ms over ${ROUNDS} (goal < 100 ms)`);

    // The drag: resize events far faster than frames; count sends per frame in the page.
    const drag = await browser.executeAsync((done) => {
      const handler = window.webkit.messageHandlers.vorn;
      const original = handler.postMessage.bind(handler);
      const sends = [];
      handler.postMessage = (msg) => {
        // The bridge posts each call as JSON text.
        const call = typeof msg === 'string' ? JSON.parse(msg) : msg;
        if (call && call.cmd === 'browser_set_bounds') sends.push(performance.now());
        return original(msg);
      };
      let frames = 0;
      let counting = true;
      const frame = () => {
        frames += 1;
        if (counting) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
      const timer = setInterval(() => window.dispatchEvent(new Event('resize')), 1000 / 240);
      setTimeout(() => {
        clearInterval(timer);
        counting = false;
        handler.postMessage = original;
        let closest = Infinity;
        for (let i = 1; i < sends.length; i++) closest = Math.min(closest, sends[i] - sends[i - 1]);
        done({ sends: sends.length, frames, closest });
      }, 2000);
    });
    console.log(`bounds while dragging: ${drag.sends} updates in ${drag.frames} frames over 2 s of 480 resize events ` +
      `(${(drag.sends / Math.max(1, drag.frames)).toFixed(2)} per frame, closest two ${drag.closest.toFixed(1)} ms apart; goal <= 1 per frame)`);
  });
} finally {
  server.close();
}
