// Text the agent wants to run, shown so that what the user reads is what runs: characters that
// change how text looks without being seen (bidi controls, zero-width and other format characters,
// control characters, unusual spaces) appear as visible escapes such as <U+202E>.
import { Fragment } from 'react';

// Line feeds and tabs read as themselves; a plain space is the only space left alone.
const HIDDEN = /[\p{Cc}\p{Cf}\p{Zl}\p{Zp}\p{Zs}\u115F\u1160\u3164\uFFA0\u034F\uFE00-\uFE0F]/gu;
const PLAIN = new Set(['\n', '\t', ' ']);

export function escapeName(ch: string): string {
  const code = ch.codePointAt(0) ?? 0;
  return `<U+${code.toString(16).toUpperCase().padStart(4, '0')}>`;
}

export interface TextPiece {
  text: string;
  hidden: boolean;
}

export function splitHidden(text: string): TextPiece[] {
  const pieces: TextPiece[] = [];
  let last = 0;
  for (const m of text.matchAll(HIDDEN)) {
    if (PLAIN.has(m[0])) continue;
    const at = m.index ?? 0;
    if (at > last) pieces.push({ text: text.slice(last, at), hidden: false });
    pieces.push({ text: escapeName(m[0]), hidden: true });
    last = at + m[0].length;
  }
  if (last < text.length) pieces.push({ text: text.slice(last), hidden: false });
  return pieces;
}

/** The text with every hidden character written out, as it reads on screen. */
export function visibleText(text: string): string {
  return splitHidden(text)
    .map((p) => p.text)
    .join('');
}

export function Escaped({ text }: { text: string }) {
  return (
    <>
      {splitHidden(text).map((p, i) =>
        p.hidden ? (
          <span key={i} className="hidden-char" title="不可见字符">
            {p.text}
          </span>
        ) : (
          <Fragment key={i}>{p.text}</Fragment>
        ),
      )}
    </>
  );
}
