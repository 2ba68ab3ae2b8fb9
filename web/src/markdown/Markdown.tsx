// The one Markdown renderer of the page: model answers in the AI sidebar and Markdown previews in
// the editor both come through here. The text is outside input, so raw HTML shows as text, images
// show as their alt text (nothing is fetched), and links never navigate the page (links.ts).
import { memo, useEffect, useMemo, useRef, useState, type MouseEvent, type ReactNode } from 'react';
import ReactMarkdown, { type Components } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { BlockSplitter } from './blocks';
import { openWithSystem, outsideAddress, type LinkOpener } from './links';
import './markdown.css';

export interface MarkdownProps {
  text: string;
  /** Where an allowed link goes; the system opener unless the caller has a better place. */
  onOpenLink?: LinkOpener;
  className?: string;
}

// Inline code longer than this may break anywhere, so a long path does not widen the bubble.
const LONG_INLINE_CODE = 20;

function textOf(node: ReactNode): string {
  if (node === null || node === undefined || typeof node === 'boolean') return '';
  if (typeof node === 'string' || typeof node === 'number') return String(node);
  if (Array.isArray(node)) return node.map(textOf).join('');
  if (typeof node === 'object' && 'props' in node) {
    return textOf((node.props as { children?: ReactNode }).children);
  }
  return '';
}

function CodeBlock({ children }: { children?: ReactNode }) {
  const code = textOf(children).replace(/\n$/, '');
  if (!code.includes('\n')) return <pre className="md-pre">{children}</pre>;
  const copy = () => {
    try {
      navigator.clipboard?.writeText(code).catch(() => {});
    } catch {
      // A page without clipboard access copies nothing; that is all.
    }
  };
  return (
    <div className="md-codeblock">
      <button type="button" className="md-copy" aria-label="复制代码" onClick={copy}>
        复制
      </button>
      <pre className="md-pre">{children}</pre>
    </div>
  );
}

function buildComponents(open: LinkOpener): Components {
  return {
    a({ href, children, title }) {
      const address = outsideAddress(href);
      const follow = (e: MouseEvent<HTMLAnchorElement>) => {
        e.preventDefault();
        if (address) open(address);
      };
      // Middle clicks and the like must not open the page's own window either.
      const swallow = (e: MouseEvent<HTMLAnchorElement>) => e.preventDefault();
      return (
        <a
          href={address ?? undefined}
          title={title ?? undefined}
          target="_blank"
          rel="noreferrer noopener"
          className={address ? 'md-link' : 'md-link inert'}
          onClick={follow}
          onAuxClick={swallow}
        >
          {children}
        </a>
      );
    },
    img({ alt }) {
      return <span className="md-img-alt">{alt ?? ''}</span>;
    },
    pre({ children }) {
      return <CodeBlock>{children}</CodeBlock>;
    },
    code({ className, children }) {
      const text = textOf(children);
      const long = !className && !text.includes('\n') && text.length > LONG_INLINE_CODE;
      return <code className={[className, long ? 'md-code-long' : ''].filter(Boolean).join(' ') || undefined}>{children}</code>;
    },
    table({ children }) {
      return (
        <div className="md-table-wrap">
          <table>{children}</table>
        </div>
      );
    },
  };
}

const PLUGINS = [remarkGfm];

const Block = memo(function Block(props: { text: string; components: Components }) {
  return (
    <ReactMarkdown remarkPlugins={PLUGINS} components={props.components}>
      {props.text}
    </ReactMarkdown>
  );
});

// How many blocks that arrive in one update are parsed in that update. An answer streamed faster
// than the page draws lands in bursts of many paragraphs at once; parsing them all would stall that
// frame, so the rest show as their plain text until their turn comes in the next frames.
export const NEW_BLOCKS_PER_FRAME = 4;

export function Markdown({ text, onOpenLink, className }: MarkdownProps) {
  const components = useMemo(() => buildComponents(onOpenLink ?? openWithSystem), [onOpenLink]);
  // A streamed answer grows at its end: only its last block is split and parsed again.
  const splitter = useRef<BlockSplitter | null>(null);
  splitter.current ??= new BlockSplitter();
  const blocks = splitter.current.split(text);
  // Blocks [0, parsed) have been drawn parsed; a first drawing parses everything.
  const parsed = useRef(-1);
  const [, nextTurn] = useState(0);
  const upTo = parsed.current < 0 ? blocks.length : Math.min(blocks.length, parsed.current + NEW_BLOCKS_PER_FRAME);
  useEffect(() => {
    parsed.current = upTo;
    if (upTo >= blocks.length) return;
    const frame = requestAnimationFrame(() => nextTurn((n) => n + 1));
    return () => cancelAnimationFrame(frame);
  });
  return (
    <div className={`md ${className ?? ''}`}>
      {blocks.map((block, i) =>
        i < upTo ? (
          <Block key={i} text={block} components={components} />
        ) : (
          <div key={i} className="md-pending">
            {block}
          </div>
        ),
      )}
    </div>
  );
}
