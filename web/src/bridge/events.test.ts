import * as events from './events';
import { installFakeBackend } from './testing';

type Subscribe = (cb: (value: unknown) => void) => Promise<() => void>;

// Unfiltered events hand over the payload (or nothing for a bare signal).
const unfiltered: [string, Subscribe, 'payload' | 'nothing'][] = [
  ['pty:cwd-changed', events.onCwdChanged as Subscribe, 'payload'],
  ['app:confirm-quit-requested', events.onConfirmQuitRequested as Subscribe, 'nothing'],
  ['system:metrics', events.onSystemMetrics as Subscribe, 'payload'],
  ['notification:received', events.onNotificationReceived as Subscribe, 'payload'],
  ['providers:changed', events.onProvidersChanged as Subscribe, 'nothing'],
  ['ai:init_required', events.onAiInitRequired as Subscribe, 'payload'],
  ['browser:hotkey', events.onBrowserHotkey as Subscribe, 'payload'],
  ['browser:url_changed', events.onBrowserUrlChanged as Subscribe, 'payload'],
];

type Filtered = (id: string, cb: (value: unknown) => void) => Promise<() => void>;

const byConversation: [string, Filtered, (p: Record<string, unknown>) => unknown][] = [
  ['ai:token', events.onAiToken as Filtered, (p) => p.text],
  ['ai:done', events.onAiDone as Filtered, (p) => p],
  ['ai:error', events.onAiError as Filtered, (p) => p],
  ['ai:tool_request', events.onAiToolRequest as Filtered, (p) => p],
  ['ai:tool_started', events.onAiToolStarted as Filtered, (p) => p],
  ['ai:tool_finished', events.onAiToolFinished as Filtered, (p) => p],
];

describe('event wrappers', () => {
  test.each(unfiltered)('%s reaches its subscriber', async (name, subscribe, gives) => {
    const fake = installFakeBackend();
    const received: unknown[] = [];
    const unlisten = await subscribe((v) => received.push(v));
    const payload = { session_id: 's', any: 1 };
    fake.emit(name, payload);
    fake.emit('some:other-event', payload);
    expect(received).toEqual([gives === 'payload' ? payload : undefined]);
    unlisten();
    fake.emit(name, payload);
    expect(received).toHaveLength(1);
    expect(fake.listenerCount(name)).toBe(0);
  });

  test.each(byConversation)('%s only reaches the conversation it names', async (name, subscribe, pick) => {
    const fake = installFakeBackend();
    const received: unknown[] = [];
    await subscribe('c-1', (v) => received.push(v));
    const mine = { conversation_id: 'c-1', text: 'hi', call_id: 'k' };
    fake.emit(name, { ...mine, conversation_id: 'c-2' });
    fake.emit(name, mine);
    expect(received).toEqual([pick(mine)]);
  });

  test('session:data delivers exactly the emitted bytes, and only to its own session', async () => {
    const fake = installFakeBackend();
    const bytes: Uint8Array[] = [];
    await events.onSessionData('s-1', (b) => bytes.push(b));
    // Raw terminal output is not text: a NUL, a lone continuation byte and 0xff must survive.
    const raw = Uint8Array.from([0x00, 0x1b, 0x5b, 0x41, 0x80, 0xe4, 0xb8, 0xff]);
    const base64 = Buffer.from(raw).toString('base64');
    fake.emit('session:data', { session_id: 's-2', bytes_base64: base64 });
    fake.emit('session:data', { session_id: 's-1', bytes_base64: base64 });
    fake.emit('session:data', { session_id: 's-1', bytes_base64: '' });
    expect(bytes).toEqual([raw, new Uint8Array()]);
  });

  test('session:exit fires for its own session only', async () => {
    const fake = installFakeBackend();
    const exits = vi.fn();
    await events.onSessionExit('s-1', exits);
    fake.emit('session:exit', { session_id: 's-2' });
    expect(exits).not.toHaveBeenCalled();
    fake.emit('session:exit', { session_id: 's-1' });
    expect(exits).toHaveBeenCalledTimes(1);
  });

  test('a subscription whose listen fails rejects and subscribes nothing', async () => {
    const fake = installFakeBackend();
    fake.failingListens.add('system:metrics');
    await expect(events.onSystemMetrics(() => {})).rejects.toThrow('refused');
    expect(fake.listenerCount('system:metrics')).toBe(0);
  });
});
