// Loaded by WebKit into the window's web processes. It gives the app page a stream of event
// batches straight from the back end: the window sends one end of a socket pair to the page's
// process, and the batches read from it reach the page as bytes, all that have come in one call.
// A batch handed over as the answer to a message costs a Base64 string on both sides, made, copied
// and hashed in two engines, and every collection of the page's engine pays for those strings again.
//
// On the socket, each batch is its length (a little-endian u32, as in the frames) and then its
// frames (see frames.hpp). Other pages (a browser tab's) get neither the flag nor a stream.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/frames.hpp"
#include "shell/ring_space.hpp"

namespace {

constexpr char kAppOrigin[] = "vorn://localhost/";
// The window's message that carries the socket; the name is shared with the window's side.
constexpr char kStreamMessage[] = "vorn-event-stream";
// Set on the app page's window before its own scripts run, so the page knows to ask for a stream.
constexpr char kStreamFlag[] = "__vorn_event_stream";
// The page's function that takes one run of frames as a Uint8Array, and a function to call once
// it is done with all of them (or undefined).
constexpr char kDeliver[] = "__vorn_frames";
constexpr char kContextKey[] = "vorn-app-context";
constexpr char kRingKey[] = "vorn-output-ring";
constexpr char kStreamKey[] = "vorn-event-stream";
constexpr size_t kReadSize = 1 << 20;
// Bytes read and not yet handed to the page. Terminal output is bounded long before this by its
// flow control; the cap is for anything else, and past it the reader stops reading, so the
// window's side of the socket waits for the page instead of this process growing.
constexpr size_t kMaxArrived = 32 << 20;

// One page's stream. The socket is read on a thread of its own: the page's main thread turns its
// loop only between the terminal's parse slices and frames, and read there it would take one
// socket buffer (about 200 KiB) per turn while the widget, which writes a megabyte in that time,
// ran out of output with the rest already sent. The reader also cuts the batches out and joins
// their output, so the main thread, which the widget keeps busy in a flood, only hands runs over.
// What the reader and the main thread share:
struct Inbox {
  Inbox(WebKitWebPage* page, int fd) : page(page), fd(fd) {}
  ~Inbox() { close(fd); }
  WebKitWebPage* const page;
  const int fd;
  std::mutex mutex;
  std::condition_variable room;
  vorn::shell::frames::Joiner arrived;  // whole batches read, not yet taken by the main thread
  bool reader_waits = false;            // for room: the main thread wakes it after a take
  bool scheduled = false;               // a hand-over is queued on the main thread
  bool ended = false;                   // the window closed its end (or the socket failed)
  bool dropped = false;                 // the page let the stream go: read nothing more, hand nothing over

  bool is_dropped() {
    std::lock_guard lock(mutex);
    return dropped;
  }
};

// Kept on the page; the page letting it go (a new stream, the end of this one, the page going
// away) stops the reader, whose share of the inbox then closes the socket.
struct Stream {
  explicit Stream(std::shared_ptr<Inbox> inbox) : inbox(std::move(inbox)) {}
  std::shared_ptr<Inbox> inbox;

  ~Stream() {
    {
      std::lock_guard lock(inbox->mutex);
      inbox->dropped = true;
    }
    inbox->room.notify_all();
    shutdown(inbox->fd, SHUT_RDWR);  // wakes a read in progress
  }
};

// The app page's output lands in one buffer of the page's engine, used round and round. A typed
// array made per run cost the page's thread, which a flood keeps busy, the engine's zeroing, fresh
// pages from the kernel and the collections all that memory brings: about a twentieth of it. A
// run's region comes back when the page calls the function handed over with it, once it is done
// with every event of the run; a run that finds no room gets an array of its own. Main thread only.
struct Ring {
  static constexpr size_t kBytes = 16 << 20;
  explicit Ring(JSCValue* array) : array(array) {}
  ~Ring() { g_object_unref(array); }
  JSCValue* const array;
  vorn::shell::RingSpace space{kBytes};
};

struct Giver {
  std::shared_ptr<Ring> ring;
  uint64_t id;
  bool given = false;
};

void give_back(gpointer data) {
  auto* giver = static_cast<Giver*>(data);
  if (giver->given) return;
  giver->given = true;
  giver->ring->space.give_back(giver->id);
}

// The page's ring, made the first time its context gets output (a new context drops the old ring).
std::shared_ptr<Ring> ring_of(WebKitWebPage* page, JSCContext* context) {
  auto* ring = static_cast<std::shared_ptr<Ring>*>(g_object_get_data(G_OBJECT(page), kRingKey));
  if (ring) return *ring;
  auto made = std::make_shared<Ring>(jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, Ring::kBytes));
  g_object_set_data_full(G_OBJECT(page), kRingKey, new std::shared_ptr<Ring>(made),
                         +[](gpointer p) { delete static_cast<std::shared_ptr<Ring>*>(p); });
  return made;
}

