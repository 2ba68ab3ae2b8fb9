// The terminal colour themes. The settings dialog shows them in this order; a view resolves the
// chosen id against the window's dark or light mode, switching to a paired theme when one exists.
import type { ThemeMode } from '../bridge';

export interface TerminalColors {
  foreground?: string;
  background?: string;
  cursor?: string;
  cursorAccent?: string;
  selectionBackground?: string;
  black?: string;
  red?: string;
  green?: string;
  yellow?: string;
  blue?: string;
  magenta?: string;
  cyan?: string;
  white?: string;
  brightBlack?: string;
  brightRed?: string;
  brightGreen?: string;
  brightYellow?: string;
  brightBlue?: string;
  brightMagenta?: string;
  brightCyan?: string;
  brightWhite?: string;
}

export interface TerminalTheme {
  id: string;
  display_name: string;
  mode: 'dark' | 'light';
  pairLight?: string;
  pairDark?: string;
  preview: [string, string, string, string];
  colors: TerminalColors;
}

const ANSI_NAMES = [
  'black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white',
  'brightBlack', 'brightRed', 'brightGreen', 'brightYellow', 'brightBlue', 'brightMagenta',
  'brightCyan', 'brightWhite',
] as const;

function palette(
  [foreground, background, cursor, cursorAccent, selectionBackground]: string[],
  ansi: string,
): TerminalColors {
  const colors: TerminalColors = { foreground, background, cursor, cursorAccent, selectionBackground };
  ansi.split(' ').forEach((value, i) => {
    colors[ANSI_NAMES[i]] = value;
  });
  return colors;
}

const SOLARIZED_ANSI =
  '#073642 #dc322f #859900 #b58900 #268bd2 #d33682 #2aa198 #eee8d5 #002b36 #cb4b16 #586e75 #657b83 #839496 #6c71c4 #93a1a1 #fdf6e3';
const LIGHT_ANSI =
  '#383a42 #e45649 #50a14f #c18401 #4078f2 #a626a4 #0184bc #a0a1a7 #696c77 #ca1243 #50a14f #986801 #4078f2 #a626a4 #0184bc #383a42';

