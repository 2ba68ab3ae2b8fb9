// A stand-in model service on 127.0.0.1 for tests that drive the real window. It speaks both
// streaming formats vorn's providers read (OpenAI-compatible chat completions and Anthropic
// messages), answers each request with the next scripted reply, and records every request.
//
//   const server = await startModelServer();
//   server.push(openaiStream(openaiText(['Hel', 'lo'])));
//   await invokeInPage(browser, 'providers_save_config', providerConfigArgs('openai', server.baseUrl));
//   … run a chat …
//   server.requests[0].json.messages;
//   await server.close();
//
// The app reaches it through a provider's base address: `providers.<id>.base_url` (saved as above,
// or written to ~/.vorn/config.toml before start), or the `<ID>_BASE_URL` environment variable.
// OpenAI-compatible providers post to `<base>/chat/completions`, Anthropic to `<base>/messages`.
import http from 'node:http';

/** @typedef {{ method: string, path: string, headers: Record<string, string>, body: string, json: any }} RecordedRequest */

// `push` also takes a function: it is called with the request it answers (a RecordedRequest)
// and returns the Reply, so a script can act on what the client sent in that very request.

/**
 * A scripted reply.
 * - `chunks`: body pieces, each written on its own, `gapMs` apart (a streamed answer).
 * - `status` (default 200), `contentType` (default text/event-stream for chunks, else application/json).
 * - `body`: a whole body (with a length) in place of chunks.
 * - `stall`: after the chunks, keep the connection open without a word until the client leaves
 *   (or the server closes).
 * @typedef {{ chunks?: string[], gapMs?: number, status?: number, contentType?: string, body?: string, stall?: boolean }} Reply
 */

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** One server-sent event; `event` adds an "event:" line (Anthropic names every event). */
export function sse(data, event) {
  const text = typeof data === 'string' ? data : JSON.stringify(data);
  return `${event ? `event: ${event}\n` : ''}data: ${text}\n\n`;
}

// ---------- OpenAI-compatible chat completions ----------

/** The chunks of a streamed text answer; `usage` goes out on a last chunk without choices. */
export function openaiText(pieces, { usage = { prompt_tokens: 10, completion_tokens: 5 }, finish = 'stop' } = {}) {
  const list = Array.isArray(pieces) ? pieces : [pieces];
  const chunks = [chunk({ role: 'assistant', content: '' })];
  for (const content of list) chunks.push(chunk({ content }));
  chunks.push(chunk({}, finish));
  if (usage) chunks.push(usageChunk(usage));
  chunks.push('data: [DONE]\n\n');
  return chunks;
}

/**
 * The chunks of an answer that calls tools: `calls` is [{ id, name, args }] where `args` is the
 * argument text (a value other than a string is written as JSON). `text` comes first when given.
 */
export function openaiToolCalls(calls, { text = '', usage = { prompt_tokens: 20, completion_tokens: 8 } } = {}) {
  const chunks = [chunk({ role: 'assistant', content: text || null })];
  calls.forEach((call, index) => {
    const args = typeof call.args === 'string' ? call.args : JSON.stringify(call.args ?? {});
    chunks.push(
      chunk({ tool_calls: [{ index, id: call.id, type: 'function', function: { name: call.name, arguments: '' } }] }),
    );
    // Two pieces, as services send them: the reader has to join the argument text.
    const half = Math.floor(args.length / 2);
    for (const piece of [args.slice(0, half), args.slice(half)]) {
      if (piece) chunks.push(chunk({ tool_calls: [{ index, function: { arguments: piece } }] }));
    }
  });
  chunks.push(chunk({}, 'tool_calls'));
  if (usage) chunks.push(usageChunk(usage));
  chunks.push('data: [DONE]\n\n');
  return chunks;
}

function chunk(delta, finishReason = null) {
  return sse({
    id: 'chatcmpl-e2e',
    object: 'chat.completion.chunk',
    created: 1_700_000_000,
    model: 'e2e-model',
    choices: [{ index: 0, delta, finish_reason: finishReason }],
  });
}

