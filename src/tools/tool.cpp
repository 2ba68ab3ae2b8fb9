#include "tools/tool.hpp"

#include <thread>

#include "core/utf8.hpp"
#include "providers/registry.hpp"
#include "tools/args.hpp"
#include "tools/browser.hpp"
#include "tools/list_files.hpp"
#include "tools/read_file.hpp"
#include "tools/run_command.hpp"
#include "tools/terminal_history.hpp"

namespace vorn::tools {

std::string ToolError::display() const {
  switch (kind_) {
    case Kind::InvalidArgs: return fmt("参数无效: {}", message_);
    case Kind::Denied: return fmt("拒绝执行：{}", message_);
    case Kind::Failed: return fmt("执行失败: {}", message_);
    case Kind::SessionNotFound: return fmt("会话不存在: {}", message_);
  }
  return fmt("执行失败: {}", message_);
}

ToolInput ToolInput::parse(std::string_view argument_text) {
  ToolInput input;
  if (utf8::trim(argument_text).empty()) return input;
  auto parsed = json::parse_args(argument_text);
  if (!parsed) return input;
  input.value = std::move(parsed->object);
  if (input.value.is_object()) {
    // parse_args files a duplicate under the top-level key it was found in; a key duplicated at
    // the top level is filed under itself.
    for (const auto& [top, duplicate] : parsed->duplicates) {
      if (top == duplicate) {
        input.duplicate_key = duplicate;
        break;
      }
    }
  }
  return input;
}

Result<ArgsReader> ArgsReader::open(const ToolInput& input, std::initializer_list<std::string_view> fields) {
  std::vector<std::string_view> names(fields);
  if (input.value.is_object()) {
    if (input.duplicate_key) return std::unexpected(json::duplicate_field(*input.duplicate_key));
    return ArgsReader(input.value, std::move(names));
  }
  if (input.value.is_array()) {
    if (input.value.size() > names.size())
      return fail(fmt("invalid length {}, expected at most {} elements", std::to_string(input.value.size()),
                      std::to_string(names.size())));
    return ArgsReader(input.value, std::move(names));
  }
  return std::unexpected(json::invalid_type(input.value, "struct Args"));
}

const json::Value* ArgsReader::find(std::string_view key) const {
  if (value_->is_object()) {
    auto it = value_->find(key);
    return it == value_->end() ? nullptr : &*it;
  }
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i] == key) return i < value_->size() ? &(*value_)[i] : nullptr;
  }
  return nullptr;
}

std::optional<providers::ToolDefinition> ToolDefinitionWalk::next() {
  if (at_ == end_) return std::nullopt;
  const Tool& tool = *at_->second;
  ++at_;
  return providers::ToolDefinition{std::string(tool.name()), std::string(tool.description()), tool.parameters()};
}

std::vector<providers::ToolDefinition> tool_definitions(const ToolRegistry& registry) {
  std::vector<providers::ToolDefinition> out;
  ToolDefinitionWalk walk(registry);
  while (auto definition = walk.next()) out.push_back(std::move(*definition));
  return out;
}

CommandPause timed_pause(std::chrono::milliseconds duration) {
  return [duration](const Cancellation& cancel) {
    auto until = std::chrono::steady_clock::now() + duration;
    while (!cancel.stopped()) {
      auto now = std::chrono::steady_clock::now();
      if (now >= until) return true;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now,
                                                                                std::chrono::milliseconds(20)));
    }
    return false;
  };
}

std::shared_ptr<const ToolRegistry> build_tool_registry(ToolOptions options) {
  auto registry = std::make_shared<ToolRegistry>();
  providers::register_object(*registry, std::make_shared<const ReadFileTool>());
  providers::register_object(*registry, std::make_shared<const ListFilesTool>());
  providers::register_object(*registry, std::make_shared<const GetTerminalHistoryTool>());
  providers::register_object(*registry, std::make_shared<const SearchHistoryTool>());
  providers::register_object(*registry, std::make_shared<const RunCommandTool>(std::move(options.command_pause)));
  for (auto& tool : make_browser_tools(options.browser)) providers::register_object(*registry, std::move(tool));
  return registry;
}

}  // namespace vorn::tools