void deliver(WebKitWebPage* page, std::string_view frames) {
  auto* context = static_cast<JSCContext*>(g_object_get_data(G_OBJECT(page), kContextKey));
  if (!context) return;
  JSCValue* take = jsc_context_get_value(context, kDeliver);
  if (jsc_value_is_function(take)) {
    JSCValue* bytes = nullptr;
    JSCValue* done = nullptr;
    auto ring = ring_of(page, context);
    gsize length = 0;
    if (auto region = ring->space.take(frames.size())) {
      std::memcpy(static_cast<char*>(jsc_value_typed_array_get_data(ring->array, &length)) + region->at, frames.data(),
                  frames.size());
      JSCValue* buffer = jsc_value_typed_array_get_buffer(ring->array);
      bytes = jsc_value_new_typed_array_with_buffer(buffer, JSC_TYPED_ARRAY_UINT8, region->at, frames.size());
      g_object_unref(buffer);
      done = jsc_value_new_function(context, nullptr, G_CALLBACK(give_back), new Giver{ring, region->id},
                                    +[](gpointer p) { delete static_cast<Giver*>(p); }, G_TYPE_NONE, 0);
    } else {
      // The engine keeps typed arrays' memory in its own cage: the bytes are copied in, once.
      bytes = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, frames.size());
      if (!frames.empty()) std::memcpy(jsc_value_typed_array_get_data(bytes, &length), frames.data(), frames.size());
      done = jsc_value_new_undefined(context);
    }
    JSCValue* result = jsc_value_function_call(take, JSC_TYPE_VALUE, bytes, JSC_TYPE_VALUE, done, G_TYPE_NONE);
    if (result) g_object_unref(result);
    g_object_unref(done);
    g_object_unref(bytes);
  }
  g_object_unref(take);
}

// Main thread: hands every whole batch read so far to the page, in one call per run (every
// batch that is in, as one run of frames with a session's output split between batches joined
// again: the widget parses large pieces far faster than small ones). A dropped inbox's page may
// be gone already, so nothing of it is touched then.
gboolean on_arrived(gpointer data) {
  const std::shared_ptr<Inbox> inbox = *static_cast<std::shared_ptr<Inbox>*>(data);
  std::vector<std::string> runs;
  bool ended = false;
  bool wake = false;
  {
    std::lock_guard lock(inbox->mutex);
    if (inbox->dropped) return G_SOURCE_REMOVE;
    inbox->scheduled = false;
    ended = inbox->ended;
    runs = inbox->arrived.take();
    wake = inbox->reader_waits;
  }
  if (wake) inbox->room.notify_all();
  for (const auto& run : runs) {
    deliver(inbox->page, run);
    if (inbox->is_dropped()) return G_SOURCE_REMOVE;
  }
  // The window closed its end (a new page, or the window going away): so does the page.
  if (ended) g_object_set_data(G_OBJECT(inbox->page), kStreamKey, nullptr);
  return G_SOURCE_REMOVE;
}

// Reader thread: reads until the window closes its end or the page drops the stream, and queues
// a hand-over on the main thread whenever batches come to an inbox the main thread has emptied.
void read_stream(std::shared_ptr<Inbox> inbox) {
  std::string buffer(kReadSize, '\0');
  std::string partial;  // the start of a batch not read whole yet
  for (;;) {
    {
      std::unique_lock lock(inbox->mutex);
      while (!inbox->dropped && inbox->arrived.size() >= kMaxArrived) {
        inbox->reader_waits = true;
        inbox->room.wait(lock);
      }
      inbox->reader_waits = false;
      if (inbox->dropped) return;
    }
    const ssize_t n = read(inbox->fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    std::string_view in;
    if (n > 0 && partial.empty()) {
      in = std::string_view(buffer.data(), static_cast<size_t>(n));
    } else if (n > 0) {
      partial.append(buffer.data(), static_cast<size_t>(n));
      in = partial;
    }
    std::vector<std::string_view> batches;
    size_t whole = 0;
    while (in.size() - whole >= 4) {
      const uint32_t length = vorn::shell::frames::get_u32(in, whole);
      if (in.size() - whole - 4 < length) break;
      batches.push_back(in.substr(whole + 4, length));
      whole += 4 + length;
    }
    {
      std::lock_guard lock(inbox->mutex);
      if (inbox->dropped) return;
      for (auto batch : batches) inbox->arrived.add(batch);
      if (n <= 0) inbox->ended = true;
      if (!inbox->scheduled && (!batches.empty() || inbox->ended)) {
        inbox->scheduled = true;
        // A source of its own (not g_main_context_invoke, which may call back on this thread).
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(source, on_arrived, new std::shared_ptr<Inbox>(inbox),
                              +[](gpointer p) { delete static_cast<std::shared_ptr<Inbox>*>(p); });
        g_source_attach(source, g_main_context_default());
        g_source_unref(source);
      }
      if (inbox->ended) return;
    }
    if (partial.empty()) partial.assign(in.substr(whole));
    else partial.erase(0, whole);
  }
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), kStreamMessage) != 0) return FALSE;
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (!fds || g_unix_fd_list_get_length(fds) != 1) return TRUE;
  const int fd = g_unix_fd_list_get(fds, 0, nullptr);
  if (fd < 0) return TRUE;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);  // the reader waits in read
  auto inbox = std::make_shared<Inbox>(page, fd);
  // Replacing the page's stream ends the old one.
  g_object_set_data_full(G_OBJECT(page), kStreamKey, new Stream(inbox), +[](gpointer p) { delete static_cast<Stream*>(p); });
  std::thread(read_stream, std::move(inbox)).detach();
  return TRUE;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  const char* uri = webkit_frame_get_uri(frame);
  if (!uri || !g_str_has_prefix(uri, kAppOrigin)) {
    g_object_set_data(G_OBJECT(page), kRingKey, nullptr);
    g_object_set_data(G_OBJECT(page), kContextKey, nullptr);
    return;
  }
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* yes = jsc_value_new_boolean(context, TRUE);
  jsc_context_set_value(context, kStreamFlag, yes);
  g_object_unref(yes);
  g_object_set_data(G_OBJECT(page), kRingKey, nullptr);  // a new page's output starts a ring of its own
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
