// Prints what drawing a streamed answer costs the AI sidebar in the real window, never failing on
// slowness: a 5,000-token answer with code blocks from the local model service, one token per
// event. Figures: the time from the last token event to the frame that shows it, the busiest
// frame of the main thread while the answer streams (goal: none over 50 ms), and how many frames
// showed new text (tokens shown as they arrive, not at the end).
// Run: node web/e2e/bench_sidebar.mjs (it starts its own Xvfb when there is no display), with
// VORN_E2E_BINARY naming the vorn to measure (default build/bin/vorn, best a release build).
import { realpath } from 'node:fs/promises';
import { runUnderXvfbWithoutDisplay } from './display.mjs';

runUnderXvfbWithoutDisplay(import.meta.url);

const { invokeInPage, vornBinary, withApp } = await import('./harness.mjs');
const { openaiText, providerConfigArgs, startModelServer, stream } = await import('./model_server.mjs');

const TOKENS = Number(process.env.VORN_BENCH_TOKENS ?? 5000);
const GAP_MS = Number(process.env.VORN_BENCH_GAP_MS ?? 1);
const MARK = 'END-OF-BENCH';
const WAIT = { timeout: 120_000, interval: 50 };

/** Token-sized pieces of prose, lists and fenced code, ending with a mark the page looks for. */
function answerPieces() {
  const words = ['流式', ' render', 'ing', ' 的', ' cost', ' of', ' a', ' long', ' answer', '，', ' with', ' **bold**', ' and', ' `code`', '。'];
  const pieces = [];
  let n = 0;
  while (pieces.length < TOKENS - 1) {
    n += 1;
    if (n % 40 === 0) {
      pieces.push('\n\n```ts\n');
      for (let line = 0; line < 12 && pieces.length < TOKENS - 2; line++) {
        pieces.push(`const v${n}_${line} = compute(${line});`, '\n');
      }
      pieces.push('```\n\n');
    } else if (n % 13 === 0) {
      pieces.push(`\n\n- item ${n}`);
    } else {
      pieces.push(words[n % words.length]);
    }
  }
  pieces.length = TOKENS - 1;
  pieces.push(`\n\n${MARK}`);
  return pieces;
}

const ms = (v) => `${v.toFixed(1)} ms`;

const server = await startModelServer();
try {
  await withApp('bench-sidebar', async ({ browser, home }) => {
    const known = await invokeInPage(browser, 'ai_chat_send', {});
    if (known.err === 'Command ai_chat_send not found') {
      console.log('bench_sidebar skipped: the agent commands are not part of this build');
      return;
    }
    await invokeInPage(browser, 'mark_ignored', { cwd: await realpath(home) });
    await invokeInPage(browser, 'providers_save_config', providerConfigArgs('openai', server.baseUrl));
    await browser.$('nav[aria-label="ActivityBar"] button[aria-label="AI 助手"]').click();
    const input = await browser.$('textarea[aria-label="消息输入"]');
    await input.waitForDisplayed(WAIT);
    await browser.waitUntil(() => browser.execute(() => (window.__getConversationCount?.() ?? 0) > 0), WAIT);
    await browser.waitUntil(
      () => browser.execute(() => document.querySelector('select[aria-label="选择 provider"]')?.value === 'openai'),
      WAIT,
    );

    // Page-side probes: when each token event arrives, and every frame while the answer streams.
    await browser.execute((mark) => {
      // Per frame: when it began, how many events the page took since the frame before and how
      // long their handlers ran, so a slow frame tells event work apart from drawing.
      const probe = { tokens: 0, firstToken: 0, lastToken: 0, frames: [], textFrames: 0, markFrame: 0, done: false, handlerMs: 0, frameWorkMs: 0, pendingEvents: 0, pendingHandlerMs: 0 };
      window.__benchProbe = probe;
      const deliver = window.__vorn_event;
      window.__vorn_event = (name, payload) => {
        if (name === 'ai:token') {
          const now = performance.now();
          if (probe.tokens === 0) probe.firstToken = now;
          probe.tokens += 1;
          probe.lastToken = now;
        }
        const start = performance.now();
        deliver(name, payload);
        const spent = performance.now() - start;
        probe.handlerMs += spent;
        probe.pendingEvents += 1;
        probe.pendingHandlerMs += spent;
      };
      // The probe reads only the answer's last block and how many blocks it has, so that its own
      // cost does not grow with the answer it measures.
      let lastSeen = '';
      const frame = (t) => {
        const start = performance.now();
        if (probe.tokens > 0) {
          probe.frames.push({ t, events: probe.pendingEvents, handlerMs: probe.pendingHandlerMs });
          probe.pendingEvents = 0;
          probe.pendingHandlerMs = 0;
          const bubbles = document.querySelectorAll('.bubble.assistant');
          const md = bubbles[bubbles.length - 1]?.querySelector('.md');
          const text = md?.lastElementChild?.textContent ?? '';
          const seen = `${md?.childElementCount ?? 0}:${text.length}`;
          if (seen !== lastSeen) {
            lastSeen = seen;
            probe.textFrames += 1;
          }
          if (!probe.markFrame && text.includes(mark)) probe.markFrame = t;
        }
        probe.frameWorkMs += performance.now() - start;
        if (!probe.done) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    }, MARK);

    server.push(stream(openaiText(answerPieces(), { usage: { prompt_tokens: 50, completion_tokens: TOKENS } }), { gapMs: GAP_MS }));
    await browser.execute((el) => {
      const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
      setter.call(el, '写一个很长的回答');
      el.dispatchEvent(new Event('input', { bubbles: true }));
      el.focus();
    }, input);
    await browser.keys('Enter');
    await browser.waitUntil(() => browser.execute(() => window.__benchProbe.markFrame > 0), {
      ...WAIT,
      timeoutMsg: 'the end of the answer never showed',
    });
    await input.waitForEnabled(WAIT);
    await browser.pause(300);
    const probe = await browser.execute(() => {
      const p = window.__benchProbe;
      p.done = true;
      return p;
    });

    const streamingFrames = probe.frames.filter((f) => f.t <= probe.markFrame);
    const gaps = [];
    for (let i = 1; i < probe.frames.length; i++) {
      gaps.push({ ...probe.frames[i], gap: probe.frames[i].t - probe.frames[i - 1].t, at: probe.frames[i].t - probe.firstToken });
    }
    const busiest = gaps.reduce((max, g) => Math.max(max, g.gap), 0);
    const over50 = gaps.filter((g) => g.gap > 50).length;
    const slowest = [...gaps].sort((a, b) => b.gap - a.gap).slice(0, 5);
    console.log(`vorn: ${vornBinary}`);
    console.log(`token events received: ${probe.tokens} over ${ms(probe.lastToken - probe.firstToken)}`);
    console.log(`frames while streaming: ${streamingFrames.length}, frames that showed new text: ${probe.textFrames}`);
    console.log(`last token event -> frame showing it: ${ms(probe.markFrame - probe.lastToken)}`);
    console.log(`time in the page's event handlers: ${ms(probe.handlerMs)}, in the probe's own frame checks: ${ms(probe.frameWorkMs)}`);
    console.log(`busiest frame: ${ms(busiest)} (goal: none over 50 ms; frames over 50 ms: ${over50})`);
    for (const g of slowest) {
      console.log(`  frame at +${ms(g.at)}: ${ms(g.gap)}, ${g.events} events handled in it taking ${ms(g.handlerMs)}`);
    }
  });
} finally {
  await server.close();
}
