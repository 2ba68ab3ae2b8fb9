type NativeBase64 = { fromBase64?: (text: string) => Uint8Array };
// The engine's own decoder is several times faster than a loop over atob's string, and terminal
// output passes through here by the megabyte.
const nativeFromBase64 = (Uint8Array as unknown as NativeBase64).fromBase64;

/** Decodes standard Base64 into the exact bytes it encodes. */
export function decodeBase64(text: string): Uint8Array {
  if (nativeFromBase64) return nativeFromBase64.call(Uint8Array, text);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** Encodes bytes as standard Base64 (with padding), as `session_write` expects. */
export function encodeBase64(bytes: Uint8Array): string {
  // Chunked so a large paste does not overflow the argument list of String.fromCharCode.
  let binary = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) {
    binary += String.fromCharCode(...bytes.subarray(i, i + chunk));
  }
  return btoa(binary);
}

/** The number of bytes that a padded standard Base64 text encodes, without decoding it. */
export function base64DecodedLength(text: string): number {
  const padding = text.endsWith('==') ? 2 : text.endsWith('=') ? 1 : 0;
  return Math.max(0, Math.floor((text.length * 3) / 4) - padding);
}