function usageChunk(usage) {
  return sse({
    id: 'chatcmpl-e2e',
    object: 'chat.completion.chunk',
    created: 1_700_000_000,
    model: 'e2e-model',
    choices: [],
    usage: { ...usage, total_tokens: (usage.prompt_tokens ?? 0) + (usage.completion_tokens ?? 0) },
  });
}

// ---------- Anthropic messages ----------

/** The events of a streamed text answer. */
export function anthropicText(pieces, { inputTokens = 10, outputTokens = 5, stopReason = 'end_turn' } = {}) {
  const list = Array.isArray(pieces) ? pieces : [pieces];
  return [
    messageStart(inputTokens),
    sse({ type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } }, 'content_block_start'),
    ...list.map((text) =>
      sse({ type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text } }, 'content_block_delta'),
    ),
    sse({ type: 'content_block_stop', index: 0 }, 'content_block_stop'),
    messageEnd(stopReason, outputTokens),
  ];
}

/** The events of an answer that calls tools: `calls` is [{ id, name, args }], `text` first when given. */
export function anthropicToolUse(calls, { text = '', inputTokens = 20, outputTokens = 8 } = {}) {
  const events = [messageStart(inputTokens)];
  let index = 0;
  if (text) {
    events.push(
      sse({ type: 'content_block_start', index, content_block: { type: 'text', text: '' } }, 'content_block_start'),
      sse({ type: 'content_block_delta', index, delta: { type: 'text_delta', text } }, 'content_block_delta'),
      sse({ type: 'content_block_stop', index }, 'content_block_stop'),
    );
    index += 1;
  }
  for (const call of calls) {
    const args = typeof call.args === 'string' ? call.args : JSON.stringify(call.args ?? {});
    events.push(
      sse(
        { type: 'content_block_start', index, content_block: { type: 'tool_use', id: call.id, name: call.name, input: {} } },
        'content_block_start',
      ),
    );
    const half = Math.floor(args.length / 2);
    for (const piece of [args.slice(0, half), args.slice(half)]) {
      if (piece) {
        events.push(
          sse({ type: 'content_block_delta', index, delta: { type: 'input_json_delta', partial_json: piece } }, 'content_block_delta'),
        );
      }
    }
    events.push(sse({ type: 'content_block_stop', index }, 'content_block_stop'));
    index += 1;
  }
  events.push(messageEnd('tool_use', outputTokens));
  return events;
}

/** An error event inside an Anthropic stream (after a 200 head). */
export function anthropicStreamError(message = 'Overloaded') {
  return sse({ type: 'error', error: { type: 'overloaded_error', message } }, 'error');
}

function messageStart(inputTokens) {
  return sse(
    {
      type: 'message_start',
      message: {
        id: 'msg_e2e',
        type: 'message',
        role: 'assistant',
        model: 'e2e-model',
        content: [],
        stop_reason: null,
        stop_sequence: null,
        usage: { input_tokens: inputTokens, output_tokens: 1 },
      },
    },
    'message_start',
  );
}

function messageEnd(stopReason, outputTokens) {
  return (
    sse({ type: 'message_delta', delta: { stop_reason: stopReason, stop_sequence: null }, usage: { output_tokens: outputTokens } }, 'message_delta') +
    sse({ type: 'message_stop' }, 'message_stop')
  );
}

// ---------- replies ----------

/** A 200 event-stream reply of these chunks. */
export function stream(chunks, { gapMs = 0 } = {}) {
  return { chunks, gapMs };
}

/** A reply that sends `chunks` (maybe none) and then goes silent with the connection open. */
export function stalled(chunks = []) {
  return { chunks, stall: true };
}

/** A complete non-2xx answer with a JSON body, as the services send their errors. */
export function httpError(status, body = { error: { message: 'scripted failure', type: 'server_error' } }) {
  return { status, body: typeof body === 'string' ? body : JSON.stringify(body), contentType: 'application/json' };
}

/**
 * The arguments of `providers_save_config` that point provider `id` at `baseUrl` with a test key.
 * (A key is needed: a provider without one is not registered.)
 */
