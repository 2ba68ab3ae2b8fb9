import { encodeBase64 } from './base64';
import { holdPayloadBytes, payloadBytes } from './frames';
import { encodeFrames } from './testing';
import { createWebkitTransport, unwrapReply } from './transport';

function fakeWindow(postMessage?: (message: unknown) => Promise<unknown>): Window {
  const w = {} as Window;
  if (postMessage) w.webkit = { messageHandlers: { vorn: { postMessage } } };
  return w;
}

describe('the WebKit transport', () => {
  test('a call posts the JSON text of {cmd, args} to the "vorn" handler and resolves with the ok value', async () => {
    const post = vi.fn(async (_message: unknown) => ({ ok: { a: 1 } }));
    const transport = createWebkitTransport(fakeWindow(post));
    await expect(transport.call('settings_get', { x: '\ud800' })).resolves.toEqual({ a: 1 });
    expect(post).toHaveBeenCalledWith('{"cmd":"settings_get","args":{"x":"\\ud800"}}');
  });

  test('a JSON text reply keeps the order of its members and carries errors the same way', async () => {
    const replies = ['{"ok":{"z":1,"a":{"y":2,"b":3},"m":[{"q":1,"c":2}]}}', '{"err":"refused"}'];
    const transport = createWebkitTransport(fakeWindow(async () => replies.shift()));
    const answer = (await transport.call('x', {})) as Record<string, Record<string, unknown>>;
    expect(JSON.stringify(answer)).toBe('{"z":1,"a":{"y":2,"b":3},"m":[{"q":1,"c":2}]}');
    expect(Object.keys(answer)).toEqual(['z', 'a', 'm']);
    await expect(transport.call('x', {})).rejects.toBe('refused');
  });

  test.each([
    ['a null answer', { ok: null }, null],
    ['a false answer', { ok: false }, false],
  ])('%s is a value, not a failure', async (_label, reply, value) => {
    const transport = createWebkitTransport(fakeWindow(async () => reply));
    await expect(transport.call('x', {})).resolves.toBe(value);
  });

  test('an err reply rejects with the error text itself', async () => {
    const transport = createWebkitTransport(fakeWindow(async () => ({ err: 'Command nope not found' })));
    await expect(transport.call('nope', {})).rejects.toBe('Command nope not found');
  });

  test.each([[undefined], [null], ['text'], [[1]], [{}], ['{"neither":1}'], ['[1]'], ['"ok"'], ['{"ok":']])(
    'a malformed reply %j is a failure, never a silent success',
    (reply) => {
      expect(() => unwrapReply(reply)).toThrow('malformed reply');
    },
  );

  test('without the handler a call rejects instead of hanging', async () => {
    const transport = createWebkitTransport(fakeWindow());
    await expect(transport.call('settings_get', {})).rejects.toThrow('not reachable');
  });

  test('events pushed by the back end reach listeners in order, with name, id and payload', async () => {
    const w = fakeWindow(async () => ({ ok: null }));
    const transport = createWebkitTransport(w);
    const seen: unknown[] = [];
    await transport.listen('a:b', (e) => seen.push(e));
    w.__vorn_event!('a:b', { n: 1 });
    w.__vorn_event!('a:b', undefined);
    w.__vorn_event!('other', { n: 3 });
    expect(seen).toEqual([
      { event: 'a:b', id: expect.any(Number), payload: { n: 1 } },
      { event: 'a:b', id: expect.any(Number), payload: null },
    ]);
  });

  // A back end that holds each take until the test answers it, as the real one holds it until a
  // batch is there.
  function takingWindow() {
    const w = fakeWindow();
    const waiting: ((answer: unknown) => void)[] = [];
    const failing: ((err: Error) => void)[] = [];
    const take = vi.fn(
      (message: unknown) =>
        new Promise<unknown>((resolve, reject) => {
          expect(message).toBe('take');
          waiting.push(resolve);
          failing.push(reject);
        }),
    );
    w.webkit = { messageHandlers: { vornTake: { postMessage: take } } };
    const answer = (value: unknown) => {
      failing.shift();
      waiting.shift()!(value);
    };
    const fail = (err: Error) => {
      waiting.shift();
      failing.shift()!(err);
    };
    return { w, take, answer, fail };
  }

  const batch = (...events: Parameters<typeof encodeFrames>[0]) => encodeBase64(new Uint8Array(encodeFrames(events)));

  test('batches are taken two ahead and delivered in the order they were answered, each take asked again after delivery', async () => {
    const { w, take, answer } = takingWindow();
    const transport = createWebkitTransport(w);
    expect(take).toHaveBeenCalledTimes(2);
    const seen: unknown[] = [];
    await transport.listen('a:b', (e) => seen.push(JSON.parse(JSON.stringify(e.payload))));
    // Events wrapped on the way (as the end-to-end tests do) still see the batches.
    const wrapped = w.__vorn_event!;
    const names: string[] = [];
    w.__vorn_event = (name, payload) => {
      names.push(name);
      wrapped(name, payload);
    };
    answer(batch(['a:b', { n: 1 }], ['other', { n: 2 }], ['a:b', { id: 's' }, Uint8Array.from([104, 105])]));
    answer(batch(['a:b', { n: 3 }]));
    await vi.waitFor(() => expect(seen).toEqual([{ n: 1 }, { id: 's', bytes_base64: 'aGk=' }, { n: 3 }]));
    expect(names).toEqual(['a:b', 'other', 'a:b', 'a:b']);
    // One new take per delivered batch: never more than two wait at the back end.
    expect(take).toHaveBeenCalledTimes(4);
  });

  test('an empty answer ends that line of takes', async () => {
    const { w, take, answer } = takingWindow();
    createWebkitTransport(w);
    answer('');
    answer(batch(['x', 1]));
    await vi.waitFor(() => expect(take).toHaveBeenCalledTimes(3));
    await new Promise((r) => setTimeout(r, 10));
    expect(take).toHaveBeenCalledTimes(3);
  });

  test.each([
    ['cannot be taken', (t: ReturnType<typeof takingWindow>) => t.fail(new Error('gone'))],
    ['comes as something else', (t: ReturnType<typeof takingWindow>) => t.answer({})],
    ['comes cut short', (t: ReturnType<typeof takingWindow>) => t.answer('AAAA')],
    ['is no Base64', (t: ReturnType<typeof takingWindow>) => t.answer('%%%')],
  ])('a batch that %s is reported and the page takes again after a pause', async (_, go) => {
    vi.useFakeTimers();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    try {
      const t = takingWindow();
      createWebkitTransport(t.w);
      go(t);
      await vi.waitFor(() => expect(error).toHaveBeenCalledWith('[bridge] a batch of events was lost', expect.any(Error)));
      expect(t.take).toHaveBeenCalledTimes(2);
      await vi.advanceTimersByTimeAsync(300);
      expect(t.take).toHaveBeenCalledTimes(3);
    } finally {
      error.mockRestore();
      vi.useRealTimers();
    }
  });

  // A window whose page extension set its flag; the back end answers "stream" with `streamAnswer`
  // and holds every take.
  function streamingWindow(streamAnswer: unknown) {
    const w = fakeWindow();
    w.__vorn_event_stream = true;
    const messages: unknown[] = [];
    const post = vi.fn((message: unknown) => {
      messages.push(message);
      return message === 'stream' ? Promise.resolve(streamAnswer) : new Promise<unknown>(() => {});
    });
    w.webkit = { messageHandlers: { vornTake: { postMessage: post } } };
    return { w, messages };
  }

  const frames = (...events: Parameters<typeof encodeFrames>[0]) => new Uint8Array(encodeFrames(events));

  test('with the page extension the page asks for a stream, takes nothing, and gets each batch in order as bytes', async () => {
    const { w, messages } = streamingWindow('ready');
    const transport = createWebkitTransport(w);
    const seen: unknown[] = [];
    await transport.listen('a:b', (e) => seen.push(JSON.parse(JSON.stringify(e.payload))));
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    try {
      w.__vorn_frames!(frames(['a:b', { n: 1 }], ['a:b', { id: 's' }, Uint8Array.from([104, 105])]));
      // A batch cut short is reported; the stream goes on with the next one.
      w.__vorn_frames!(frames(['a:b', { n: 2 }]).subarray(0, 10));
      w.__vorn_frames!(frames(['a:b', { n: 3 }]));
      expect(error).toHaveBeenCalledWith('[bridge] a batch of events was lost', expect.any(Error));
    } finally {
      error.mockRestore();
    }
    expect(seen).toEqual([{ n: 1 }, { id: 's', bytes_base64: 'aGk=' }, { n: 3 }]);
    await new Promise((r) => setTimeout(r, 10));
    expect(messages).toEqual(['stream']);
  });

  test('lent frames go back once handed out and every hold of their bytes is let go; reading them later throws', async () => {
    const { w } = streamingWindow('ready');
    const transport = createWebkitTransport(w);
    const payloads: { bytes_base64: string }[] = [];
    let hold: (() => void) | null = null;
    await transport.listen('session:data', (e) => {
      const payload = e.payload as { bytes_base64: string };
      payloads.push(payload);
      hold ??= holdPayloadBytes(payload);
    });
    const giveBack = vi.fn();
    const data = (id: string, ...bytes: number[]) => ['session:data', { session_id: id }, Uint8Array.from(bytes)] as const;
    w.__vorn_frames!(frames([...data('s', 1, 2)], [...data('t', 3)]), giveBack);
    expect(giveBack).not.toHaveBeenCalled();
    expect(payloadBytes(payloads[0])).toEqual(Uint8Array.from([1, 2]));
    hold!();
    hold!();
    expect(giveBack).toHaveBeenCalledTimes(1);
    expect(() => payloadBytes(payloads[1])).toThrow();
    expect(() => payloads[1].bytes_base64).toThrow();

    const quick = vi.fn();
    w.__vorn_frames!(frames(['a:b', { n: 1 }]), quick);
    expect(quick).toHaveBeenCalledTimes(1);
  });

  test.each([
    ['answers empty', ''],
    ['answers something else', {}],
  ])('when the back end %s to "stream", the page takes its batches instead', async (_, answer) => {
    const { w, messages } = streamingWindow(answer);
    createWebkitTransport(w);
    await vi.waitFor(() => expect(messages).toEqual(['stream', 'take', 'take']));
    expect(w.__vorn_frames).toBeUndefined();
  });

  test('a throwing handler does not keep the event from the others', async () => {
    const w = fakeWindow();
    const transport = createWebkitTransport(w);
    const later = vi.fn();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await transport.listen('e', () => {
      throw new Error('boom');
    });
    await transport.listen('e', later);
    w.__vorn_event!('e', 1);
    expect(later).toHaveBeenCalledTimes(1);
    expect(error).toHaveBeenCalled();
    error.mockRestore();
  });

  test('a handler may unsubscribe another during delivery; that one is skipped', async () => {
    const w = fakeWindow();
    const transport = createWebkitTransport(w);
    const second = vi.fn();
    let unlistenSecond = () => {};
    await transport.listen('e', () => unlistenSecond());
    unlistenSecond = await transport.listen('e', second);
    w.__vorn_event!('e', 1);
    w.__vorn_event!('e', 2);
    expect(second).not.toHaveBeenCalled();
  });
});
