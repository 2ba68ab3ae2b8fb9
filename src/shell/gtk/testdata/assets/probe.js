// Plays the app page: one command round trip, then reports what it can see and, once the back
// end says "done", the events it received in order.
const post = (cmd, args) => window.webkit.messageHandlers.vorn.postMessage({ cmd, args });
const received = [];
let taken = 0;
window.__vorn_event = (name, payload) => {
  if (name === 'done') post('report_events', { events: received, taken });
  else received.push(payload);
};
// Large batches are taken as frames, as the app's own page takes them: the answer to "take" is
// their Base64; per event three little-endian lengths (name, payload, bytes), then the name, the
// payload's JSON and the bytes of its "bytes_base64", reported here as that text again.
window.__vorn_take = () => {
  const take = window.webkit.messageHandlers.vornTake;
  take.postMessage('take').then((text) => {
    taken++;
    const buffer = Uint8Array.fromBase64(text).buffer;
    const view = new DataView(buffer);
    const utf8 = new TextDecoder();
    for (let at = 0; at < buffer.byteLength; ) {
      const [n, p, b] = [0, 4, 8].map((o) => view.getUint32(at + o, true));
      at += 12;
      const name = utf8.decode(new Uint8Array(buffer, at, n));
      const payload = JSON.parse(utf8.decode(new Uint8Array(buffer, at + n, p)));
      at += n + p;
      if (b !== 0xffffffff) {
        payload.bytes_base64 = btoa(String.fromCharCode(...new Uint8Array(buffer, at, b)));
        at += b;
      }
      window.__vorn_event(name, payload);
    }
    take.postMessage('delivered');
  });
  return true;
};
(async () => {
  const echo = await post('echo', { x: 41 });
  const unknown = await post('missing', {});
  await post('report', {
    echo,
    unknown,
    inlineRan: window.__inline_ran === true,
    hasTabHandler: Boolean(window.webkit.messageHandlers.vornTab),
  });
})();
