/*
 * Turns the agent's records into JSON events for the page and keeps the lasting result of a run.
 * Streamed text is sent piece by piece and also gathered under a mutex; at the end the gathered
 * reply is stored as one message, the tokens are added to the month's row, and only then does the
 * closing event go out. When a run control is set, events and notifications pass through its gate
 * and are dropped once the run is aborted. Storage failures are logged and do not hold back the
 * closing event.
 */
#include "orchestrator/sink.hpp"

#include <cstdio>
#include <ctime>

#include <spdlog/spdlog.h>

#include "core/error.hpp"
#include "store/conversations.hpp"

namespace vorn::agent {

// These words are read by the page; a value outside the enumerators is shown as "high".
const char* risk_word(Risk risk) {
  switch (risk) {
    case Risk::Low: return "low";
    case Risk::High: return "high";
    case Risk::Destructive: return "destructive";
  }
  return "high";
}

// Made for every streamed piece: the two members go straight in, without the keyed insert's
// search or a second allocation of the member list.
json::Record token_payload(const TokenRecord& r) {
  json::Record out = json::Record::object();
  auto& members = out.get_ref<json::Record::object_t&>();
  // Appending directly skips the search for an existing key, so the keys written here must differ,
  // and the reserved count should follow their number.
  members.reserve(2);
  members.emplace_back("conversation_id", r.conversation_id);
  members.emplace_back("text", r.text);
  return out;
}

json::Record tool_request_payload(const ToolRequestRecord& r) {
  json::Record out = json::Record::object();
  out["conversation_id"] = r.conversation_id;
  out["call_id"] = r.call_id;
  out["name"] = r.name;
  out["args_preview"] = r.args_preview;
  out["risk"] = risk_word(r.risk);
  if (r.risk_reason) out["risk_reason"] = *r.risk_reason;
  return out;
}

json::Record tool_started_payload(const ToolStartedRecord& r) {
  json::Record out = json::Record::object();
  out["conversation_id"] = r.conversation_id;
  out["call_id"] = r.call_id;
  out["name"] = r.name;
  return out;
}

json::Record tool_finished_payload(const ToolFinishedRecord& r) {
  json::Record out = json::Record::object();
  out["conversation_id"] = r.conversation_id;
  out["call_id"] = r.call_id;
  out["content"] = r.content;
  out["is_error"] = r.is_error;
  if (r.auto_approved_reason) out["auto_approved_reason"] = *r.auto_approved_reason;
  return out;
}

// Missing usage becomes a JSON null, so the "usage" key is present either way, unlike the optional
// keys of the tool payloads.
static json::Record usage_json(const std::optional<providers::Usage>& usage) {
  if (!usage) return nullptr;
  json::Record out = json::Record::object();
  out["input_tokens"] = usage->input_tokens;
  out["output_tokens"] = usage->output_tokens;
  return out;
}

json::Record done_payload(const DoneRecord& r) {
  json::Record out = json::Record::object();
  out["conversation_id"] = r.conversation_id;
  out["stop_reason"] = std::string(providers::stop_reason_name(r.stop_reason));
  out["usage"] = usage_json(r.usage);
  return out;
}

json::Record error_payload(const ErrorRecord& r) {
  json::Record out = json::Record::object();
  out["conversation_id"] = r.conversation_id;
  out["message"] = r.message;
  // The same kind is sent for each error record; only the message tells them apart.
  out["kind"] = "protocol";
  return out;
}

json::Record init_required_payload(std::string_view conversation_id, std::string_view cwd,
                                   std::string_view default_name) {
  json::Record out = json::Record::object();
  out["conversation_id"] = std::string(conversation_id);
  out["cwd"] = std::string(cwd);
  out["default_name"] = std::string(default_name);
  return out;
}

std::string utc_year_month(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  // The reentrant form fills a local struct, so concurrent callers do not share a result buffer.
  std::tm tm{};
  gmtime_r(&t, &tm);
  // Room for any year an int holds, so the text is never cut.
  char text[32];
  // tm_year counts from 1900 and tm_mon from 0: December 2026 arrives as 126 and 11 and gives
  // "202612". The zero padding keeps January at two digits, "202701".
  std::snprintf(text, sizeof text, "%04d%02d", tm.tm_year + 1900, tm.tm_mon + 1);
  return text;
}

// Insert or add in one statement, with no separate read: a row at 100/20 that meets a run of 50/5
// becomes 150/25. `excluded` is the row that could not be inserted. The conflict clause needs a
// unique key over exactly these three columns.
static const char* const kTokenStatement =
    "INSERT INTO token_usage_monthly (project_id, provider_id, yyyymm, input_tokens, output_tokens) "
    "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(project_id, provider_id, yyyymm) DO UPDATE SET "
    "input_tokens = input_tokens + excluded.input_tokens, output_tokens = output_tokens + excluded.output_tokens";

Result<void> accumulate_token_usage(store::VornDb& db, std::string_view scope_key, std::string_view provider_id,
                                    std::string_view yyyymm, providers::Usage usage) {
  auto done = db.with_global_db([&](store::Db& conn) -> Result<void> {
    // The first step that fails returns from the lambda with its error, which is wrapped below;
    // the bind numbers follow ?1 to ?5 in the statement.
    VORN_TRY(stmt, store::Stmt::prepare(conn, kTokenStatement));
    VORN_TRY_VOID(stmt.bind(1, scope_key));
    VORN_TRY_VOID(stmt.bind(2, provider_id));
    VORN_TRY_VOID(stmt.bind(3, yyyymm));
    VORN_TRY_VOID(stmt.bind(4, static_cast<int64_t>(usage.input_tokens)));
    VORN_TRY_VOID(stmt.bind(5, static_cast<int64_t>(usage.output_tokens)));
    VORN_TRY_VOID(stmt.run());
    return {};
  });
  if (!done) return std::unexpected(std::move(done).error().wrap("accumulate token_usage 失败"));
  return {};
}

void WebviewSink::emit(std::string_view name, json::Record payload) {
  if (!config_.app) return;
  // Moves the payload out, so it may run only once. Under a control it runs with the emit lock
  // held, and after an abort it does not run at all.
  auto send = [&] { config_.app->emit(name, std::move(payload)); };
  if (config_.control)
    config_.control->emit(send);
  else
    send();
}

void WebviewSink::on_token(const TokenRecord& r) {
  // Pieces of another conversation are still shown but do not enter the stored reply. Text from
  // all rounds of the run collects here until on_done().
  if (r.conversation_id == config_.conversation_id) {
    std::lock_guard lock(reply_mutex_);
    reply_ += r.text;
  }
  emit("ai:token", token_payload(r));
}

void WebviewSink::on_tool_request(const ToolRequestRecord& r) { emit("ai:tool_request", tool_request_payload(r)); }
void WebviewSink::on_tool_started(const ToolStartedRecord& r) { emit("ai:tool_started", tool_started_payload(r)); }
void WebviewSink::on_tool_finished(const ToolFinishedRecord& r) {
  emit("ai:tool_finished", tool_finished_payload(r));
}
void WebviewSink::on_error(const ErrorRecord& r) { emit("ai:error", error_payload(r)); }

void WebviewSink::on_done(const DoneRecord& r) {
  // A run stopped before its end keeps nothing of what it streamed.
  bool stopped = config_.control && config_.control->aborted();
  if (!stopped && r.conversation_id == config_.conversation_id && config_.db) {
    std::string text;
    {
      std::lock_guard lock(reply_mutex_);
      // Taking the text leaves the buffer empty, so a second on_done() would not store it again,
      // and the lock is free before the slow waits below.
      text.swap(reply_);
    }
    // Waiting on a shared_future without a state is undefined, hence the check. The wait keeps the
    // user's message ahead of the reply.
    if (config_.earlier_write.valid()) config_.earlier_write.wait();
    if (!text.empty()) {
      json::Record payload = json::Record::object();
      payload["content"] = text;
      payload["usage"] = usage_json(r.usage);
      auto stored = store::append_message_in_scope(*config_.db, config_.scope_key, config_.conversation_id,
                                                   "assistant", json::dump(payload));
      // The page still shows the reply; say in the log that it was not kept.
      if (!stored)
        spdlog::warn("agent: the reply of conversation {} was not stored: {}", config_.conversation_id,
                     stored.error().message());
    }
    // Outside the text check: a run that produced no text still used tokens. The month is that of
    // the run's end, so a run crossing midnight UTC on 31 January counts for February.
    if (r.usage) {
      auto counted = accumulate_token_usage(*config_.db, config_.scope_key, config_.provider_id,
                                            utc_year_month(config_.now()), *r.usage);
      if (!counted) spdlog::warn("agent: {}", counted.error().message());
    }
  }
  // Sent after the writes, so a page that reloads on this event finds whatever was stored.
  emit("ai:done", done_payload(r));
}

// Notifications pass the same gate as page events, so an aborted run raises no more of them.
void WebviewSink::on_status(const session::Notification& n) {
  if (!config_.notifications) return;
  auto send = [&] { config_.notifications->notify(n); };
  if (config_.control)
    config_.control->emit(send);
  else
    send();
}

}  // namespace vorn::agent
