import { bindConversationSource } from './inspection';
import { bindSettingsSource } from './settingsSource';
import { onPageStart, startPage } from './startup';

describe('startPage', () => {
  test('applies the theme, runs the start steps, then mounts, even when a step fails', () => {
    window.matchMedia = (() => ({
      matches: false,
      addEventListener() {},
      removeEventListener() {},
    })) as unknown as typeof window.matchMedia;
    bindSettingsSource({ themeMode: () => 'light', analyticsOptIn: () => false, subscribe: () => () => {} });
    const order: string[] = [];
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    onPageStart(() => order.push(`step sees ${document.documentElement.dataset.theme}`));
    onPageStart(() => {
      throw new Error('broken step');
    });
    startPage(() => order.push('mount'));
    expect(order).toEqual(['step sees light', 'mount']);
    expect(error).toHaveBeenCalledTimes(1);
    error.mockRestore();
  });

  test('the inspection hooks read the conversation store, with empty answers before it binds', () => {
    startPage(() => {});
    expect(window.__getChatCid!()).toBeNull();
    expect(window.__getConversationCount!()).toBe(0);
    bindConversationSource({ activeConversationId: () => 'c-9', conversationCount: () => 4 });
    expect(window.__getChatCid!()).toBe('c-9');
    expect(window.__getConversationCount!()).toBe(4);
    bindConversationSource(null);
  });
});
