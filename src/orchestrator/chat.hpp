#pragma once
// The chat commands' work: start a run for a request, park a request whose folder needs project
// set-up and resume it, cancel, answer approvals, describe the providers.
//
// Threads: chat_send and chat_resume block (scope resolution, the store, memory files, the
// settings lock) and run on the blocking pool; the run itself is spawned onto the blocking pool
// too. The other operations only swap values under short locks.
#include <memory>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/events.hpp"
#include "core/json.hpp"
#include "orchestrator/state.hpp"
#include "store/scope_dto.hpp"

namespace vorn {
class Runtime;
namespace settings { class SettingsState; }
namespace store { class VornDb; }
}  // namespace vorn

namespace vorn::agent {

// The built-in system prompt (Simplified Chinese, Markdown).
extern const char* const kBuiltinSystemPrompt;

struct ChatDeps {
  Runtime* runtime = nullptr;
  EventSink* app = nullptr;  // the app page's events; lives as long as the process
  std::shared_ptr<AiState> ai;
  std::shared_ptr<session::SessionState> sessions;  // may be null
  std::shared_ptr<settings::SettingsState> settings;  // may be null: empty whitelist
  std::shared_ptr<store::VornDb> db;
  std::shared_ptr<browser::BrowserState> browser;  // may be null
};

Result<void> chat_send(const ChatDeps& deps, ChatSendArgs args);
Result<void> chat_resume(const ChatDeps& deps, const std::string& conversation_id, const store::ScopeDto& scope);
void chat_cancel(AiState& ai);
// Answers a question of the live run; a call id of another run or none changes nothing.
void decide_tool_call(AiState& ai, const std::string& call_id, bool approved);
json::Record list_providers(const AiState& ai);

// The default project name of a folder: its last component, or "项目" when it has none.
std::string default_project_name(const std::string& cwd);
// The text of the last user message that has one, if any (see the walk in chat_send).
std::optional<std::string> last_user_text(const std::vector<providers::Message>& messages);

}  // namespace vorn::agent
