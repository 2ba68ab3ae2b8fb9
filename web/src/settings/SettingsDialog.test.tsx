import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, test } from 'vitest';
import { installFakeBackend, type FakeBackend } from '../bridge/testing';
import { allowSlowPanels } from '../test-helpers';
import { initialSettings } from './defaults';
import { clampField, MAX_ACTIVE_RANGE, SUSPEND_MINUTES_RANGE } from './pages';
import { resetSettingsDialogPage, SettingsDialog } from './SettingsDialog';
import { resetSettingsStore, useSettingsStore } from './settingsStore';

const STORED_DEFAULT_FONT = "'JetBrains Mono', 'SF Mono', Menlo, Consolas, 'Cascadia Code', 'Courier New', monospace";

allowSlowPanels();

let fake: FakeBackend;
beforeEach(() => {
  fake = installFakeBackend();
  resetSettingsStore();
  resetSettingsDialogPage();
});

describe('settings dialog', () => {
  test('loads when opened before the settings arrived and shows a stored font stack as custom', async () => {
    const stored = initialSettings();
    stored.terminal.font_family = STORED_DEFAULT_FONT;
    fake.answer('settings_get', stored);
    render(<SettingsDialog open onClose={() => {}} />);
    await waitFor(() => expect(useSettingsStore.getState().synced).toBe(true));
    const select = screen.getByRole('combobox', { name: '字体族' }) as HTMLSelectElement;
    expect(select.selectedOptions[0].textContent).toBe('── 自定义（在下方编辑）──');
    fireEvent.change(select, { target: { value: "'Fira Code', Menlo, monospace" } });
    expect(useSettingsStore.getState().settings.terminal.font_family).toBe("'Fira Code', Menlo, monospace");
    fireEvent.change(screen.getByRole('slider', { name: '字号' }), { target: { value: '18' } });
    expect(useSettingsStore.getState().settings.terminal.font_size).toBe(18);
    expect(fake.callsOf('browser_hide_all_active')).toHaveLength(1);
  });

  test('the page chosen last comes back at the next opening', () => {
    const { rerender } = render(<SettingsDialog open onClose={() => {}} />);
    expect(screen.getByRole('slider', { name: '字号' })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: '外观' }));
    fireEvent.click(screen.getByRole('radio', { name: 'ActivityBar 顶部' }));
    expect(useSettingsStore.getState().settings.ui.activity_bar_position).toBe('top');
    rerender(<SettingsDialog open={false} onClose={() => {}} />);
    rerender(<SettingsDialog open onClose={() => {}} />);
    expect(screen.getByRole('radio', { name: 'ActivityBar 顶部' })).toHaveAttribute('aria-checked', 'true');
  });

  test.each([
    ['0', MAX_ACTIVE_RANGE, 1],
    ['25', MAX_ACTIVE_RANGE, 10],
    ['2.7', MAX_ACTIVE_RANGE, 2],
    ['', MAX_ACTIVE_RANGE, 1],
    ['abc', MAX_ACTIVE_RANGE, 3],
    ['abc', SUSPEND_MINUTES_RANGE, 5],
    ['61', SUSPEND_MINUTES_RANGE, 60],
  ])('a number field reading %s stores %i', (text, range, stored) => {
    expect(clampField(text, range)).toBe(stored);
  });

  test('the browser page shows the budget of the active-tab limit', () => {
    render(<SettingsDialog open onClose={() => {}} />);
    fireEvent.click(screen.getByRole('button', { name: '浏览器' }));
    fireEvent.change(screen.getByRole('spinbutton', { name: '同时 active 上限（个）' }), { target: { value: '4' } });
    expect(document.querySelector('.settings-accent')?.textContent).toBe('+600\u00a0MB');
  });
});
