import type { AppSettings } from '../bridge';

export const DEFAULT_TERMINAL_FONT = "Menlo, Monaco, 'JetBrains Mono', monospace";

/** What the page shows until the stored settings have arrived (and keeps if they never do). */
export function initialSettings(): AppSettings {
  return {
    terminal: {
      font_family: DEFAULT_TERMINAL_FONT,
      font_size: 13,
      line_height: 1.2,
      cursor_style: 'block',
      theme: 'default',
    },
    shell: { default_shell: '' },
    safety: { whitelist: [], show_low_auto_approved: false },
    browser: { max_active_tabs: 3, suspend_timer_minutes: 5 },
    ui: {
      activity_bar_position: 'right',
      theme_mode: 'dark',
      ai_sidebar_position: 'right',
      file_tree_position: 'left',
      file_tree_width: 240,
      ai_sidebar_width: 360,
      file_preview_dialog: null,
      confirm_quit: true,
    },
    notifications: { sound: true },
    privacy: { analytics_opt_in: true },
    editor: { open_files: [], active_file: null },
  };
}
