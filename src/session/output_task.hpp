#pragma once
// Forwards one session's output: chunks waiting together go out as one "session:data" (at most
// kMaxEventBytes), followed by the notifications whose sequences end in it, then at most one
// "pty:cwd-changed"; "session:exit" after the last chunk.
//
// Flow control: with a window, the task stops taking chunks while more than `high` bytes sent to
// the page are unacknowledged, and takes them again once acknowledgements bring that down to
// `low`. The channel then fills and the reader thread stops reading, so the shell itself waits:
// nothing is dropped and nothing piles up, however slowly the page draws.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/events.hpp"
#include "runtime/runtime.hpp"
#include "session/notification.hpp"
#include "session/osc_parser.hpp"
#include "session/pty_session.hpp"

namespace vorn::session {

// Unacknowledged bytes at which a session stops and resumes forwarding. The high mark bounds what
// Ctrl+C has to wait behind; resuming well above zero keeps output on its way while the page
// still has plenty to draw, so the page never idles waiting for the next event.
//
// With a budget the marks follow the page: they grow to what the page writes in `budget` (measured
// from its acknowledgements), between `high` and `max_high`, keeping their ratio. A page that
// draws plain text fast then gets enough in flight to never wait for a round trip of events and
// acknowledgements, while output that is slow to draw (a flood of short lines) stays at the floor.
// Ctrl+C then waits behind no more than the longer of `budget` and the floor's worth of drawing.
struct FlowWindow {
  size_t high = 1 << 20;
  size_t low = 768 << 10;
  std::chrono::milliseconds budget{0};
  size_t max_high = 0;

  // The window of a tab shown in the app page.
  static FlowWindow for_page() { return FlowWindow{1 << 20, 768 << 10, std::chrono::milliseconds(250), 8 << 20}; }
};

// The marks of one session's window, paced by the rate of acknowledgements. Not thread-safe.
class FlowPacer {
 public:
  using Clock = std::chrono::steady_clock;
  explicit FlowPacer(FlowWindow window) : window_(window) {}

  // The page has written `bytes` more, as of `now`.
  void acknowledged(size_t bytes, Clock::time_point now);
  size_t high() const { return high_; }
  size_t low() const;

 private:
  // Acknowledgements are counted over spans of this length before they move the rate down.
  static constexpr auto kSample = std::chrono::milliseconds(100);
  // A span this long already moves it up: a page that has just become fast (its scrollback grown
  // back after `clear`) would otherwise drain its window in each slice for a whole span.
  static constexpr auto kQuickSample = std::chrono::milliseconds(25);

  void follow(double rate);

  FlowWindow window_;
  size_t high_ = window_.high;
  double rate_ = 0;  // bytes per second
  Clock::time_point sample_start_{};
  size_t sample_bytes_ = 0;
};

class OutputTask : public std::enable_shared_from_this<OutputTask> {
 public:
  // The largest "session:data" payload, in raw bytes: large enough that a flood costs few page
  // evaluations, small enough that one event never holds the page's thread for long.
  static constexpr size_t kMaxEventBytes = 128 << 10;

  // Runs on the runtime's workers whenever chunks are waiting; `sink` must outlive the task.
  // Without a window the task forwards as fast as chunks come (for sinks that never acknowledge).
  static std::shared_ptr<OutputTask> start(Runtime& runtime, EventSink& sink,
                                           std::shared_ptr<NotificationSink> notifications,
                                           std::shared_ptr<PtySession> session,
                                           std::optional<FlowWindow> window = std::nullopt);
  // Any thread: the page has written `bytes` more of this session's output.
  void ack(size_t bytes);
  // Any thread: forgets every unacknowledged byte, for a page that went away with them.
  void reset_flow();
  size_t unacknowledged() const;
  // Any thread. A chunk being handled is finished first; afterwards the task sends nothing, not
  // even "session:exit", and lets go of its session.
  void abort();

  OutputTask(Runtime& runtime, EventSink& sink, std::shared_ptr<NotificationSink> notifications,
             std::shared_ptr<PtySession> session, std::optional<FlowWindow> window);

 private:
  void drain();
  // True when the window is full; the task then waits for ack() to bring it back.
  bool pause_if_full();
  size_t room() const;
  void resume_if_room();
  void handle(std::string chunk);
  void release();

  Runtime& runtime_;
  EventSink& sink_;
  std::shared_ptr<NotificationSink> notifications_;
  std::string id_text_;
  std::mutex mutex_;  // held while one item is handled; abort() waits for it
  std::shared_ptr<PtySession> session_;
  bool done_ = false;
  mutable std::mutex flow_mutex_;  // may be taken under mutex_, never the other way round
  std::optional<FlowPacer> pacer_;  // under flow_mutex_; none without a window
  size_t unacked_ = 0;
  bool paused_ = false;
  OscNotifyScanner notify_scanner_;
  Osc7Scanner osc7_scanner_;
};

}  // namespace vorn::session
