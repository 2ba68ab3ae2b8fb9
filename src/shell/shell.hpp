#pragma once
// The webview shell as the rest of the program sees it: one window with the app page, child
// webviews for browser tabs, page calls in, events out, close interception and exit.
//
// Thread rules (the GTK implementation enforces them; the fake records them):
// - run() is called once on the main thread and returns when the event loop has ended.
// - Every webview operation (the *_child functions, eval_main) runs on the main thread; from any
//   other thread go through dispatch().
// - emit(), dispatch(), exit() and notify() may be called from any thread.
// - Page calls are delivered on one serial delivery thread that is never the main thread, in the
//   order the pages sent them, so a command that reads files never holds the window up.
// - Handlers are installed before run() and never changed afterwards.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base64.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "ipc/command.hpp"

namespace vorn::shell {

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct WindowConfig {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool maximized = false;
  bool dark = false;
  Rgba background;
  // Path of the page inside the app scheme, such as "index.html".
  std::string page;
};

struct Bounds {
  double x = 0, y = 0, w = 0, h = 0;
};

// Who sent a page call. The shell decides this from the webview the message arrived on, never
// from anything inside the message.
enum class Origin { AppPage, BrowserTab };

struct PageCall {
  Origin origin = Origin::AppPage;
  ipc::Invocation invocation;  // invocation.webview names the sending webview
};

enum class CloseDecision { Allow, Cancel };

enum class NotificationSound { Default, Silent };

// What a child webview's page loads did: a navigation started, a load failed (with the engine's
// text), or the page's web process ended.
enum class ChildLoad { Started, Failed, Crashed };

class Shell {
 public:
  virtual ~Shell() = default;

  // --- handlers (install before run) ---
  // Called on the delivery thread for every page call. The handler answers the call's responder
  // exactly once, now or later from any thread.
  virtual void on_page_call(std::function<void(PageCall)> handler) = 0;
  // Called on the main thread when the user asks to close a window.
  virtual void on_close_requested(std::function<CloseDecision(std::string_view window_label)> handler) = 0;
  // Called once on the main thread after the window exists.
  virtual void on_ready(std::function<void()> handler) = 0;
  // Called once on the main thread after the event loop has decided to end, before run() returns.
  virtual void on_exit(std::function<void()> handler) = 0;
  // Called on the main thread when the app page loads a new document after its first one: the
  // page that held the terminal tabs is gone, and with it everything it knew.
  virtual void on_page_reloaded(std::function<void()> handler) = 0;

  // Creates the window from `config`, runs the event loop and returns the exit status.
  virtual int run() = 0;

  // --- any thread ---
  virtual void dispatch(std::function<void()> fn) = 0;
  // Delivers `event` with `payload` into the app page only, in the order of the emits. The queue
  // to the page is bounded: a sender other than the main thread waits while it is full.
  virtual void emit(std::string_view event, json::Record payload) = 0;
  // As emit(), with `bytes` as the payload's "bytes_base64" on the page (see EventSink).
  virtual void emit_bytes(std::string_view event, json::Record payload, std::string bytes) {
    payload["bytes_base64"] = base64::encode(bytes);
    emit(event, std::move(payload));
  }
  // Ends the event loop with `code`; no close request is raised.
  virtual void exit(int code) = 0;
  // Shows an operating-system notification; `body` is plain text (the shell escapes it for servers
  // that read markup). A missing notification service is not an error.
  virtual void notify(std::string title, std::string body, NotificationSound sound) = 0;

  // --- main thread only: child webviews inside the main window ---
  // `init_script` runs in the isolated script world at the start of every top-level document;
  // the tab's message handler exists only in that world, so the page's own scripts and frames
  // cannot post to it. Tabs never load the app scheme, open windows or start downloads.
  virtual Result<void> create_child(const std::string& label, const std::string& url, Bounds bounds,
                                    const std::string& init_script) = 0;
  virtual Result<void> close_child(const std::string& label) = 0;
  virtual Result<void> navigate_child(const std::string& label, const std::string& url) = 0;
  virtual Result<void> set_child_bounds(const std::string& label, Bounds bounds) = 0;
  virtual Result<void> set_child_visible(const std::string& label, bool visible) = 0;
  // Evaluates `script` in the child's page (its own world, or the isolated one); `done` gets the
  // result as JSON text or the error, on the main thread.
  virtual Result<void> eval_child(const std::string& label, const std::string& script, bool isolated_world,
                                  std::function<void(Result<std::string>)> done) = 0;
  // Called on the main thread whenever a child's address changes.
  virtual void on_child_url_changed(std::function<void(const std::string& label, const std::string& url)> handler) = 0;
  // Called on the main thread for a child's load events.
  virtual void on_child_load(
      std::function<void(const std::string& label, ChildLoad what, const std::string& detail)> handler) = 0;
  // Evaluates `script` in the app page, for the shell's own event delivery and tests.
  virtual void eval_main(const std::string& script) = 0;
};

// The script that delivers one event into the app page. The payload is JSON, so it is a valid
// script expression as it stands; names are passed as JSON strings, never pasted raw.
std::string event_script(std::string_view event, const json::Record& payload);

// An event waiting for the app page. A payload's "bytes_base64" (terminal output: nearly all of a
// flood) is kept apart as the bytes it stands for, so a large batch can carry them as they are
// instead of as Base64 inside JSON, which the page would have to copy, parse and decode on its one
// thread. Output given as bytes (emit_bytes) is never encoded on its way to the frames.
struct QueuedEvent {
  std::string name;
  std::string payload_json;  // without "bytes_base64" when that is kept apart
  // What "bytes_base64" stands for: the bytes, or, when the text given was not Base64, that text.
  std::optional<std::string> bytes;
  bool bytes_are_text = false;

  QueuedEvent(std::string_view event, json::Record payload);
  // `payload` is an object (only an object can have the field put back).
  QueuedEvent(std::string_view event, json::Record payload, std::string bytes);
  size_t size() const { return name.size() + payload_json.size() + (bytes ? bytes->size() : 0); }
};

// The batch as one script of event deliveries, in order; each payload as the page would have had
// it from event_script.
std::string events_script(const std::vector<QueuedEvent>& events);

// The batch as frames for the page to take whole (see frames.hpp): per event its name, its payload
// as JSON and the bytes that the payload's "bytes_base64" encoded; the page puts that field back
// from them. Output of one session that follows itself ("session:data" with the same payload) is
// one event, up to 128 KiB of bytes.
std::string events_frames(const std::vector<QueuedEvent>& events);

}  // namespace vorn::shell
