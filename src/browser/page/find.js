// The first element in document order whose ref attribute equals `ref`, compared literally.
function vornFind(ref) {
  var all = document.querySelectorAll('[data-vorn-ref]');
  for (var i = 0; i < all.length; i++) if (all[i].getAttribute('data-vorn-ref') === ref) return all[i];
  return null;
}
