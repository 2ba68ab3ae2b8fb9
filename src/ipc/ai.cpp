// ai_chat_send, ai_chat_resume, ai_chat_cancel, ai_tool_approve, ai_tool_reject, list_providers:
// the chat panel's way into the agent. A chat command answers once its run is started (or
// parked); the run reports through "ai:" events.
#include "ipc/commands.hpp"
#include "orchestrator/chat.hpp"
#include "orchestrator/state.hpp"
#include "runtime/runtime.hpp"
#include "store/scope_dto.hpp"

namespace vorn::ipc {
namespace {

agent::ChatDeps deps_of(Call& call) {
  auto& s = call.states();
  return agent::ChatDeps{&call.app().runtime(), &call.app(), s.ai, s.sessions, s.settings, s.db, s.browser};
}

// The scope resolution, the store, the memory files and the settings lock all block: both chat
// commands run on the blocking pool (RunMode::Blocking), never on a worker.
Result<json::Record> done(Result<void> r) {
  if (!r) return std::unexpected(std::move(r).error());
  return json::Record();
}

Result<json::Record> ai_chat_send(Call& call) {
  VORN_TRY(args, call.record("args", agent::read_chat_send_args));
  if (!call.states().ai || !call.states().db) return fail("AI 状态不可用");
  return done(agent::chat_send(deps_of(call), std::move(args)));
}

Result<json::Record> ai_chat_resume(Call& call) {
  VORN_TRY(cid, call.text("cid"));
  VORN_TRY(scope, call.record("scope", store::read_scope_dto));
  if (!call.states().ai || !call.states().db) return fail("AI 状态不可用");
  return done(agent::chat_resume(deps_of(call), cid, scope));
}

Result<json::Record> ai_chat_cancel(Call& call) {
  if (call.states().ai) agent::chat_cancel(*call.states().ai);
  return json::Record();
}

Result<json::Record> ai_tool_approve(Call& call) {
  VORN_TRY(call_id, call.text("callId"));
  if (call.states().ai) agent::decide_tool_call(*call.states().ai, call_id, true);
  return json::Record();
}

Result<json::Record> ai_tool_reject(Call& call) {
  VORN_TRY(call_id, call.text("callId"));
  if (call.states().ai) agent::decide_tool_call(*call.states().ai, call_id, false);
  return json::Record();
}

Result<json::Record> list_providers(Call& call) {
  if (!call.states().ai) return json::Record::array();
  return agent::list_providers(*call.states().ai);
}

constexpr Command kCommands[] = {
    {"list_providers", RunMode::Task, list_providers},
    {"ai_chat_send", RunMode::Blocking, ai_chat_send},
    {"ai_chat_resume", RunMode::Blocking, ai_chat_resume},
    {"ai_chat_cancel", RunMode::Task, ai_chat_cancel},
    {"ai_tool_approve", RunMode::Task, ai_tool_approve},
    {"ai_tool_reject", RunMode::Task, ai_tool_reject},
};

}  // namespace

std::span<const Command> ai_commands() { return kCommands; }

}  // namespace vorn::ipc
