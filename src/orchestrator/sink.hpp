#pragma once
// Where an agent run reports: the loop knows neither the window nor the database nor the
// notification feed, only this sink. WebviewSink is the application's sink: "ai:" events to the
// app page, the reply collected and stored at the end, the run's tokens added to the month's row.
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/events.hpp"
#include "core/json.hpp"
#include "orchestrator/run_control.hpp"
#include "providers/provider.hpp"
#include "session/notification.hpp"
#include "store/vorn_db.hpp"

namespace vorn::agent {

// 0 read-only, 1 the default, 2 destructive; "low", "high", "destructive" on the wire.
enum class Risk : uint8_t { Low = 0, High = 1, Destructive = 2 };
const char* risk_word(Risk risk);

struct TokenRecord {
  std::string conversation_id;
  std::string text;
};
struct ToolRequestRecord {
  std::string conversation_id;
  std::string call_id;
  std::string name;
  std::string args_preview;
  Risk risk = Risk::High;
  std::optional<std::string> risk_reason;
};
struct ToolStartedRecord {
  std::string conversation_id;
  std::string call_id;
  std::string name;
};
struct ToolFinishedRecord {
  std::string conversation_id;
  std::string call_id;
  std::string content;
  bool is_error = false;
  std::optional<std::string> auto_approved_reason;
};
struct DoneRecord {
  std::string conversation_id;
  providers::StopReason stop_reason = providers::StopReason::EndTurn;
  std::optional<providers::Usage> usage;
};
struct ErrorRecord {
  std::string conversation_id;
  std::string message;
};

// The payloads, keys in their declared order; absent optional keys are left out.
json::Record token_payload(const TokenRecord& r);
json::Record tool_request_payload(const ToolRequestRecord& r);
json::Record tool_started_payload(const ToolStartedRecord& r);
json::Record tool_finished_payload(const ToolFinishedRecord& r);
json::Record done_payload(const DoneRecord& r);
json::Record error_payload(const ErrorRecord& r);
json::Record init_required_payload(std::string_view conversation_id, std::string_view cwd, std::string_view default_name);

class ToolLoopSink {
 public:
  virtual ~ToolLoopSink() = default;
  virtual void on_token(const TokenRecord& r) = 0;
  virtual void on_tool_request(const ToolRequestRecord& r) = 0;
  virtual void on_tool_started(const ToolStartedRecord& r) = 0;
  virtual void on_tool_finished(const ToolFinishedRecord& r) = 0;
  virtual void on_done(const DoneRecord& r) = 0;
  virtual void on_error(const ErrorRecord& r) = 0;
  virtual void on_status(const session::Notification& n) = 0;
};

// "202612": the UTC year and month of `when`.
std::string utc_year_month(std::chrono::system_clock::time_point when);

// Adds one run's tokens to (project, provider, month). Blocking (global database).
Result<void> accumulate_token_usage(store::VornDb& db, std::string_view scope_key, std::string_view provider_id,
                                    std::string_view yyyymm, providers::Usage usage);

class WebviewSink final : public ToolLoopSink {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  struct Config {
    EventSink* app = nullptr;  // events to the app page; lives as long as the process
    std::shared_ptr<session::NotificationSink> notifications;  // may be null: none raised
    std::shared_ptr<store::VornDb> db;
    std::string scope_key;
    std::string conversation_id;
    std::string provider_id;
    std::shared_ptr<RunControl> control;  // gates every emission; may be null in tests
    Clock now = [] { return std::chrono::system_clock::now(); };
    // A write of the same conversation that must land before the reply (the user's message);
    // on_done waits for it. Invalid when there is none.
    std::shared_future<void> earlier_write;
  };
  explicit WebviewSink(Config config) : config_(std::move(config)) {}

  void on_token(const TokenRecord& r) override;
  void on_tool_request(const ToolRequestRecord& r) override;
  void on_tool_started(const ToolStartedRecord& r) override;
  void on_tool_finished(const ToolFinishedRecord& r) override;
  // Stores the reply and counts the tokens on the calling thread, then emits "ai:done".
  void on_done(const DoneRecord& r) override;
  void on_error(const ErrorRecord& r) override;
  void on_status(const session::Notification& n) override;

 private:
  void emit(std::string_view name, json::Record payload);

  Config config_;
  std::mutex reply_mutex_;
  std::string reply_;
};

}  // namespace vorn::agent
