// Plays the app page: one command round trip, then reports what it can see and, once the back
// end says "done", the events it received in order.
const post = (cmd, args) => window.webkit.messageHandlers.vorn.postMessage({ cmd, args });
const received = [];
window.__vorn_event = (name, payload) => {
  if (name === 'done') post('report_events', { events: received });
  else received.push(payload);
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
