#pragma once
// The file tools' confinement: a target must lie inside the run's tool working directory
// (compared canonically, by whole path components) and outside the places that hold secrets.
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "tools/tool.hpp"

namespace vorn::tools {

namespace stdfs = std::filesystem;

struct SandboxPaths {
  stdfs::path root;    // canonical working directory
  stdfs::path target;  // canonical target
};

// Resolves `cwd` and `target`. `missing_text` is the tool's "does not exist" message
// ("文件不存在: {}" or "目录不存在: {}"). Errors are the tools' own ToolErrors.
std::expected<SandboxPaths, ToolError> resolve_in_sandbox(std::string_view cwd, const stdfs::path& target,
                                                          std::string_view missing_text);

// API keys and credentials never go to a model service unasked: vorn's settings folder
// (config.toml, .env), the data root, and folders named .ssh, .gnupg or .aws anywhere.
bool is_protected_path(const stdfs::path& canonical);

// The same test with the settings folder and data root looked up once, for a directory walk.
class ProtectedPaths {
 public:
  ProtectedPaths();
  bool contains(const stdfs::path& canonical) const;

 private:
  std::vector<stdfs::path> folders_;
};

}  // namespace vorn::tools