export function providerConfigArgs(id, baseUrl, apiKey = 'sk-e2e-test') {
  return { payload: { id, enabled: true, api_key: apiKey, base_url: baseUrl } };
}

/** A ~/.vorn/config.toml body that points providers at base addresses: { openai: url, … }. */
export function providersToml(baseUrls, apiKey = 'sk-e2e-test') {
  return Object.entries(baseUrls)
    .map(([id, url]) => `[providers.${id}]\nenabled = true\napi_key = ${JSON.stringify(apiKey)}\nbase_url = ${JSON.stringify(url)}\n`)
    .join('\n');
}

// ---------- the server ----------

/**
 * Starts the server on 127.0.0.1 and a free port. Replies are used in the order pushed; a request
 * that finds none left gets a 500 whose body says so (a test that forgot one fails visibly).
 */
export async function startModelServer() {
  /** @type {Reply[]} */
  const replies = [];
  /** @type {RecordedRequest[]} */
  const requests = [];
  const waiters = [];
  const sockets = new Set();

  const server = http.createServer((req, res) => {
    const parts = [];
    req.on('data', (piece) => parts.push(piece));
    req.on('end', () => {
      const body = Buffer.concat(parts).toString('utf8');
      let json = null;
      try {
        json = JSON.parse(body);
      } catch {
        // Not JSON: kept as text only.
      }
      const headers = {};
      for (let i = 0; i < req.rawHeaders.length; i += 2) headers[req.rawHeaders[i].toLowerCase()] = req.rawHeaders[i + 1];
      const recorded = { method: req.method, path: req.url, headers, body, json };
      requests.push(recorded);
      for (const w of waiters.splice(0)) w();
      let reply = replies.shift();
      // A reply written from what the client sent (a tool result it has to read first).
      if (typeof reply === 'function') {
        try {
          reply = reply(recorded);
        } catch (err) {
          reply = httpError(500, { error: { message: `model server: scripted reply failed: ${err.message}`, type: 'server_error' } });
        }
      }
      answer(res, reply).catch(() => res.destroy());
    });
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });

  async function answer(res, reply) {
    if (!reply) {
      res.writeHead(500, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ error: { message: 'model server: no scripted reply left', type: 'server_error' } }));
      return;
    }
    if (reply.body !== undefined) {
      res.writeHead(reply.status ?? 200, {
        'content-type': reply.contentType ?? 'application/json',
        'content-length': Buffer.byteLength(reply.body),
      });
      res.end(reply.body);
      return;
    }
    res.writeHead(reply.status ?? 200, {
      'content-type': reply.contentType ?? 'text/event-stream',
      'cache-control': 'no-cache',
    });
    res.flushHeaders();
    for (const piece of reply.chunks ?? []) {
      if (reply.gapMs) await sleep(reply.gapMs);
      if (res.destroyed) return;
      res.write(piece);
    }
    if (reply.stall) return; // left open; close() or the client ends it
    res.end();
  }

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();

  return {
    port,
    /** The base address to give a provider (OpenAI-compatible and Anthropic alike). */
    baseUrl: `http://127.0.0.1:${port}/v1`,
    requests,
    /** Queues replies (or functions of the request that make one), used in order. */
    push(...more) {
      replies.push(...more);
    },
    /** Replies not used yet. */
    get pending() {
      return replies.length;
    },
    /** Resolves once at least `count` requests have arrived. */
    async waitForRequests(count, timeoutMs = 30_000) {
      const deadline = Date.now() + timeoutMs;
      while (requests.length < count) {
        const left = deadline - Date.now();
        if (left <= 0) throw new Error(`model server: ${requests.length} of ${count} requests after ${timeoutMs} ms`);
        await new Promise((resolve) => {
          const timer = setTimeout(resolve, Math.min(left, 500));
          waiters.push(() => {
            clearTimeout(timer);
            resolve();
          });
        });
      }
    },
    /** Whether a request's connection is still open (a stalled reply the client has not left). */
    get openConnections() {
      return sockets.size;
    },
    async close() {
      for (const socket of sockets) socket.destroy();
      await new Promise((resolve) => server.close(() => resolve()));
    },
  };
}
