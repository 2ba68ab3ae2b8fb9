#pragma once
// Scanners for the operating-system-command sequences a shell or program may write: OSC 9, 99
// and 777 notifications, and OSC 7 working directories. Each keeps its state between chunks, so
// a sequence split across reads is still recognised; each buffer is bounded.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/notification.hpp"

namespace vorn::session {

struct ParsedNotification {
  NotificationLevel level;
  std::string message;
  NotificationSource source;
  bool operator==(const ParsedNotification&) const = default;
};

// The body of one OSC sequence (between ESC "]" and its terminator).
std::optional<ParsedNotification> parse_osc_notification(std::string_view body);
// The payload of an OSC 7 sequence; `home` is the user's home folder as text when known.
std::optional<std::string> parse_osc7_payload(std::string_view payload, const std::optional<std::string>& home);

class OscNotifyScanner {
 public:
  static constexpr size_t kMaxBody = 8192;
  // Appends the notifications whose sequences end in `chunk`, in order.
  void feed(std::string_view chunk, std::vector<ParsedNotification>& out);

 private:
  enum class State { Ground, Escape, Body, BodyEscape };
  void finish(std::vector<ParsedNotification>& out);
  void append(char c);
  State state_ = State::Ground;
  std::string buffer_;
};

class Osc7Scanner {
 public:
  static constexpr size_t kMaxBuffer = 4096;
  explicit Osc7Scanner(std::optional<std::string> home) : home_(std::move(home)) {}
  // The last directory that sequences ending in `chunk` reported, if any.
  std::optional<std::string> feed(std::string_view chunk);

 private:
  enum class State { Ground, Escape, Number, Payload, PayloadEscape };
  void append(char c);
  State state_ = State::Ground;
  std::string buffer_;
  std::optional<std::string> home_;
};

}  // namespace vorn::session
