// Plays the app page: one command round trip, then reports what it can see and, once the back
// end says "done", the events it received in order.
const post = (cmd, args) => window.webkit.messageHandlers.vorn.postMessage({ cmd, args });
const received = [];
let taken = 0;
window.__vorn_event = (name, payload) => {
  if (name === 'done') post('report_events', { events: received, taken });
  else received.push(payload);
};
// Large batches come as the answer to this call, as the app's own page takes them.
window.__vorn_take = () => {
  const take = window.webkit.messageHandlers.vornTake;
  take.postMessage(null).then((answer) => {
    taken++;
    for (const [name, payload] of JSON.parse(answer)) window.__vorn_event(name, payload);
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
