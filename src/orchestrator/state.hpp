#pragma once
// The agent's managed state. Created once at start-up and shared by reference with the commands
// that name it; nothing in it is saved.
//
// Locks: `running_mutex` and `paused_mutex` are held only to swap or read one value, never
// together and never while anything waits.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "orchestrator/run_control.hpp"
#include "orchestrator/tool_loop.hpp"
#include "providers/message.hpp"
#include "providers/registry.hpp"

namespace vorn::session { class SessionState; }
namespace vorn::browser { class BrowserState; }

namespace vorn::agent {

// What one run's tools see: the tool working directory (also the file tools' sandbox root), the
// active tab, the terminal sessions and the browser.
struct RunContext {
  std::string cwd;
  std::optional<std::string> active_session_id;
  std::shared_ptr<session::SessionState> sessions;
  std::shared_ptr<browser::BrowserState> browser;
  // Set when the run is aborted; tools that wait end early.
  providers::CancelHandle cancel;
};

// The tool registry and command safety, bound to one run: its context and the whitelist
// patterns read from the settings at its start (patterns that do not compile are left out).
struct RunTools {
  std::shared_ptr<ToolBox> tools;
  std::shared_ptr<CommandSafety> safety;
};
class AgentTools {
 public:
  virtual ~AgentTools() = default;
  virtual RunTools bind(const RunContext& context, const std::vector<std::string>& whitelist) const = 0;
};

// The request of `ai_chat_send`, and a chat parked until the user decides a folder's set-up.
struct ChatSendArgs {
  std::string conversation_id;
  std::string provider_id;
  std::string model;
  std::vector<providers::Message> messages;
  std::optional<std::string> system;
  uint32_t max_tokens = 4096;
  float temperature = 1.0f;
  std::optional<std::string> active_session_id;
  std::optional<std::string> cwd;
};
using PausedChat = ChatSendArgs;
Result<ChatSendArgs> read_chat_send_args(const json::Value& value);

// Durations and clocks, injectable so tests never wait for them.
struct AgentTiming {
  std::chrono::milliseconds approval_timeout = kApprovalTimeout;
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

class AiState {
 public:
  explicit AiState(providers::ProviderRegistry providers, std::shared_ptr<const AgentTools> tools = nullptr)
      : registry(std::make_shared<providers::SharedRegistry>(std::move(providers))), tools(std::move(tools)) {}

  // The usable providers. Read-locked for lookups; replaced whole when the provider settings are
  // saved.
  std::shared_ptr<providers::SharedRegistry> registry;
  // The ten tools and command safety; none in builds without them.
  std::shared_ptr<const AgentTools> tools;
  std::shared_ptr<PendingApprovals> pending = std::make_shared<PendingApprovals>();
  AgentTiming timing;

  // The one live run. Replacing it aborts the one that was there.
  void replace_running(std::shared_ptr<RunControl> next);
  void abort_running();
  std::shared_ptr<RunControl> running() const;
  uint64_t new_run_id() { return next_run_id_.fetch_add(1) + 1; }

  // Parks `args` under its conversation (a newer park replaces the older); take() removes it.
  void park(ChatSendArgs args);
  std::optional<ChatSendArgs> take_parked(const std::string& conversation_id);

 private:
  mutable std::mutex running_mutex_;
  std::shared_ptr<RunControl> running_;
  std::mutex paused_mutex_;
  std::map<std::string, ChatSendArgs, std::less<>> paused_;
  std::atomic<uint64_t> next_run_id_{0};
};

}  // namespace vorn::agent