export const TERMINAL_THEMES: TerminalTheme[] = [
  {
    id: 'default', display_name: '默认', mode: 'dark', pairLight: 'github-light',
    preview: ['#09090b', '#e4e4e7', '#10b981', '#f43f5e'],
    colors: { background: '#09090b' },
  },
  {
    id: 'dracula', display_name: 'Dracula', mode: 'dark',
    preview: ['#282a36', '#f8f8f2', '#bd93f9', '#ff79c6'],
    colors: palette(['#f8f8f2', '#282a36', '#f8f8f2', '#282a36', '#44475a'],
      '#21222c #ff5555 #50fa7b #f1fa8c #bd93f9 #ff79c6 #8be9fd #f8f8f2 #6272a4 #ff6e6e #69ff94 #ffffa5 #d6acff #ff92df #a4ffff #ffffff'),
  },
  {
    id: 'solarized-dark', display_name: 'Solarized Dark', mode: 'dark', pairLight: 'solarized-light',
    preview: ['#002b36', '#839496', '#268bd2', '#dc322f'],
    colors: palette(['#839496', '#002b36', '#93a1a1', '#002b36', '#073642'], SOLARIZED_ANSI),
  },
  {
    id: 'solarized-light', display_name: 'Solarized Light', mode: 'light', pairDark: 'solarized-dark',
    preview: ['#fdf6e3', '#657b83', '#268bd2', '#dc322f'],
    colors: palette(['#657b83', '#fdf6e3', '#586e75', '#fdf6e3', '#eee8d5'], SOLARIZED_ANSI),
  },
  {
    id: 'one-dark', display_name: 'One Dark', mode: 'dark', pairLight: 'one-light',
    preview: ['#282c34', '#abb2bf', '#61afef', '#e06c75'],
    colors: palette(['#abb2bf', '#282c34', '#528bff', '#282c34', '#3e4451'],
      '#282c34 #e06c75 #98c379 #e5c07b #61afef #c678dd #56b6c2 #abb2bf #5c6370 #e06c75 #98c379 #d19a66 #61afef #c678dd #56b6c2 #ffffff'),
  },
  {
    id: 'one-light', display_name: 'One Light', mode: 'light', pairDark: 'one-dark',
    preview: ['#fafafa', '#383a42', '#526fff', '#80cbc4'],
    colors: palette(['#383a42', '#fafafa', '#526fff', '#fafafa', '#80cbc433'], LIGHT_ANSI),
  },
  {
    id: 'homebrew', display_name: 'Homebrew', mode: 'dark',
    preview: ['#000000', '#28fe14', '#23c61f', '#ff5555'],
    colors: palette(['#28fe14', '#000000', '#23c61f', '#000000', '#185c0c'],
      '#000000 #a00000 #00a000 #a0a000 #0000a0 #a000a0 #00a0a0 #a0a0a0 #505050 #ff5050 #28fe14 #ffff50 #5050ff #ff50ff #50ffff #ffffff'),
  },
  {
    id: 'warp', display_name: 'Warp', mode: 'dark',
    preview: ['#1e2335', '#cdd6f4', '#afafff', '#ff8b8b'],
    colors: palette(['#cdd6f4', '#1e2335', '#afafff', '#1e2335', '#414458'],
      '#1e2335 #ff8b8b #a6f0c6 #f5e5a6 #7dc4ff #d6b3ff #9ce0ff #cdd6f4 #5c637a #ffa1a1 #b6ffd6 #fff0b8 #9bd6ff #e6c4ff #b8edff #ffffff'),
  },
  {
    id: 'catppuccin-mocha', display_name: 'Catppuccin Mocha', mode: 'dark',
    preview: ['#1e1e2e', '#cdd6f4', '#cba6f7', '#f5c2e7'],
    colors: palette(['#cdd6f4', '#1e1e2e', '#f5e0dc', '#1e1e2e', '#585b70'],
      '#45475a #f38ba8 #a6e3a1 #f9e2af #89b4fa #cba6f7 #94e2d5 #bac2de #585b70 #f38ba8 #a6e3a1 #f9e2af #89b4fa #cba6f7 #94e2d5 #a6adc8'),
  },
  {
    id: 'github-dark', display_name: 'GitHub Dark', mode: 'dark', pairLight: 'github-light',
    preview: ['#0d1117', '#c9d1d9', '#58a6ff', '#ff7b72'],
    colors: palette(['#c9d1d9', '#0d1117', '#58a6ff', '#0d1117', '#264f78'],
      '#484f58 #ff7b72 #3fb950 #d29922 #58a6ff #bc8cff #39c5cf #b1bac4 #6e7681 #ffa198 #56d364 #e3b341 #79c0ff #d2a8ff #56d4dd #f0f6fc'),
  },
  {
    id: 'github-light', display_name: 'GitHub Light', mode: 'light', pairDark: 'github-dark',
    preview: ['#ffffff', '#24292f', '#0969da', '#cf222e'],
    colors: palette(['#24292f', '#ffffff', '#1f2328', '#ffffff', '#0969da33'],
      '#24292f #cf222e #1a7f37 #9a6700 #0969da #8250df #1b7c83 #6e7781 #57606a #a40e26 #116329 #4d2d00 #0550ae #6639ba #3192aa #8c959f'),
  },
  {
    id: 'monokai-dark', display_name: 'Monokai', mode: 'dark', pairLight: 'monokai-light',
    preview: ['#272822', '#f8f8f2', '#a6e22e', '#f92672'],
    colors: palette(['#f8f8f2', '#272822', '#f8f8f2', '#272822', '#49483e'],
      '#272822 #f92672 #a6e22e #f4bf75 #66d9ef #ae81ff #a1efe4 #f8f8f2 #75715e #f92672 #a6e22e #f4bf75 #66d9ef #ae81ff #a1efe4 #f9f8f5'),
  },
  {
    id: 'monokai-light', display_name: 'Monokai Light', mode: 'light', pairDark: 'monokai-dark',
    preview: ['#fafafa', '#383a42', '#4078f2', '#0184bc'],
    colors: palette(['#383a42', '#fafafa', '#4078f2', '#fafafa', '#0184bc33'], LIGHT_ANSI),
  },
];

const byId = new Map(TERMINAL_THEMES.map((t) => [t.id, t]));

export function systemPrefersLight(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-color-scheme: light)').matches;
}

export function effectiveMode(mode: ThemeMode): 'dark' | 'light' {
  if (mode === 'auto') return systemPrefersLight() ? 'light' : 'dark';
  return mode;
}

/** The theme a view shows for the chosen id under the window's mode. */
export function resolveTheme(id: string, mode: ThemeMode): TerminalTheme {
  const wanted = effectiveMode(mode);
  const chosen = byId.get(id) ?? byId.get('default')!;
  if (chosen.mode === wanted) return chosen;
  const pairId = byId.has(id) ? (wanted === 'light' ? chosen.pairLight : chosen.pairDark) : undefined;
  const pair = pairId ? byId.get(pairId) : undefined;
  if (pair) return pair;
  return byId.get(wanted === 'light' ? 'github-light' : 'github-dark')!;
}
