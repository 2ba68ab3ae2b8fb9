#pragma once
// The project marker (.vorn/project.json) and turning a directory into a project.
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/uuid.hpp"
#include "store/vorn_db.hpp"

namespace vorn::scope {

struct ProjectMarker {
  Uuid id;
  std::string name;
  std::string created_at;  // RFC 3339 UTC; kept as read, never parsed
  std::string first_seen_path;
  std::string last_seen_path;
  std::string default_provider;
  std::string default_model;
};

struct ProjectInitResult {
  std::string uuid;       // lower-case hyphenated
  std::string root_path;  // canonical root, or the root as given when it could not be canonicalized
  std::string name;       // as given
};

// None when <dir>/.vorn/project.json cannot be looked at; an error "读 marker 失败: {}" when it
// cannot be read as UTF-8 text, "解析 marker JSON 失败: {}" when it is not a ProjectMarker.
// Blocking; writes nothing.
Result<std::optional<ProjectMarker>> read_marker(const std::string& dir);

// Pretty JSON with two-space indentation and no final line feed; non-ASCII is kept as UTF-8.
std::string serialize_marker(const ProjectMarker& marker);

// RFC 3339 UTC with the nanoseconds trimmed of trailing zeros (none when zero).
std::string rfc3339_utc(int64_t seconds, uint32_t nanos);

// Writes the marker (atomically), the .gitignore, registers the project in global.db and creates
// its data.db in the pool. Does not look for an existing marker: callers that must not
// re-initialise check read_marker first. The error's message is the single text the user sees,
// starting with "写 marker 失败: ", "写 .gitignore 失败: ", "注册全局 projects 失败: " or
// "创建项目 db 失败: ". Steps already done are not undone. Blocking.
Result<ProjectInitResult> init_project(const std::string& root, const std::string& name, store::VornDb& db);

// The exact .gitignore written beside the marker.
extern const std::string_view kProjectGitignore;

}  // namespace vorn::scope
