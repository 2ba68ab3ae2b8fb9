#pragma once
// run_command: types one command line into a terminal tab and returns what the tab printed
// while the command pause lasted (5 s in the product).
#include <functional>
#include <optional>
#include <string>

#include "safety/risk.hpp"
#include "safety/whitelist.hpp"
#include "tools/tool.hpp"

namespace vorn::tools {

struct RunCommandArgs {
  std::optional<std::string> session_id;
  std::string cmd;
};

// Reads the arguments exactly as execute does (object or array alike) and refuses what execute
// would refuse before touching a tab: unreadable arguments, a line feed, control characters.
std::expected<RunCommandArgs, ToolError> read_run_command_args(const ToolInput& input);

// The safety decision of one run_command call, made from the same reading of the arguments as
// the command that runs, so the command checked is the command run.
struct CommandCheck {
  std::string cmd;
  // Set: the blacklist refuses the command outright ("L1 黑名单拦截：{}（命令 = {}）").
  std::optional<std::string> blacklist_label;
  safety::RiskAssessment risk;
  // The whitelist pattern that approves it; looked for only when the level is High (a destructive
  // command always asks).
  std::optional<std::string> whitelist_pattern;
};

// An error here means the call fails as invalid without asking the user.
std::expected<CommandCheck, ToolError> check_run_command(const ToolInput& input,
                                                         const safety::CompiledWhitelist* whitelist);

class RunCommandTool final : public Tool {
 public:
  explicit RunCommandTool(CommandPause pause) : pause_(std::move(pause)) {}
  std::string_view name() const override { return "run_command"; }
  std::string_view description() const override;
  json::Value parameters() const override;
  // The classifier's level for a readable, non-empty "cmd"; High otherwise.
  safety::RiskLevel risk(const json::Value& args) const override;
  ToolResult execute(ToolInput args, const ToolContext& context, const Cancellation& cancel) const override;

 private:
  CommandPause pause_;
};

// The tab a terminal tool acts on: absent, null, or (trimmed) empty, "main", "active",
// "current" or "default" mean the run's active tab; anything else is used trimmed.
std::expected<std::string, ToolError> choose_tab(const std::optional<std::string>& session_id,
                                                 const ToolContext& context);

inline constexpr size_t kRunCommandOutputCap = 2000;

// What the tab printed since `before`: the part of `after` past `before` when `after` grew from
// it; otherwise (older output left the window, or nothing was added) `fallback()`, the tab's
// last lines, or the empty text when that read fails.
std::string new_output(std::string_view before, std::string_view after,
                       const std::function<std::optional<std::string>()>& fallback);

// The answer for the model: `fresh` without escape sequences, the "no output" note when that is
// empty, cut to 2000 bytes on a character boundary with a note when longer.
std::string command_answer(std::string_view fresh);

}  // namespace vorn::tools
