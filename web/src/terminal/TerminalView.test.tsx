import { act, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { encodeBase64 } from '../bridge';
import { Modal } from '../frame/Modal';
import { encodeFrames, installFakeBackend, type FakeBackend } from '../bridge/testing';
import { framedEvents, Lease } from '../bridge/frames';
import { resetSettingsStore, useSettingsStore } from '../settings/settingsStore';
import { allowSlowPanels } from '../test-helpers';
import { widgets } from './fakeWidget';
import { resetOutputFlow, useUnclaimedOutputAcks } from './outputFlow';
import { TerminalArea } from './TerminalArea';
import { resetTabStore, useTabStore } from './tabStore';

vi.mock('./widget', () => import('./fakeWidget'));

const bytes = (text: string) => encodeBase64(new TextEncoder().encode(text));
const flush = () => act(async () => {});

allowSlowPanels();

let fake: FakeBackend;
beforeEach(() => {
  fake = installFakeBackend();
  resetSettingsStore();
  resetTabStore();
  resetOutputFlow();
  widgets.length = 0;
});
afterEach(() => vi.restoreAllMocks());

describe('terminal view', () => {
  // A shell prints its prompt, or ends, before `session_open` has answered; the view must still
  // see both, or the first prompt is lost and the tab of a shell that ended at once stays open.
  test('output and exit sent before session_open answers still reach the view', async () => {
    fake.on('session_open', () => {
      fake.emit('session:data', { session_id: 'other', bytes_base64: bytes('not mine') });
      fake.emit('session:data', { session_id: 's1', bytes_base64: bytes('$ ') });
      fake.emit('session:exit', { session_id: 's1' });
      return 's1';
    });
    useTabStore.getState().addTab();
    render(<TerminalArea />);
    await waitFor(() => expect(useTabStore.getState().tabs).toHaveLength(0));
    expect(widgets[0].text()).toBe('$ ');
    expect(fake.callsOf('session_open')[0].args).toEqual({ cfg: { cols: 80, rows: 24 } });
  });

  test('input goes to the session as base64 and output of a background tab counts as unread', async () => {
    let n = 0;
    fake.on('session_open', () => `s${++n}`);
    const first = useTabStore.getState().addTab();
    useTabStore.getState().addTab();
    render(<TerminalArea />);
    await waitFor(() => expect(useTabStore.getState().tabs.every((t) => t.sessionId)).toBe(true));
    const firstSession = useTabStore.getState().tabs[0].sessionId!;

    widgets[0].inputListener!('ls\r');
    expect(fake.callsOf('session_write').at(-1)!.args).toEqual({ id: firstSession, bytesBase64: bytes('ls\r') });

    act(() => fake.emit('session:data', { session_id: firstSession, bytes_base64: bytes('out') }));
    expect(widgets[0].text()).toBe('out');
    expect(widgets[1].text()).toBe('');
    expect(useTabStore.getState().unreadByTab[first]).toBe(1);
  });

  test('a failed write is logged and the view stays usable', async () => {
    fake.answer('session_open', 's1').reject('session_write', 'session 不存在');
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    useTabStore.getState().addTab();
    render(<TerminalArea />);
    await waitFor(() => expect(useTabStore.getState().tabs[0].sessionId).toBe('s1'));
    widgets[0].inputListener!('x');
    await flush();
    expect(error).toHaveBeenCalledWith('写入失败', 'session 不存在');
  });

  test('a session that opens after its view has gone is closed at once', async () => {
    let answer!: (id: string) => void;
    fake.on('session_open', () => new Promise<string>((resolve) => (answer = resolve)));
    const id = useTabStore.getState().addTab();
    render(<TerminalArea />);
    await waitFor(() => expect(fake.callsOf('session_open')).toHaveLength(1));
    act(() => useTabStore.getState().closeTab(id));
    answer('late');
    await waitFor(() => expect(fake.callsOf('session_close')).toEqual([{ cmd: 'session_close', args: { id: 'late' } }]));
    expect(widgets[0].disposed).toBe(true);
  });

  test('copy with a selection sends nothing; Ctrl+C without one reaches the shell', async () => {
    fake.answer('session_open', 's1');
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    useTabStore.getState().addTab();
    render(<TerminalArea />);
    await waitFor(() => expect(useTabStore.getState().tabs[0].sessionId).toBe('s1'));
    const key = (init: KeyboardEventInit) => widgets[0].keyHandler!(new KeyboardEvent('keydown', init));
    widgets[0].selected = 'picked';
    expect(key({ key: 'c', ctrlKey: true })).toBe(false);
    expect(key({ key: 'c', metaKey: true })).toBe(false);
    expect(writeText).toHaveBeenCalledWith('picked');
    widgets[0].selected = '';
    expect(key({ key: 'c', ctrlKey: true })).toBe(true);
    // The Linux stand-in for ⌘T belongs to the window, not to the shell.
    expect(key({ key: 'T', code: 'KeyT', ctrlKey: true, shiftKey: true })).toBe(false);
  });

  test('settings changes are applied live with the resolved theme', async () => {
    fake.answer('session_open', 's1');
    useTabStore.getState().addTab();
    render(<TerminalArea />);
    expect(widgets[0].options).toMatchObject({ fontSize: 13, lineHeight: 1.2, cursorStyle: 'block' });
    act(() => useSettingsStore.getState().update({ terminal: { theme: 'dracula', font_size: 18 } }));
    expect(widgets[0].options.fontSize).toBe(18);
    expect(widgets[0].options.theme.background).toBe('#282a36');
    act(() => useSettingsStore.getState().update({ ui: { theme_mode: 'light' } }));
    expect(widgets[0].options.theme.background).toBe('#ffffff');
  });

  test('links open with the system only while Ctrl or ⌘ is held', async () => {
    fake.answer('session_open', 's1');
    useTabStore.getState().addTab();
    render(<TerminalArea />);
    widgets[0].onLink(new MouseEvent('click'), 'https://example.test/');
    expect(fake.callsOf('shell_open')).toHaveLength(0);
    widgets[0].onLink(new MouseEvent('click', { ctrlKey: true }), 'https://example.test/');
    expect(fake.callsOf('shell_open')[0].args).toEqual({ url: 'https://example.test/' });
    widgets[0].onLink(new MouseEvent('click', { ctrlKey: true }), 'file:///etc/passwd');
    expect(fake.callsOf('shell_open')).toHaveLength(1);
  });

  test('without an active tab the area offers a new one', async () => {
    render(<TerminalArea />);
    act(() => screen.getByRole('button', { name: '新建标签' }).click());
    expect(useTabStore.getState().tabs).toHaveLength(1);
  });
});

// A key never waits for the answer to an earlier one: each input goes out at once, in the order
// typed (the back end keeps a tab's writes in that order).
test('keys go out at once while earlier writes are still unanswered', async () => {
  const answers: Array<() => void> = [];
  fake.answer('session_open', 's1').on('session_write', () => new Promise<void>((r) => answers.push(r)));
  useTabStore.getState().addTab();
  render(<TerminalArea />);
  await waitFor(() => expect(useTabStore.getState().tabs[0].sessionId).toBe('s1'));
  for (const key of ['e', 'c', 'h', 'o']) widgets[0].inputListener!(key);
  expect(fake.callsOf('session_write').map((c) => c.args)).toEqual(
    ['e', 'c', 'h', 'o'].map((k) => ({ id: 's1', bytesBase64: bytes(k) })),
  );
  expect(answers).toHaveLength(4);
});

// Flow control: the back end holds a shell back until the page acknowledges its output, so every
// byte that reaches the page must be acknowledged exactly once — after the widget has written it,
// on arrival when no view shows the session, and at once for what a view leaves unwritten when it
// goes — or a tab stalls for good (too few) or floods the page (too many).
describe('output acknowledgements', () => {
  function Acker() {
    useUnclaimedOutputAcks();
    return null;
  }
  const acked = (id: string) =>
    fake
      .callsOf('session_ack')
      .filter((c) => c.args.id === id)
      .reduce((n, c) => n + (c.args.bytes as number), 0);

  test('each byte is acknowledged once: after the write, on arrival when unclaimed, on removal', async () => {
    fake.on('session_open', () => {
      // Arrives before the view knows its id: nobody's yet, so acknowledged on arrival.
      fake.emit('session:data', { session_id: 's1', bytes_base64: bytes('$ ') });
      return 's1';
    });
    render(<Acker />);
    const tab = useTabStore.getState().addTab();
    render(<TerminalArea />);
    await waitFor(() => expect(useTabStore.getState().tabs[0].sessionId).toBe('s1'));
    await waitFor(() => expect(acked('s1')).toBe(2));
    expect(widgets[0].text()).toBe('$ ');

    act(() => fake.emit('session:data', { session_id: 's1', bytes_base64: bytes('12345') }));
    await flush();
    expect(acked('s1')).toBe(2);
    widgets[0].finishWrites();
    await waitFor(() => expect(acked('s1')).toBe(7));

    // Output of a session without a view (a tab being rebuilt, or an old page's) never waits.
    act(() => fake.emit('session:data', { session_id: 'orphan', bytes_base64: bytes('abc') }));
    await waitFor(() => expect(acked('orphan')).toBe(3));

    act(() => fake.emit('session:data', { session_id: 's1', bytes_base64: bytes('pending') }));
    act(() => useTabStore.getState().closeTab(tab));
    await waitFor(() => expect(acked('s1')).toBe(14));
    widgets[0].finishWrites();
    await flush();
    expect(acked('s1')).toBe(14);
  });

  // Output from the page extension's stream is lent: its memory is used again for later output
  // once given back, so giving it back before the widget has written it would draw other bytes.
  test('lent output goes back only once the widget has written it, or once the view has gone', async () => {
    const lent = (id: string, text: string) => {
      const giveBack = vi.fn();
      const lease = new Lease(giveBack);
      const frames = encodeFrames([['session:data', { session_id: id }, new TextEncoder().encode(text)]]);
      const [[, payload]] = framedEvents(new Uint8Array(frames), lease);
      return { payload, giveBack, handedOut: () => lease.release() };
    };
    const early = lent('s1', '$ ');
    fake.on('session_open', () => {
      // Comes before the view knows its session: kept, so held.
      fake.emit('session:data', early.payload);
      early.handedOut();
      return 's1';
    });
    const tab = useTabStore.getState().addTab();
    render(<TerminalArea />);
    await waitFor(() => expect(widgets[0]?.text()).toBe('$ '));
    expect(early.giveBack).not.toHaveBeenCalled();
    widgets[0].finishWrites();
    expect(early.giveBack).toHaveBeenCalledTimes(1);

    const later = lent('s1', 'abc');
    const other = lent('s2', 'zzz');
    act(() => {
      fake.emit('session:data', later.payload);
      fake.emit('session:data', other.payload);
      later.handedOut();
      other.handedOut();
    });
    expect(other.giveBack).toHaveBeenCalledTimes(1);  // not this view's: not kept
    expect(later.giveBack).not.toHaveBeenCalled();
    act(() => useTabStore.getState().closeTab(tab));
    await waitFor(() => expect(later.giveBack).toHaveBeenCalledTimes(1));
    widgets[0].finishWrites();  // a write the closed view's widget never finished: given back once
    expect(later.giveBack).toHaveBeenCalledTimes(1);
  });

  test('writes finished in one task are acknowledged in one call, without waiting for an earlier answer', async () => {
    const answers: Array<() => void> = [];
    fake.answer('session_open', 's1').on('session_ack', () => new Promise<void>((r) => answers.push(r)));
    useTabStore.getState().addTab();
    render(<TerminalArea />);
    await waitFor(() => expect(useTabStore.getState().tabs[0].sessionId).toBe('s1'));
    for (const text of ['a', 'bb', 'ccc']) act(() => fake.emit('session:data', { session_id: 's1', bytes_base64: bytes(text) }));
    widgets[0].finishWrites();
    await waitFor(() => expect(fake.callsOf('session_ack').map((c) => c.args.bytes)).toEqual([6]));
    // The first answer has not come; the next written bytes go out all the same.
    act(() => fake.emit('session:data', { session_id: 's1', bytes_base64: bytes('dddd') }));
    widgets[0].finishWrites();
    await waitFor(() => expect(fake.callsOf('session_ack').map((c) => c.args.bytes)).toEqual([6, 4]));
    expect(answers).toHaveLength(2);
  });
});

// Keys typed after start, after a new tab or a switch, and after a dialog closed must reach the
// active terminal; they once vanished, or hit a close button.
describe('keyboard focus', () => {
  test('the terminal that becomes active takes the focus, and takes it back from a closing dialog', async () => {
    let n = 0;
    fake.on('session_open', () => `s${++n}`);
    useTabStore.getState().addTab();
    render(<TerminalArea />);
    await waitFor(() => expect(widgets[0].focused).toBe(1));
    act(() => {
      useTabStore.getState().addTab();
    });
    await waitFor(() => expect(widgets[1].focused).toBe(1));
    act(() => useTabStore.getState().setActive('tab-1'));
    expect(widgets[0].focused).toBe(2);

    const opener = document.createElement('button');
    document.body.appendChild(opener);
    opener.focus();
    const { rerender } = render(<Modal open onClose={() => {}} label="设置" width={300}>x</Modal>);
    rerender(<Modal open={false} onClose={() => {}} label="设置" width={300}>x</Modal>);
    await waitFor(() => expect(widgets[0].focused).toBe(3));

    // A text field that had the keys before the dialog is left to get them back instead.
    const field = document.createElement('textarea');
    document.body.appendChild(field);
    field.focus();
    const second = render(<Modal open onClose={() => {}} label="审批" width={300}>y</Modal>);
    second.rerender(<Modal open={false} onClose={() => {}} label="审批" width={300}>y</Modal>);
    await flush();
    expect(widgets[0].focused).toBe(3);
  });
});
