#pragma once
// Server-sent events as the HTML standard defines them, read from a streamed response body.
// Failures are items of the sequence, not its end: the decoders turn each into an error event
// and go on reading.
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "providers/http.hpp"
#include "providers/provider.hpp"

namespace vorn::providers {

struct SseEvent {
  std::string event;  // the last `event:` value, "message" when there was none
  std::string data;   // the `data:` values joined by line feeds
  bool operator==(const SseEvent&) const = default;
};

using SseItem = std::variant<SseEvent, ProviderError>;

// The byte-level parser: fed chunks as they arrive, it queues complete events. Pure, so tests and
// the fuzz target can drive it without a body.
class SseParser {
 public:
  void feed(std::string_view bytes);
  // The body has ended: a last event not closed by a blank line is dropped. Gives the reader's
  // "UTF8 error: …" text when undecodable bytes remain.
  std::optional<std::string> finish();
  // Takes the queued events.
  std::optional<SseEvent> pop();

 private:
  void take_text(std::string_view text);
  void process_line(std::string_view line);

  std::string undecoded_;
  bool undecodable_ = false;  // an invalid sequence was met: nothing after it is decoded
  bool started_ = false;
  bool after_cr_ = false;
  std::string line_;
  std::string data_;
  std::string event_type_;
  std::string last_id_;
  std::deque<SseEvent> ready_;
};

class SseReader {
 public:
  explicit SseReader(std::unique_ptr<ResponseBody> body) : body_(std::move(body)) {}
  // The next event or error, or none once the body has ended (and its last error, if any, has
  // been given). Blocks while the body is quiet.
  std::optional<SseItem> next();
  // The same without waiting: `would_wait` is set, and none given, when the body is quiet; the
  // caller then asks when_ready() to be called back.
  std::optional<SseItem> poll(bool& would_wait);
  void when_ready(std::function<void()> wake) { body_->when_ready(std::move(wake)); }

 private:
  std::optional<SseItem> poll_or_wait(bool& would_wait, bool may_wait);

  std::unique_ptr<ResponseBody> body_;
  SseParser parser_;
  bool ended_ = false;
};

}  // namespace vorn::providers
