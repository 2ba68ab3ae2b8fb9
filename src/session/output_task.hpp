#pragma once
// Forwards one session's output: each chunk as "session:data", then the notifications whose
// sequences end in it, then at most one "pty:cwd-changed"; "session:exit" after the last chunk.
#include <atomic>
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

class OutputTask : public std::enable_shared_from_this<OutputTask> {
 public:
  // Runs on the runtime's workers whenever chunks are waiting; `sink` must outlive the task.
  static std::shared_ptr<OutputTask> start(Runtime& runtime, EventSink& sink,
                                           std::shared_ptr<NotificationSink> notifications,
                                           std::shared_ptr<PtySession> session);
  // Any thread. A chunk being handled is finished first; afterwards the task sends nothing, not
  // even "session:exit", and lets go of its session.
  void abort();

  OutputTask(Runtime& runtime, EventSink& sink, std::shared_ptr<NotificationSink> notifications,
             std::shared_ptr<PtySession> session);

 private:
  void drain();
  void handle(const std::string& chunk);
  void release();

  Runtime& runtime_;
  EventSink& sink_;
  std::shared_ptr<NotificationSink> notifications_;
  std::string id_text_;
  std::mutex mutex_;  // held while one item is handled; abort() waits for it
  std::shared_ptr<PtySession> session_;
  bool done_ = false;
  OscNotifyScanner notify_scanner_;
  Osc7Scanner osc7_scanner_;
};

}  // namespace vorn::session
