#pragma once
// One interface for every model service: the agent sends a ChatRequest and reads provider-neutral
// StreamEvents without knowing which wire protocol is behind it.
//
// Threads: providers are immutable and shared; chat_stream may run on any thread, any number at
// once. An EventStream belongs to one reader at a time and may move between threads.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "providers/message.hpp"

namespace vorn::providers {

struct ToolDefinition {
  std::string name;
  std::string description;
  json::Value input_schema;
};

struct ChatRequest {
  std::string model;
  std::vector<Message> messages;
  std::vector<ToolDefinition> tools;
  std::optional<std::string> system;
  uint32_t max_tokens = 4096;
  float temperature = 1.0f;
};

struct ModelInfo {
  std::string id;
  std::string display_name;
  uint32_t context_window = 0;
  bool operator==(const ModelInfo&) const = default;
};

struct ProviderCapabilities {
  bool supports_tools = true;
  bool supports_streaming_tools = true;
  bool needs_args_concat = true;
};

enum class StopReason { EndTurn, ToolUse, MaxTokens, StopSequence, Other };
std::string_view stop_reason_name(StopReason reason);

struct TextDelta {
  std::string text;
  bool operator==(const TextDelta&) const = default;
};
struct ToolCallStart {
  std::string id;
  std::string name;
  bool operator==(const ToolCallStart&) const = default;
};
struct ToolCallArgsDelta {
  std::string id;
  std::string fragment;
  bool operator==(const ToolCallArgsDelta&) const = default;
};
struct ToolCallEnd {
  std::string id;
  bool operator==(const ToolCallEnd&) const = default;
};
struct Usage {
  uint32_t input_tokens = 0;
  uint32_t output_tokens = 0;
  bool operator==(const Usage&) const = default;
};
struct Finish {
  StopReason reason = StopReason::EndTurn;
  bool operator==(const Finish&) const = default;
};
// A failure inside a stream, as the text the user sees. It does not end the stream by itself.
struct StreamError {
  std::string message;
  bool operator==(const StreamError&) const = default;
};
using StreamEvent = std::variant<TextDelta, ToolCallStart, ToolCallArgsDelta, ToolCallEnd, Usage, Finish, StreamError>;

// One line per event, for logs, tests and the benchmark.
std::string describe(const StreamEvent& event);

class ProviderError {
 public:
  enum class Kind { Http, Auth, RateLimited, Protocol, Config, Timeout, Other };

  static ProviderError http(std::string client_text) { return {Kind::Http, std::move(client_text)}; }
  static ProviderError auth() { return {Kind::Auth, {}}; }
  static ProviderError rate_limited() { return {Kind::RateLimited, {}}; }
  static ProviderError protocol(std::string text) { return {Kind::Protocol, std::move(text)}; }
  static ProviderError config(std::string text) { return {Kind::Config, std::move(text)}; }
  static ProviderError timeout() { return {Kind::Timeout, {}}; }
  static ProviderError other(std::string text) { return {Kind::Other, std::move(text)}; }

  Kind kind() const { return kind_; }
  // The payload text (the client's text for Http); empty for the kinds that carry none.
  const std::string& detail() const { return detail_; }
  // The user-facing text, e.g. "HTTP 失败: …", "限流（429）：稍后重试".
  std::string display() const;

 private:
  ProviderError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

// Stops a request from another thread, or once a deadline passes. Transfers look at it often
// enough (every few tens of milliseconds) that a cancel takes effect promptly.
class Cancellation {
 public:
  using Clock = std::chrono::steady_clock;
  Cancellation() = default;
  explicit Cancellation(Clock::time_point deadline) : deadline_(deadline) {}

  void cancel() { cancelled_.store(true, std::memory_order_relaxed); }
  bool cancel_requested() const { return cancelled_.load(std::memory_order_relaxed); }
  bool deadline_passed() const { return deadline_ && Clock::now() >= *deadline_; }
  bool stopped() const { return cancel_requested() || deadline_passed(); }
  std::optional<Clock::time_point> deadline() const { return deadline_; }

 private:
  std::atomic<bool> cancelled_{false};
  std::optional<Clock::time_point> deadline_;
};
using CancelHandle = std::shared_ptr<Cancellation>;

// The answer of one model turn. next() blocks until the next event or the end of the body;
// dropping the stream abandons the HTTP exchange.
class EventStream {
 public:
  virtual ~EventStream() = default;
  virtual std::optional<StreamEvent> next() = 0;
  // The same without holding a thread while the body is quiet: `done` gets the event on any
  // thread and must not wait. The reader keeps the stream alive until `done` has run.
  virtual void next_async(std::function<void(std::optional<StreamEvent>)> done) { done(next()); }
};

using ChatStreamResult = std::expected<std::unique_ptr<EventStream>, ProviderError>;

class Provider {
 public:
  virtual ~Provider() = default;
  virtual std::string_view id() const = 0;
  virtual std::string_view display_name() const = 0;
  virtual std::vector<ModelInfo> models() const = 0;
  virtual ProviderCapabilities capabilities() const = 0;
  // Sends the request and waits for the response head: a 2xx status gives the event stream, any
  // other outcome a ProviderError. `cancel` (may be null) stops the exchange, also later while the
  // stream is read.
  virtual ChatStreamResult chat_stream(ChatRequest request, CancelHandle cancel = nullptr) const = 0;
  // The same without holding the caller's thread: `done` gets the outcome on any thread and
  // must not wait.
  using StreamDone = std::function<void(ChatStreamResult)>;
  virtual void chat_stream_async(ChatRequest request, CancelHandle cancel, StreamDone done) const {
    done(chat_stream(std::move(request), std::move(cancel)));
  }
};

// The key under which the keyed registries file an object: a provider's id.
inline std::string registry_key(const Provider& provider) { return std::string(provider.id()); }

// Writes `models` under the key "models" of `object`: [{id, display_name, context_window}, …].
void write_models_field(json::Record& object, const std::vector<ModelInfo>& models);

}  // namespace vorn::providers
