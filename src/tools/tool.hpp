#pragma once
// The agent's tools: one interface, the run's context, the outcome and error vocabulary, and the
// registry of the ten tools that every model round offers.
//
// Threads: tools hold no state and are shared by every run; any thread may call any operation,
// several at once. `execute` blocks its calling thread (the agent run's own thread on the
// blocking pool, never a runtime worker) until the tool is done, and returns promptly once the
// run's Cancellation is set: a run that is aborted stops at its next waiting point.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "providers/provider.hpp"
#include "safety/risk.hpp"
#include "safety/whitelist.hpp"

namespace vorn::session { class SessionState; }
namespace vorn::browser { class BrowserState; }

namespace vorn::tools {

using providers::Cancellation;

// Everything a tool may use during one agent run. Built once per run and shared read-only by
// every call of it. Every member starts empty, so a designated initializer names only what it sets.
struct ToolContext {
  // The tool working directory; also the sandbox root of the file tools.
  std::string cwd{};
  // The terminal tab that was active when the chat was sent; the terminal tools fall back to it.
  std::optional<std::string> active_session_id{};
  std::shared_ptr<session::SessionState> sessions{};
  // The user's command whitelist, compiled at the start of the run; read by the tool loop.
  std::shared_ptr<const safety::CompiledWhitelist> whitelist{};
  // May be null until the embedded browser exists; the browser tools then answer with their
  // "no browser tab" error.
  std::shared_ptr<browser::BrowserState> browser{};
};

struct ToolOutcome {
  std::string content;
  bool is_error = false;
  bool operator==(const ToolOutcome&) const = default;
};

class ToolError {
 public:
  enum class Kind : uint8_t { InvalidArgs = 0, Denied = 1, Failed = 2, SessionNotFound = 3 };

  ToolError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  static ToolError invalid_args(std::string m) { return {Kind::InvalidArgs, std::move(m)}; }
  static ToolError denied(std::string m) { return {Kind::Denied, std::move(m)}; }
  static ToolError failed(std::string m) { return {Kind::Failed, std::move(m)}; }
  static ToolError session_not_found(std::string m) { return {Kind::SessionNotFound, std::move(m)}; }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // What the model reads: "参数无效: {}", "拒绝执行：{}", "执行失败: {}" or "会话不存在: {}".
  std::string display() const;
  // The error result the tool loop puts into the next round: display() with is_error set.
  ToolOutcome outcome() const { return {display(), true}; }

  bool operator==(const ToolError&) const = default;

 private:
  Kind kind_;
  std::string message_;
};

using ToolResult = std::expected<ToolOutcome, ToolError>;

// The arguments of one call as the model sent them. `value` goes back to the model unchanged in
// the tool_use block; `duplicate_key` remembers a top-level key the argument text held twice,
// which a JSON value cannot keep, so that reading the arguments fails with
// "duplicate field `key`" as the reading rules require.
struct ToolInput {
  ToolInput() = default;
  ToolInput(json::Value v) : value(std::move(v)) {}  // NOLINT: a plain value is the usual input
  json::Value value = json::Value::object();
  std::optional<std::string> duplicate_key;

  // The input of a finished call from its argument text: empty, blank or broken text gives the
  // empty object; any valid JSON value is kept as it is.
  static ToolInput parse(std::string_view argument_text);
};

class Tool {
 public:
  virtual ~Tool() = default;
  virtual std::string_view name() const = 0;
  virtual std::string_view description() const = 0;
  // A new JSON schema of the arguments (advice for the model; no tool validates against it).
  virtual json::Value parameters() const = 0;
  virtual safety::RiskLevel risk(const json::Value& args) const = 0;
  // Runs the call. Blocks the calling thread; see the thread rules at the top.
  virtual ToolResult execute(ToolInput args, const ToolContext& context, const Cancellation& cancel) const = 0;
};

// The key under which the keyed registry insert (providers::register_object) files a tool.
inline std::string registry_key(const Tool& tool) { return std::string(tool.name()); }

// Tool name -> tool. Filled once at start-up, read-only afterwards. Its iteration order (by name)
// is the order of the tool definitions in every request for the life of the process.
using ToolRegistry = std::map<std::string, std::shared_ptr<const Tool>, std::less<>>;

// One step at a time through the registry, as the tool loop builds each round's tool list.
class ToolDefinitionWalk {
 public:
  explicit ToolDefinitionWalk(const ToolRegistry& registry) : at_(registry.begin()), end_(registry.end()) {}
  // The next definition in the registry's order, or none after the last.
  std::optional<providers::ToolDefinition> next();

 private:
  ToolRegistry::const_iterator at_;
  ToolRegistry::const_iterator end_;
};

// All definitions of the registry, in its order.
std::vector<providers::ToolDefinition> tool_definitions(const ToolRegistry& registry);

// How run_command lets a command's output arrive: waits up to its time (5 s in the product)
// unless the run is cancelled first; answers false when cancelled. Tests replace it with a
// wait on a condition so they never sleep for the full time.
using CommandPause = std::function<bool(const Cancellation& cancel)>;

// A pause that waits `duration`, looking at the cancellation every few tens of milliseconds.
CommandPause timed_pause(std::chrono::milliseconds duration);

struct ToolOptions {
  CommandPause command_pause = timed_pause(std::chrono::seconds(5));
  // The embedded browser's state, for the risk of browser_navigate (see make_browser_tools).
  std::shared_ptr<browser::BrowserState> browser;
};

// The registry with the ten tools: read_file, list_files, get_terminal_history, search_history,
// run_command and the five browser tools.
std::shared_ptr<const ToolRegistry> build_tool_registry(ToolOptions options = {});

}  // namespace vorn::tools
