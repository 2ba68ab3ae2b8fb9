/*
 * Resolves the working directory and the target to canonical paths, then lets the target through
 * only if it lies inside the first and outside the protected places. Symbolic links and ".." are
 * resolved before either test runs. A ProtectedPaths object keeps the folders it found when it was
 * built, while is_protected_path builds a new one on each call.
 */
#include "tools/sandbox.hpp"

#include "core/paths.hpp"

namespace vorn::tools {
namespace {

// Both paths are walked in step, so /work/ab is not inside /work/a, and a path equal to the root
// counts as inside.
bool is_inside(const stdfs::path& path, const stdfs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    // A trailing separator of the root ("/" itself) shows up as an empty last element.
    if (r->empty()) continue;
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

std::optional<stdfs::path> canonical_or_none(const Result<stdfs::path>& path) {
  if (!path) return std::nullopt;
  std::error_code ec;
  auto canonical = stdfs::canonical(*path, ec);
  if (ec) return std::nullopt;
  return canonical;
}

}  // namespace

std::expected<SandboxPaths, ToolError> resolve_in_sandbox(std::string_view cwd, const stdfs::path& target,
                                                          std::string_view missing_text) {
  std::error_code ec;
  stdfs::path root = stdfs::canonical(stdfs::path(cwd), ec);
  if (ec) return std::unexpected(ToolError::failed(fmt("cwd 不存在: {}", os_error_text(ec.value()))));
  // canonical fails on a path that does not exist, which is where missing_text gets used.
  stdfs::path resolved = stdfs::canonical(target, ec);
  if (ec) return std::unexpected(ToolError::failed(fmt(missing_text, os_error_text(ec.value()))));
  if (!is_inside(resolved, root))
    return std::unexpected(ToolError::denied(fmt("路径越界沙盒（不在 {} 内）", root.string())));
  if (is_protected_path(resolved))
    return std::unexpected(ToolError::denied(fmt("敏感路径不提供给模型（密钥与凭据）: {}", resolved.string())));
  return SandboxPaths{std::move(root), std::move(resolved)};
}

ProtectedPaths::ProtectedPaths() {
  // A folder that cannot be resolved is left out of the list.
  for (auto folder : {canonical_or_none(paths::config_dir()), canonical_or_none(paths::data_root())})
    if (folder) folders_.push_back(std::move(*folder));
}

bool ProtectedPaths::contains(const stdfs::path& canonical) const {
  for (const auto& part : canonical)
    if (part == ".ssh" || part == ".gnupg" || part == ".aws") return true;
  for (const auto& folder : folders_)
    if (is_inside(canonical, folder)) return true;
  return false;
}

bool is_protected_path(const stdfs::path& canonical) { return ProtectedPaths().contains(canonical); }

}  // namespace vorn::tools
