// Forwards the window's own shortcuts pressed inside a page (capture phase, before the page).
var KEYS = { b: 'b', t: 't', w: 'w', p: 'p', ',': ',' };
var CODES = { KeyB: 'b', KeyT: 't', KeyW: 'w', KeyP: 'p', Comma: ',' };
document.addEventListener('keydown', function (e) {
  // Only the user's own key presses: a page's synthetic events never reach the application.
  if (!e.isTrusted) return;
  var typed = String(e.key || '').toLowerCase();
  var key = Object.prototype.hasOwnProperty.call(KEYS, typed) ? KEYS[typed]
          : (Object.prototype.hasOwnProperty.call(CODES, e.code) ? CODES[e.code] : null);
  if (key === null) return;
  // Meta, or Ctrl+Shift; plain Ctrl+W/T/B/P belong to the page.
  if (!e.metaKey && !(e.ctrlKey && e.shiftKey)) return;
  e.preventDefault();
  e.stopPropagation();
  vornPost('browser_forward_hotkey', { key: key, meta: !!e.metaKey, ctrl: !!e.ctrlKey,
                                       shift: !!e.shiftKey, alt: !!e.altKey });
}, true);
