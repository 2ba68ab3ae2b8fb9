// Loaded by WebKit into the window's web processes. It gives the app page a stream of event
// batches straight from the back end: the window sends one end of a socket pair to the page's
// process, and each batch read from it reaches the page as bytes in one call. A batch handed over
// as the answer to a message costs a Base64 string on both sides, made, copied and hashed in two
// engines, and every collection of the page's engine pays for those strings again.
//
// On the socket, each batch is its 32-bit length (in this machine's byte order: both ends run
// here) and then its frames (see events_frames). Other pages (a browser tab's) get neither the
// flag nor a stream.
#include <fcntl.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include <glib-unix.h>

namespace {

constexpr char kAppOrigin[] = "vorn://localhost/";
// The window's message that carries the socket; the name is shared with the window's side.
constexpr char kStreamMessage[] = "vorn-event-stream";
// Set on the app page's window before its own scripts run, so the page knows to ask for a stream.
constexpr char kStreamFlag[] = "__vorn_event_stream";
// The page's function that takes one batch of frames as a Uint8Array.
constexpr char kDeliver[] = "__vorn_frames";
constexpr char kContextKey[] = "vorn-app-context";
constexpr char kStreamKey[] = "vorn-event-stream";
constexpr size_t kReadSize = 256 << 10;

// One page's end of the socket and the bytes read from it that do not yet make a whole batch.
struct Stream {
  Stream(WebKitWebPage* page, int fd) : page(page), fd(fd) {}
  WebKitWebPage* page;
  int fd;
  guint source = 0;
  std::string pending;

  ~Stream() {
    if (source) g_source_remove(source);
    close(fd);
  }
};

void deliver(WebKitWebPage* page, const char* frames, size_t size) {
  auto* context = static_cast<JSCContext*>(g_object_get_data(G_OBJECT(page), kContextKey));
  if (!context) return;
  JSCValue* take = jsc_context_get_value(context, kDeliver);
  if (jsc_value_is_function(take)) {
    // The engine keeps typed arrays' memory in its own cage: the bytes are copied in, once.
    JSCValue* bytes = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size);
    gsize length = 0;
    if (size > 0) std::memcpy(jsc_value_typed_array_get_data(bytes, &length), frames, size);
    JSCValue* result = jsc_value_function_call(take, JSC_TYPE_VALUE, bytes, G_TYPE_NONE);
    if (result) g_object_unref(result);
    g_object_unref(bytes);
  }
  g_object_unref(take);
}

gboolean on_readable(gint fd, GIOCondition, gpointer data) {
  auto* stream = static_cast<Stream*>(data);
  bool ended = false;
  for (;;) {
    const size_t had = stream->pending.size();
    stream->pending.resize(had + kReadSize);
    const ssize_t n = read(fd, stream->pending.data() + had, kReadSize);
    stream->pending.resize(had + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    ended = n == 0 || errno != EAGAIN;
    break;
  }
  size_t at = 0;
  while (stream->pending.size() - at >= 4) {
    uint32_t size = 0;
    std::memcpy(&size, stream->pending.data() + at, 4);
    if (stream->pending.size() - at - 4 < size) break;
    deliver(stream->page, stream->pending.data() + at + 4, size);
    at += 4 + size;
  }
  stream->pending.erase(0, at);
  if (!ended) return G_SOURCE_CONTINUE;
  stream->source = 0;
  // The window closed its end (a new page, or the window going away): so does the page.
  g_object_set_data(G_OBJECT(stream->page), kStreamKey, nullptr);
  return G_SOURCE_REMOVE;
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), kStreamMessage) != 0) return FALSE;
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (!fds || g_unix_fd_list_get_length(fds) != 1) return TRUE;
  const int fd = g_unix_fd_list_get(fds, 0, nullptr);
  if (fd < 0) return TRUE;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  auto* stream = new Stream(page, fd);
  // Replacing the page's stream ends the old one.
  g_object_set_data_full(G_OBJECT(page), kStreamKey, stream, +[](gpointer p) { delete static_cast<Stream*>(p); });
  stream->source = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable, stream);
  return TRUE;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  const char* uri = webkit_frame_get_uri(frame);
  if (!uri || !g_str_has_prefix(uri, kAppOrigin)) {
    g_object_set_data(G_OBJECT(page), kContextKey, nullptr);
    return;
  }
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* yes = jsc_value_new_boolean(context, TRUE);
  jsc_context_set_value(context, kStreamFlag, yes);
  g_object_unref(yes);
  g_object_set_data_full(G_OBJECT(page), kContextKey, context, g_object_unref);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
