import { bindSettingsSource } from './settingsSource';
import { installFakeBackend } from './testing';
import { trackUsageEvent, type UsageEventName } from './usage';

function optIn(value: boolean | (() => boolean)) {
  bindSettingsSource({
    themeMode: () => 'dark',
    analyticsOptIn: typeof value === 'function' ? value : () => value,
    subscribe: () => () => {},
  });
}

const sent: [UsageEventName, Record<string, unknown> | undefined][] = [
  ['settings_changed', { section: 'ui' }],
  ['tab_opened', undefined],
  ['browser_opened', undefined],
  ['ai_chat_sent', { provider: 'anthropic' }],
  ['ai_tool_invoked', { name: 'read_file' }],
  ['theme_toggled', { mode: 'light' }],
];

describe('trackUsageEvent', () => {
  test('nothing leaves the page while the user has not opted in', async () => {
    const fake = installFakeBackend();
    optIn(false);
    for (const [name, props] of sent) trackUsageEvent(name, props);
    await Promise.resolve();
    expect(fake.calls).toEqual([]);
  });

  test('with opt-in each event goes to the analytics plugin with its props, none when absent', async () => {
    const fake = installFakeBackend();
    optIn(true);
    for (const [name, props] of sent) trackUsageEvent(name, props);
    await Promise.resolve();
    expect(fake.calls).toEqual(
      sent.map(([name, props]) => ({
        cmd: 'plugin:analytics|track',
        args: props === undefined ? { name } : { name, props },
      })),
    );
  });

  test('the opt-in is read at the moment of each call', async () => {
    const fake = installFakeBackend();
    let allowed = true;
    optIn(() => allowed);
    trackUsageEvent('tab_opened');
    allowed = false;
    trackUsageEvent('tab_opened');
    await Promise.resolve();
    expect(fake.calls).toHaveLength(1);
  });

  test('failures are dropped: a rejected send or a broken settings source never reaches the caller', async () => {
    const fake = installFakeBackend();
    fake.reject('plugin:analytics|track', 'offline');
    optIn(true);
    expect(() => trackUsageEvent('tab_opened')).not.toThrow();
    optIn(() => {
      throw new Error('store gone');
    });
    expect(() => trackUsageEvent('tab_opened')).not.toThrow();
    // Let the rejected send settle; an unhandled rejection would fail the run.
    await new Promise((r) => setTimeout(r, 0));
  });
});
