#pragma once
// The body of one agent run: model rounds with tool calls until the model stops asking for
// tools, or ten rounds and a closing summary without tools. Every call passes the safety decision
// (for shell commands the blacklist, the classifier and the whitelist; for the other tools their
// own risk) and, where needed, the user's approval.
//
// Threads: run_tool_loop blocks (model streams, approval waits, tools) and runs on a
// blocking-pool thread, never on a worker. Everything it reports goes through the sink, gated by
// the run's RunControl: after abort() it stops at its next waiting point and says nothing more.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "orchestrator/run_control.hpp"
#include "orchestrator/sink.hpp"
#include "providers/provider.hpp"
#include "tools/tool.hpp"

namespace vorn::agent {

inline constexpr int kMaxToolRounds = 10;
inline constexpr std::chrono::seconds kApprovalTimeout{300};
// The summary round's system prompt.
extern const char* const kSummaryInstruction;

struct ToolResult {
  std::string content;
  bool is_error = false;
};

// The tools as one run sees them (the registry plus the run's context).
class ToolBox {
 public:
  virtual ~ToolBox() = default;
  // One definition per tool, in the registry's order; built afresh each call.
  virtual std::vector<providers::ToolDefinition> definitions() const = 0;
  virtual bool has(std::string_view name) const = 0;
  virtual Risk risk(std::string_view name, const tools::ToolInput& input) const = 0;
  // Runs the tool and waits for it; a tool failure comes back as its display text with is_error.
  virtual ToolResult execute(std::string_view name, const tools::ToolInput& input) = 0;
};

// What a shell command proposed by the model is read as, before anything is decided.
struct ShellCommand {
  std::string cmd;
  std::optional<std::string> session_id;  // the tab the model named, if any
};

struct Classification {
  Risk level = Risk::High;
  std::string reason;
};

// The command-safety layers of one run (its whitelist is compiled at the run's start).
class CommandSafety {
 public:
  virtual ~CommandSafety() = default;
  // The tool's own argument reader; a failure is the InvalidArgs display text.
  virtual Result<ShellCommand> read_command(const tools::ToolInput& input) const = 0;
  // The label of the first blacklist rule that matches.
  virtual std::optional<std::string> blacklist_label(std::string_view cmd) const = 0;
  virtual Classification classify(std::string_view cmd) const = 0;
  // The first whitelist pattern that matches the whole command.
  virtual std::optional<std::string> whitelist_match(std::string_view cmd) const = 0;
};

// For builds and tests without tools: no definitions, every name unknown.
std::shared_ptr<ToolBox> no_tools();
// Reads run_command's arguments ({session_id?, cmd} or [session_id, cmd]); no blacklist, no
// whitelist, every command High: everything asks.
std::shared_ptr<CommandSafety> no_command_safety();
Result<ShellCommand> read_shell_command(const tools::ToolInput& input);

struct LoopInputs {
  providers::ChatRequest request;  // model, messages, system, max_tokens, temperature
  std::shared_ptr<const providers::Provider> provider;
  std::shared_ptr<ToolBox> tools;
  std::shared_ptr<CommandSafety> safety;
  std::shared_ptr<PendingApprovals> pending;
  std::shared_ptr<RunControl> control;
  std::shared_ptr<ToolLoopSink> sink;
  std::string conversation_id;
  std::optional<std::string> active_session_id;
  // Whether the tab's shell has a command running (true), is idle at its prompt (false) or
  // cannot be told (none). Text typed into a running program is not a shell command, so only an
  // idle shell lets a command run without asking. Blocking.
  std::function<std::optional<bool>(const std::string& session_id)> shell_busy;
  std::chrono::milliseconds approval_timeout = kApprovalTimeout;
  std::function<uint64_t()> now_ms;  // status time stamps; wall clock when empty
};

void run_tool_loop(LoopInputs in);

struct TurnResult {
  std::string text;
  std::vector<providers::ToolUseBlock> tool_calls;
  // Call id -> a top-level key its argument text held twice. The call's input keeps one of the
  // two values, so the tool's reader must be told to refuse it rather than read either.
  std::map<std::string, std::string, std::less<>> duplicate_keys;
  providers::Usage usage;
  providers::StopReason stop_reason = providers::StopReason::EndTurn;
};
struct Aborted {};
using TurnOutcome = std::variant<TurnResult, providers::ProviderError, Aborted>;

// One model round: streams the text to the sink as it comes and collects the tool calls.
TurnOutcome stream_turn(const providers::Provider& provider, providers::ChatRequest request, ToolLoopSink& sink,
                        const std::string& conversation_id, RunControl& control);

// The messages as they may be sent: assistant items without any content are left out (a service
// refuses every later turn of a conversation holding one), and so are empty text blocks of
// assistant turns.
std::vector<providers::Message> sendable_messages(const std::vector<providers::Message>& messages);

// Each Usage event carries the service's counts so far, so a round counts the largest value of
// each field; run totals add output counts without wrapping.
providers::Usage merge_round_usage(providers::Usage round, providers::Usage event);
uint32_t saturating_add(uint32_t a, uint32_t b);

// A tool input pretty-printed with two-space indentation; empty when it cannot be written.
std::string args_preview(const json::Value& input);

}  // namespace vorn::agent
