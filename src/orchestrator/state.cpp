/*
 * Reads chat requests and holds the two pieces of shared agent state: the live run, and the chats
 * parked by conversation. Each has its own mutex, held just long enough to swap, copy or move a
 * value.
 */
#include "orchestrator/state.hpp"

namespace vorn::agent {

Result<ChatSendArgs> read_chat_send_args(const json::Value& value) {
  // The first field that is missing or has the wrong type ends the read with its error; absent
  // limits become 4096 tokens and temperature 1.0.
  VORN_TRY(obj, json::ObjectReader::open(value, "struct ChatSendArgs"));
  ChatSendArgs a;
  VORN_TRY(cid, obj.required("conversation_id", json::read_string));
  VORN_TRY(provider, obj.required("provider_id", json::read_string));
  VORN_TRY(model, obj.required("model", json::read_string));
  VORN_TRY(messages, obj.required("messages", providers::read_messages));
  VORN_TRY(system, obj.optional("system", json::read_string));
  VORN_TRY(max_tokens, obj.with_default<uint32_t>("max_tokens", json::read_u32, 4096));
  VORN_TRY(temperature, obj.with_default<float>("temperature", json::read_f32, 1.0f));
  VORN_TRY(session, obj.optional("active_session_id", json::read_string));
  VORN_TRY(cwd, obj.optional("cwd", json::read_string));
  a.conversation_id = std::move(cid);
  a.provider_id = std::move(provider);
  a.model = std::move(model);
  a.messages = std::move(messages);
  a.system = std::move(system);
  a.max_tokens = max_tokens;
  a.temperature = temperature;
  a.active_session_id = std::move(session);
  a.cwd = std::move(cwd);
  return a;
}

void AiState::replace_running(std::shared_ptr<RunControl> next) {
  std::shared_ptr<RunControl> previous;
  {
    std::lock_guard lock(running_mutex_);
    previous = std::exchange(running_, std::move(next));
  }
  // Done outside the lock because abort() may wait for an event being sent, which would block
  // running() meanwhile. The new run is already in place by then.
  if (previous) previous->abort();
}

void AiState::abort_running() { replace_running(nullptr); }

std::shared_ptr<RunControl> AiState::running() const {
  std::lock_guard lock(running_mutex_);
  return running_;
}

void AiState::park(ChatSendArgs args) {
  std::lock_guard lock(paused_mutex_);
  // Copied out first, since the next line moves `args` and its id with it.
  std::string key = args.conversation_id;
  paused_.insert_or_assign(std::move(key), std::move(args));
}

std::optional<ChatSendArgs> AiState::take_parked(const std::string& conversation_id) {
  std::lock_guard lock(paused_mutex_);
  auto it = paused_.find(conversation_id);
  if (it == paused_.end()) return std::nullopt;
  // Moved out and erased under one lock, so two callers cannot both resume the same chat.
  ChatSendArgs args = std::move(it->second);
  paused_.erase(it);
  return args;
}

}  // namespace vorn::agent
