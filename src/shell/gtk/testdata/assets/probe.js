// Plays the app page: one command round trip, then reports what it can see and, once the back
// end says "done", the events it received in order. The first half arrives as scripts; on "half"
// the page starts to take batches as the app's own page does, and says so.
const post = (cmd, args) => window.webkit.messageHandlers.vorn.postMessage({ cmd, args });
const received = [];
let taken = 0;
let scripted = 0;
let inTake = false;
let surplus;
let stream;
// The answers to "stream" and to the extra take travel apart from the batches (a stream's batch
// may well come first): the report waits for them.
const answered = [];
window.__vorn_event = (name, payload) => {
  if (!inTake) scripted++;
  if (name === 'half') {
    startTaking();
    post('taking', {});
  } else if (name === 'done') {
    Promise.all(answered).then(() =>
      post('report_events', { events: received, taken, scripted, surplus, stream: stream ?? null }),
    );
  }
  else received.push(payload);
};
// A batch is frames: per event three little-endian lengths (name, payload, bytes), then the name,
// the payload's JSON and the bytes of its "bytes_base64", reported here as that text again.
// Frames from the stream may be a view into a larger buffer, lent until `giveBack` is called.
function deliver(frames, giveBack) {
  taken++;
  inTake = true;
  const buffer = frames.buffer;
  const view = new DataView(buffer);
  const utf8 = new TextDecoder();
  const end = frames.byteOffset + frames.byteLength;
  for (let at = frames.byteOffset; at < end; ) {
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
  inTake = false;
  giveBack?.();
}
// With the page extension the batches come as a stream, each handed to __vorn_frames; without it
// each answer to "take" is a batch in Base64 and two takes wait at a time. Either way one more
// take is answered empty at once.
function startTaking() {
  const take = window.webkit.messageHandlers.vornTake;
  if (window.__vorn_event_stream === true) {
    window.__vorn_frames = deliver;
    answered.push(take.postMessage('stream').then((answer) => (stream = answer)));
  } else {
    const ask = () =>
      take.postMessage('take').then((text) => {
        if (text === '') return;
        deliver(Uint8Array.fromBase64(text));
        ask();
      });
    ask();
    ask();
  }
  answered.push(take.postMessage('take').then((text) => (surplus = text)));
}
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
