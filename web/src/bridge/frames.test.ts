import { framedEvents, payloadByteLength, payloadBytes } from './frames';
import { encodeFrames } from './testing';

describe('frames of a batch of events', () => {
  test('output comes back as its bytes and as the Base64 field the payload had', () => {
    const bytes = Uint8Array.from([0, 255, 0x1b, 0x5b, 0x41, 10]);
    const events = framedEvents(
      new Uint8Array(encodeFrames([
        ['session:data', { session_id: 's-1' }, bytes],
        ['notification:received', { message: 'é "x"\n' }],
        ['bare', {}, new Uint8Array()],
        ['app:confirm-quit-requested', null],
      ])),
    );
    expect(events.map(([name]) => name)).toEqual(['session:data', 'notification:received', 'bare', 'app:confirm-quit-requested']);
    const data = events[0][1] as { session_id: string; bytes_base64: string };
    expect(payloadBytes(data)).toEqual(bytes);
    expect(payloadByteLength(data)).toBe(6);
    // A listener that reads the field, or copies the payload, sees what the back end sent.
    expect(JSON.parse(JSON.stringify(data))).toEqual({ session_id: 's-1', bytes_base64: 'AP8bW0EK' });
    expect(events[1][1]).toEqual({ message: 'é "x"\n' });
    expect(events[2][1]).toEqual({ bytes_base64: '' });
    expect(events[3][1]).toBeNull();
    expect(framedEvents(new Uint8Array())).toEqual([]);
  });

  test('a payload that came as text is decoded from its field', () => {
    const payload = { session_id: 's', bytes_base64: 'aGk=' };
    expect(payloadBytes(payload)).toEqual(Uint8Array.from([0x68, 0x69]));
    expect(payloadByteLength(payload)).toBe(2);
  });

  test.each([
    ['a frame cut inside its bytes', (b: ArrayBuffer) => new Uint8Array(b.slice(0, b.byteLength - 1))],
    ['a frame cut inside its lengths', (b: ArrayBuffer) => new Uint8Array(b.slice(0, 5))],
    // The bytes after the view are no part of the batch, even where its buffer holds them.
    ['a view that ends inside a frame', (b: ArrayBuffer) => new Uint8Array(b, 0, b.byteLength - 1)],
    ['bytes for a payload that is no object', () => new Uint8Array(encodeFrames([['x', 1, Uint8Array.from([1])]]))],
  ])('%s is refused, not misread', (_, damage) => {
    const whole = encodeFrames([['session:data', { session_id: 's' }, Uint8Array.from([1, 2, 3])]]);
    expect(() => framedEvents(damage(whole))).toThrow();
  });
});
