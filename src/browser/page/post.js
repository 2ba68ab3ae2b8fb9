// Posts one call to the tab's message handler, which exists only in this isolated world.
function vornPost(cmd, args) {
  var w = window.webkit;
  var h = w && w.messageHandlers && w.messageHandlers.vornTab;
  if (!h || typeof h.postMessage !== 'function') return;
  try { h.postMessage(JSON.stringify({ cmd: cmd, args: args })); } catch (e) {}
}
