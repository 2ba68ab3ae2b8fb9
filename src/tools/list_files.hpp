#pragma once
// list_files: a directory tree inside the run's tool working directory, depth first, names in
// byte order, at most 500 lines.
#include "tools/tool.hpp"

namespace vorn::tools {

class ListFilesTool final : public Tool {
 public:
  std::string_view name() const override { return "list_files"; }
  std::string_view description() const override;
  json::Value parameters() const override;
  safety::RiskLevel risk(const json::Value&) const override { return safety::RiskLevel::Low; }
  ToolResult execute(ToolInput args, const ToolContext& context, const Cancellation& cancel) const override;
};

inline constexpr size_t kListFilesLimit = 500;

}  // namespace vorn::tools
