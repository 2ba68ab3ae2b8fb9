#pragma once
// get_terminal_history and search_history: read the retained output of the terminal tabs.
#include "tools/tool.hpp"

namespace vorn::session { struct TabMetadata; }

namespace vorn::tools {

class GetTerminalHistoryTool final : public Tool {
 public:
  std::string_view name() const override { return "get_terminal_history"; }
  std::string_view description() const override;
  json::Value parameters() const override;
  safety::RiskLevel risk(const json::Value&) const override { return safety::RiskLevel::Low; }
  ToolResult execute(ToolInput args, const ToolContext& context, const Cancellation& cancel) const override;
};

class SearchHistoryTool final : public Tool {
 public:
  std::string_view name() const override { return "search_history"; }
  std::string_view description() const override;
  json::Value parameters() const override;
  safety::RiskLevel risk(const json::Value&) const override { return safety::RiskLevel::Low; }
  ToolResult execute(ToolInput args, const ToolContext& context, const Cancellation& cancel) const override;
};

// The tab's information line: "分支: main（dirty）（2 commits 未推送） / cwd: /x / 监听端口: 3000, 5173";
// empty when there is nothing to say.
std::string metadata_block(const session::TabMetadata& metadata);

}  // namespace vorn::tools
