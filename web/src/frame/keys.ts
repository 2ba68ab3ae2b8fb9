// The window's keyboard shortcuts as one table of key tests. On macOS they use ⌘; on Linux every
// ⌘ shortcut also answers to Ctrl+Shift with the same key, since Ctrl alone belongs to the shell.

export type ShortcutAction =
  | 'newTab'
  | 'closeTab'
  | 'openSettings'
  | 'toggleAiSidebar'
  | 'nextTab'
  | 'previousTab'
  | 'toggleFileTree'
  | 'toggleTheme'
  | 'jumpToLatestUnread';

export function isLinuxPage(): boolean {
  return typeof navigator !== 'undefined' && /linux/i.test(navigator.userAgent) && !/android/i.test(navigator.userAgent);
}

interface Chord {
  /** ⌘ is held (Meta). */
  meta: boolean;
  /** Ctrl+Shift standing in for ⌘ on Linux. */
  linux: boolean;
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
  key: string;
  code: string;
}

function chordOf(e: KeyboardEvent): Chord {
  return {
    meta: e.metaKey,
    linux: isLinuxPage() && e.ctrlKey && e.shiftKey && !e.metaKey,
    ctrl: e.ctrlKey,
    shift: e.shiftKey,
    alt: e.altKey,
    key: e.key,
    code: e.code,
  };
}

const isLetter = (c: Chord, letter: string) =>
  c.key.toLowerCase() === letter || c.code === `Key${letter.toUpperCase()}`;

interface Rule {
  action: ShortcutAction;
  test(c: Chord): boolean;
  /** Also kept from the page's other listeners, not only from the default action. */
  exclusive?: boolean;
}

const RULES: Rule[] = [
  { action: 'newTab', test: (c) => (c.meta && !c.shift && c.key.toLowerCase() === 't') || (c.linux && isLetter(c, 't')) },
  { action: 'closeTab', test: (c) => (c.meta && !c.shift && c.key.toLowerCase() === 'w') || (c.linux && isLetter(c, 'w')) },
  { action: 'openSettings', test: (c) => (c.meta && !c.shift && c.key === ',') || (c.linux && (c.key === ',' || c.code === 'Comma')) },
  { action: 'toggleAiSidebar', test: (c) => (c.meta && !c.shift && c.key === '/') || (c.linux && (c.key === '/' || c.code === 'Slash')) },
  {
    action: 'nextTab',
    test: (c) => (c.meta && c.shift || c.linux) && (c.key === ']' || c.key === '}' || c.code === 'BracketRight'),
  },
  {
    action: 'previousTab',
    test: (c) => (c.meta && c.shift || c.linux) && (c.key === '[' || c.key === '{' || c.code === 'BracketLeft'),
  },
  {
    action: 'toggleFileTree',
    exclusive: true,
    test: (c) => ((c.meta || c.ctrl) && !c.alt && !c.shift && c.key === 'b') || (c.linux && isLetter(c, 'b')),
  },
  {
    action: 'toggleTheme',
    exclusive: true,
    test: (c) => (c.meta || c.ctrl) && c.shift && !c.alt && c.key.toLowerCase() === 'l',
  },
  {
    action: 'jumpToLatestUnread',
    exclusive: true,
    test: (c) => (c.meta || c.ctrl) && c.shift && !c.alt && c.key.toLowerCase() === 'u',
  },
];

export function matchShortcut(e: KeyboardEvent): { action: ShortcutAction; exclusive: boolean } | null {
  const chord = chordOf(e);
  for (const rule of RULES) {
    if (rule.test(chord)) return { action: rule.action, exclusive: rule.exclusive ?? false };
  }
  return null;
}

/**
 * Whether a terminal should leave this key to the window: the Linux Ctrl+Shift stand-ins for ⌘
 * would otherwise also reach the shell as control characters.
 */
export function isWindowShortcutForTerminal(e: KeyboardEvent): boolean {
  return isLinuxPage() && e.ctrlKey && e.shiftKey && !e.metaKey && matchShortcut(e) !== null;
}

// The keys each shortcut's hint names on Linux, where ⌘ is rarely at hand: the Ctrl+Shift stand-in
// (or plain Ctrl where the table above takes it too).
const LINUX_HINTS: Record<string, string> = {
  '⌘T': 'Ctrl+Shift+T',
  '⌘W': 'Ctrl+Shift+W',
  '⌘,': 'Ctrl+Shift+,',
  '⌘/': 'Ctrl+Shift+/',
  '⌘B': 'Ctrl+B',
  '⌘⇧L': 'Ctrl+Shift+L',
  '⌘⇧U': 'Ctrl+Shift+U',
  '⌘⇧]': 'Ctrl+Shift+]',
  '⌘⇧[': 'Ctrl+Shift+[',
};

/** The hint for a shortcut written the macOS way, as the keys that work on this system. */
export function keyHint(mac: string): string {
  return isLinuxPage() ? (LINUX_HINTS[mac] ?? mac) : mac;
}
