// What a file's name says about it: its extension, whether it is Markdown, the name shown in the
// status bar and the highlighting, which is loaded only when a file of that kind is first shown.
import type { Extension } from '@codemirror/state';

/** The lower-cased text after the last dot of the last component; none for ".bashrc" or "Makefile". */
export function extensionOf(path: string): string | undefined {
  const name = path.split('/').pop() ?? '';
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return undefined;
  const ext = name.slice(dot + 1).toLowerCase();
  return ext === '' ? undefined : ext;
}

/** The tab's label: the last component, split at a slash or a backslash. */
export function labelOf(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] || path;
}

const MARKDOWN = new Set(['md', 'markdown', 'mdx']);

export function isMarkdown(language: string | undefined): boolean {
  return language !== undefined && MARKDOWN.has(language);
}

const NAMES: Record<string, string> = {
  ts: 'TypeScript',
  tsx: 'TypeScript JSX',
  js: 'JavaScript',
  mjs: 'JavaScript',
  cjs: 'JavaScript',
  jsx: 'JavaScript JSX',
  rs: 'Rust',
  py: 'Python',
  pyi: 'Python',
  md: 'Markdown',
  markdown: 'Markdown',
  mdx: 'Markdown',
  json: 'JSON',
  jsonc: 'JSON',
  html: 'HTML',
  htm: 'HTML',
  css: 'CSS',
};

export function languageName(language: string | undefined): string {
  return (language !== undefined && NAMES[language]) || 'Plain Text';
}

type Loader = () => Promise<Extension>;

const LOADERS: Record<string, Loader> = {
  ts: async () => (await import('@codemirror/lang-javascript')).javascript({ typescript: true }),
  tsx: async () => (await import('@codemirror/lang-javascript')).javascript({ typescript: true, jsx: true }),
  js: async () => (await import('@codemirror/lang-javascript')).javascript(),
  mjs: async () => (await import('@codemirror/lang-javascript')).javascript(),
  cjs: async () => (await import('@codemirror/lang-javascript')).javascript(),
  jsx: async () => (await import('@codemirror/lang-javascript')).javascript({ jsx: true }),
  rs: async () => (await import('@codemirror/lang-rust')).rust(),
  py: async () => (await import('@codemirror/lang-python')).python(),
  pyi: async () => (await import('@codemirror/lang-python')).python(),
  md: async () => (await import('@codemirror/lang-markdown')).markdown(),
  markdown: async () => (await import('@codemirror/lang-markdown')).markdown(),
  mdx: async () => (await import('@codemirror/lang-markdown')).markdown(),
  json: async () => (await import('@codemirror/lang-json')).json(),
  jsonc: async () => (await import('@codemirror/lang-json')).json(),
  html: async () => (await import('@codemirror/lang-html')).html(),
  htm: async () => (await import('@codemirror/lang-html')).html(),
  css: async () => (await import('@codemirror/lang-css')).css(),
};

const loaded = new Map<string, Promise<Extension>>();

/** The highlighting for an extension, loaded once; the empty extension for plain text. */
export function loadHighlighting(language: string | undefined): Promise<Extension> {
  const loader = language !== undefined ? LOADERS[language] : undefined;
  if (!loader) return Promise.resolve([]);
  let pending = loaded.get(language!);
  if (!pending) {
    pending = loader().catch((err) => {
      // A chunk that failed to load may load next time; plain text until then.
      loaded.delete(language!);
      console.warn('加载语法高亮失败', language, err);
      return [] as Extension;
    });
    loaded.set(language!, pending);
  }
  return pending;
}
