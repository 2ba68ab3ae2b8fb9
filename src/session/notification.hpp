#pragma once
// The record a terminal notification becomes, and the sink that carries it to the notification
// feed of the application shell.
#include <cstdint>
#include <string>

namespace vorn::session {

enum class NotificationLevel : uint8_t { Running, Waiting, Done, Error };
enum class NotificationSource : uint8_t { AiToolLoop, Osc9, Osc99, Osc777 };

struct Notification {
  std::string session_id;
  std::string message;
  uint64_t timestamp_ms = 0;
  NotificationLevel level = NotificationLevel::Done;
  NotificationSource source = NotificationSource::Osc9;
  bool operator==(const Notification&) const = default;
};

// "running", "waiting", "done", "error" / "ai_tool_loop", "osc9", "osc99", "osc777".
const char* to_word(NotificationLevel level);
const char* to_word(NotificationSource source);

class NotificationSink {
 public:
  virtual ~NotificationSink() = default;
  // Any worker thread; must not block for long. Failures are the sink's own business.
  virtual void notify(const Notification& notification) = 0;
};

}  // namespace vorn::session
