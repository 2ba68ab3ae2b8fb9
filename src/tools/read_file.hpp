#pragma once
// read_file: the text of one file inside the run's tool working directory.
#include "tools/tool.hpp"

namespace vorn::tools {

class ReadFileTool final : public Tool {
 public:
  std::string_view name() const override { return "read_file"; }
  std::string_view description() const override;
  json::Value parameters() const override;
  safety::RiskLevel risk(const json::Value&) const override { return safety::RiskLevel::Low; }
  ToolResult execute(ToolInput args, const ToolContext& context, const Cancellation& cancel) const override;
};

// What read_file returns at most: the first 1,000,000 bytes, then a note.
inline constexpr size_t kReadFileLimit = 1'000'000;

}  // namespace vorn::tools
