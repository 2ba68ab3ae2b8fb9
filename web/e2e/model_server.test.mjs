// The stand-in model service itself, without a window: scripted replies in order, recorded
// requests, the visible failure when a test forgot a reply, and a stalled reply that stays open.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  anthropicText,
  httpError,
  openaiText,
  stalled,
  startModelServer,
  stream,
} from './model_server.mjs';

const post = (url, body, signal) =>
  fetch(url, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body), signal });

test('replies go out in order and every request is recorded', async () => {
  const server = await startModelServer();
  try {
    server.push(stream(openaiText(['Hel', 'lo'])), stream(anthropicText('Hi')), httpError(429));
    const first = await post(`${server.baseUrl}/chat/completions`, { model: 'm', stream: true });
    assert.equal(first.status, 200);
    assert.equal(first.headers.get('content-type'), 'text/event-stream');
    const text = await first.text();
    const deltas = text
      .split('\n\n')
      .filter((e) => e.startsWith('data: {'))
      .map((e) => JSON.parse(e.slice(6)).choices[0]?.delta?.content ?? '')
      .join('');
    assert.equal(deltas, 'Hello');
    assert.ok(text.endsWith('data: [DONE]\n\n'));

    const second = await (await post(`${server.baseUrl}/messages`, { model: 'a' })).text();
    assert.match(second, /^event: message_start\ndata: /);
    assert.match(second, /"text_delta","text":"Hi"/);
    assert.match(second, /event: message_stop\ndata: \{"type":"message_stop"\}\n\n$/);

    assert.equal((await post(`${server.baseUrl}/messages`, {})).status, 429);
    const none = await post(`${server.baseUrl}/messages`, {});
    assert.equal(none.status, 500);
    assert.match(await none.text(), /no scripted reply left/);

    assert.deepEqual(
      server.requests.map((r) => [r.method, r.path]),
      [
        ['POST', '/v1/chat/completions'],
        ['POST', '/v1/messages'],
        ['POST', '/v1/messages'],
        ['POST', '/v1/messages'],
      ],
    );
    assert.deepEqual(server.requests[0].json, { model: 'm', stream: true });
    assert.equal(server.requests[0].headers['content-type'], 'application/json');
  } finally {
    await server.close();
  }
});

test('a stalled reply keeps the connection open until the client leaves', async () => {
  const server = await startModelServer();
  try {
    server.push(stalled(openaiText('partial').slice(0, 2)));
    const abort = new AbortController();
    const res = await post(`${server.baseUrl}/chat/completions`, {}, abort.signal);
    const reader = res.body.getReader();
    const { value } = await reader.read();
    assert.match(Buffer.from(value).toString(), /chat.completion.chunk/);
    await server.waitForRequests(1);
    assert.equal(server.openConnections, 1);
    abort.abort();
    await assert.rejects(reader.read());
  } finally {
    await server.close();
  }
});
