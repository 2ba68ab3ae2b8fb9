import { decodeBase64, encodeBase64 } from './base64';

describe('base64', () => {
  test('every byte value survives a round trip', () => {
    const all = Uint8Array.from({ length: 256 }, (_, i) => i);
    expect(decodeBase64(encodeBase64(all))).toEqual(all);
    expect(encodeBase64(all)).toBe(Buffer.from(all).toString('base64'));
  });

  test('input longer than one encoding chunk is encoded whole', () => {
    // A large paste crosses the chunk boundary inside the encoder.
    const big = Uint8Array.from({ length: 0x8000 * 2 + 7 }, (_, i) => (i * 31) & 0xff);
    expect(encodeBase64(big)).toBe(Buffer.from(big).toString('base64'));
  });

  test.each([
    ['', []],
    ['aGk=', [0x68, 0x69]],
    ['/w==', [0xff]],
  ])('%j decodes to %j', (text, bytes) => {
    expect(decodeBase64(text)).toEqual(Uint8Array.from(bytes));
  });
});
