// Where a link in rendered Markdown may lead. Text from a model or a file is outside input, so a
// click never navigates the page itself: only web and mail addresses leave the app, through the
// system opener; anything else (relative paths, fragments, javascript:, data:, file:) does nothing.
import { shellOpen } from '../bridge';

const OUTSIDE_PROTOCOLS = new Set(['http:', 'https:', 'mailto:']);

/** The address to hand to the system opener, or null when the link must stay inert. */
export function outsideAddress(href: string | null | undefined): string | null {
  if (!href) return null;
  let url: URL;
  try {
    // No base: a relative link does not parse, which is exactly what we want.
    url = new URL(href);
  } catch {
    return null;
  }
  if (!OUTSIDE_PROTOCOLS.has(url.protocol)) return null;
  return url.href;
}

export type LinkOpener = (url: string) => void;

export const openWithSystem: LinkOpener = (url) => {
  shellOpen(url).catch((err) => console.warn('shellOpen 失败', err));
};
