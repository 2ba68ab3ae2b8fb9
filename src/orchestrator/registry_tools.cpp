/*
 * Adapts the tool registry and the command checks to the interfaces the agent loop calls. Binding
 * a run compiles its whitelist patterns once and gives the same compiled object to both halves,
 * the tool box and the command safety. The tool box looks a tool up by name on each call and runs
 * it with the run's context and cancel handle, while the safety half turns blacklist, risk and
 * whitelist answers into the loop's own types. The registry is shared between runs and stays
 * const.
 */
#include "orchestrator/registry_tools.hpp"

#include "safety/blacklist.hpp"
#include "safety/risk.hpp"
#include "safety/whitelist.hpp"
#include "tools/run_command.hpp"

namespace vorn::agent {
namespace {

// A value outside the three enumerators leaves the switch and counts as High, so an unexpected
// level is never taken for Low.
Risk risk_of(safety::RiskLevel level) {
  switch (level) {
    case safety::RiskLevel::Low: return Risk::Low;
    case safety::RiskLevel::High: return Risk::High;
    case safety::RiskLevel::Destructive: return Risk::Destructive;
  }
  return Risk::High;
}

class RegistryToolBox final : public ToolBox {
 public:
  RegistryToolBox(std::shared_ptr<const tools::ToolRegistry> registry, tools::ToolContext context,
                  providers::CancelHandle cancel)
      : registry_(std::move(registry)), context_(std::move(context)), cancel_(std::move(cancel)) {}

  std::vector<providers::ToolDefinition> definitions() const override { return tools::tool_definitions(*registry_); }
  bool has(std::string_view name) const override { return registry_->find(name) != registry_->end(); }
  // An unknown name counts as High here, while execute() answers the same name with an error
  // result.
  Risk risk(std::string_view name, const tools::ToolInput& input) const override {
    auto it = registry_->find(name);
    return it == registry_->end() ? Risk::High : risk_of(it->second->risk(input.value));
  }
  ToolResult execute(std::string_view name, const tools::ToolInput& input) override {
    auto it = registry_->find(name);
    if (it == registry_->end()) return {fmt("未知工具: {}", name), true};
    auto done = it->second->execute(input, context_, *cancel_);
    // A tool's failure does not end the run: the error is turned into an outcome too, so the model
    // gets text and an error flag either way.
    tools::ToolOutcome outcome = done ? *done : done.error().outcome();
    return {std::move(outcome.content), outcome.is_error};
  }

 private:
  std::shared_ptr<const tools::ToolRegistry> registry_;
  tools::ToolContext context_;
  providers::CancelHandle cancel_;
};

class RunSafety final : public CommandSafety {
 public:
  explicit RunSafety(std::shared_ptr<const safety::CompiledWhitelist> whitelist) : whitelist_(std::move(whitelist)) {}

  Result<ShellCommand> read_command(const tools::ToolInput& input) const override {
    auto args = tools::read_run_command_args(input);
    if (!args) return fail(args.error().display());
    return ShellCommand{std::move(args->cmd), std::move(args->session_id)};
  }
  std::optional<std::string> blacklist_label(std::string_view cmd) const override {
    return safety::match_blacklist(cmd);
  }
  Classification classify(std::string_view cmd) const override {
    auto r = safety::classify_command(cmd);
    return {risk_of(r.level), std::move(r.reason)};
  }
  std::optional<std::string> whitelist_match(std::string_view cmd) const override {
    return safety::match_whitelist(*whitelist_, cmd);
  }

 private:
  std::shared_ptr<const safety::CompiledWhitelist> whitelist_;
};

class RegistryAgentTools final : public AgentTools {
 public:
  explicit RegistryAgentTools(std::shared_ptr<const tools::ToolRegistry> registry) : registry_(std::move(registry)) {}

  RunTools bind(const RunContext& run, const std::vector<std::string>& patterns) const override {
    auto whitelist = std::make_shared<const safety::CompiledWhitelist>(safety::compile_whitelist(patterns));
    // Copies the whitelist pointer into the context, so the move into RunSafety has to stay after
    // this line.
    tools::ToolContext context{run.cwd, run.active_session_id, run.sessions, whitelist, run.browser};
    // execute() dereferences the handle without a check, so a run that brings none gets a fresh
    // one.
    auto cancel = run.cancel ? run.cancel : std::make_shared<providers::Cancellation>();
    return {std::make_shared<RegistryToolBox>(registry_, std::move(context), std::move(cancel)),
            std::make_shared<RunSafety>(std::move(whitelist))};
  }

 private:
  std::shared_ptr<const tools::ToolRegistry> registry_;
};

}  // namespace

std::shared_ptr<const AgentTools> registry_agent_tools(std::shared_ptr<const tools::ToolRegistry> registry) {
  return std::make_shared<RegistryAgentTools>(std::move(registry));
}

}  // namespace vorn::agent
