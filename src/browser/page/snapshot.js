// Walks the page and answers one snapshot request (its id stands where the placeholder below is)
// with the interactive elements it finds.
var REQ = "__REQ_ID__";
function send(form) { vornPost('browser_snapshot_result', { requestId: REQ, result: JSON.stringify(form) }); }
try {
  if (!document.body) {
    send({ error: 'page_not_ready',
           message: '页面还没有加载完成，或该网站无法在内嵌浏览器中渲染（例如 Google 等会拦截自动化访问的网站）。请等 1-2 秒后再 snapshot 一次；若仍然如此，请告诉用户换一个网站，不要反复重试同一个网站。',
           url: String(location.href) });
    return;
  }
  var MAX = 200, MAX_TEXT = 100, MAX_DEPTH = 30;
  var TAGS = { a: 1, button: 1, input: 1, select: 1, textarea: 1, label: 1 };
  var count = 0, list = [];
  var own = function (o, k) { return Object.prototype.hasOwnProperty.call(o, k); };
  var attr = function (el, n) { var v = el.getAttribute(n); return v === null ? null : String(v); };
  function visit(el, depth) {
    if (!el || depth > MAX_DEPTH || list.length >= MAX) return;
    if (!el.tagName) return;
    var tag = String(el.tagName).toLowerCase();
    var text = String(el.textContent || '').trim();
    // An inline onclick attribute counts even though this world does not see the page's
    // handler function itself.
    var interactive = own(TAGS, tag) || el.getAttribute('role') === 'button' ||
                      typeof el.onclick === 'function' || el.hasAttribute('onclick');
    var leaf = text !== '' && el.childElementCount === 0;
    if (interactive || leaf) {
      count += 1;
      var ref = 'r' + count;
      el.setAttribute('data-vorn-ref', ref);
      var name = el.getAttribute('name');
      if (!name) name = el.getAttribute('aria-label');
      if (!name) name = null;
      list.push({ ref: ref, tag: tag, text: text.slice(0, MAX_TEXT), type: attr(el, 'type'),
                  name: name, href: attr(el, 'href') });
    }
    for (var c = el.firstElementChild; c; c = c.nextElementSibling) {
      if (list.length >= MAX) break;
      visit(c, depth + 1);
    }
  }
  visit(document.body, 0);
  send({ url: String(location.href), title: String(document.title), elements: list });
} catch (e) {
  send({ error: String(e) });
}
