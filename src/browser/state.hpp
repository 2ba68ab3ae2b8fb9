#pragma once
// BrowserState: the live tabs of the embedded browser, the active tab and the snapshot requests
// waiting for a page's answer. One instance exists, shared by the browser commands and the
// agent's tools.
//
// Locks: `webviews` and `active_tab_id` each have their own mutex, nested only in that order;
// `pending_snapshots` is never held with another. Every lock is held only for map work and for
// handing operations to the main thread, never across a wait for a page or for the window.
// Waits (a snapshot's answer, a navigation's outcome) happen on the caller's thread, which is
// never a runtime worker: the commands that wait run on the blocking pool, the agent's tools on
// its run's own thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "browser/host.hpp"
#include "core/events.hpp"

namespace vorn::browser {

// Durations of the waits, injectable so tests never sleep for them.
struct Timing {
  std::chrono::milliseconds snapshot{5000};
  std::chrono::milliseconds navigate_settle{800};
  std::chrono::milliseconds element_action{2000};
  std::chrono::milliseconds eval{5000};
};

struct TabEntry {
  // The address the page shows now, as the webview reports it.
  std::string url;
  // Whether the tab is meant to be on screen (the active one); a dialog hides every tab for a
  // while without changing this.
  bool shown = false;
};

// The one-shot channel of a snapshot request: the page's answer, or closed without one.
class SnapshotSlot {
 public:
  void send(std::string text);
  void close();
  enum class Outcome { Answered, Closed, TimedOut };
  Outcome wait(std::chrono::milliseconds timeout, std::string& out);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<std::string> value_;
  bool closed_ = false;
};

struct PendingSnapshot {
  // The tab the request was sent to: only that webview may answer it.
  std::string tab_id;
  std::shared_ptr<SnapshotSlot> slot;
};

// What a tab's loads did, for the waits of the agent's navigate and click.
struct LoadRecord {
  uint64_t started = 0;   // navigations started so far
  uint64_t failed_at = 0; // the `started` count of the last failed load, 0 if none
  std::string failure;    // that failure's text
};

class BrowserState {
 public:
  BrowserState() = default;
  BrowserState(std::shared_ptr<WebviewHost> host, EventSink* events, Timing timing = {})
      : host_(std::move(host)), events_(events), timing_(timing) {}

  // Set once at start-up, before any command runs.
  void attach(std::shared_ptr<WebviewHost> host, EventSink* events) {
    host_ = std::move(host);
    events_ = events;
  }
  void set_timing(Timing timing) { timing_ = timing; }

  WebviewHost* host() const { return host_.get(); }
  EventSink& events() const { return events_ ? *events_ : null_events_; }
  const Timing& timing() const { return timing_; }

  // --- the three fields ---
  std::mutex webviews_mutex;
  std::unordered_map<std::string, TabEntry> webviews;  // guarded by webviews_mutex
  bool dialog_hidden = false;                           // guarded by webviews_mutex

  std::mutex active_mutex;
  std::optional<std::string> active_tab_id;  // guarded by active_mutex

  std::mutex pending_mutex;
  std::map<std::string, PendingSnapshot> pending_snapshots;  // guarded by pending_mutex

  // --- reports from the window (main thread) ---
  void url_changed(const std::string& tab_id, const std::string& url);
  void load_started(const std::string& tab_id);
  void load_failed(const std::string& tab_id, const std::string& text);
  // The tab's web process died: the tab is closed and the front-end told.
  void crashed(const std::string& tab_id);

  LoadRecord load_record(const std::string& tab_id);
  // Waits until a load of `tab_id` started after `after` has failed, or `timeout` passes.
  // Answers the failure text, if any.
  std::optional<std::string> wait_load_failure(const std::string& tab_id, uint64_t after,
                                               std::chrono::milliseconds timeout);

 private:
  std::shared_ptr<WebviewHost> host_;
  EventSink* events_ = nullptr;
  mutable NullEventSink null_events_;
  Timing timing_;

  std::mutex loads_mutex_;
  std::condition_variable loads_cv_;
  std::unordered_map<std::string, LoadRecord> loads_;
};

}  // namespace vorn::browser
