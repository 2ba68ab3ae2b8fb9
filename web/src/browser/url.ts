// What the URL bar makes of typed text.

/** Addresses the URL bar shows as an empty field. */
export const BLANK_URLS = new Set(['about:blank', 'about:newtab', '']);

// A loopback host with a port ("localhost:3000", "127.0.0.1:8080", "[::1]:8080") looks like a
// scheme followed by a path; it is an address on this machine, reached over plain http.
const LOOPBACK = /^(localhost|127(?:\.\d{1,3}){3}|\[::1\])(:\d{1,5})?(?:[/?#].*)?$/i;
// Any other host with a port ("example.com:8443/x") is a host, not a scheme either.
const HOST_PORT = /^[a-z0-9.-]+:\d{1,5}(?:[/?#].*)?$/i;
const SCHEME = /^[a-z][a-z0-9+.-]*:/i;

/** The address to load for the text typed in the URL bar, or null when there is none. */
export function normalizeTypedUrl(typed: string): string | null {
  const text = typed.trim();
  if (text === '') return null;
  if (LOOPBACK.test(text)) return `http://${text}`;
  if (HOST_PORT.test(text)) return `https://${text}`;
  if (SCHEME.test(text)) return text;
  return `https://${text}`;
}
