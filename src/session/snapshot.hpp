#pragma once
// The tab snapshot file: which tabs were open, their titles and unread counts, and the active one.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace vorn::session {

struct TabSnapshot {
  std::string tab_id;
  std::string title;
  std::optional<std::string> cwd;
  uint32_t unread = 0;
  bool operator==(const TabSnapshot&) const = default;
};

struct SessionSnapshot {
  uint32_t schema_version = 1;
  uint64_t saved_at_ms = 0;
  std::vector<TabSnapshot> tabs;
  std::optional<std::string> active_tab_id;
  bool operator==(const SessionSnapshot&) const = default;
};

constexpr size_t kSnapshotLimit = 262144;

Result<SessionSnapshot> read_snapshot(const json::Value& value);
json::Record to_json(const SessionSnapshot& snapshot);
// Two-space indented text, nothing after the closing brace.
std::string snapshot_text(const SessionSnapshot& snapshot);

// <app support>/vorn/sessions/last.json; without any home folder, a folder of this user's own
// under the temporary location (never a path shared with other users).
std::filesystem::path snapshot_path();
std::filesystem::path snapshot_path_in(const std::optional<std::filesystem::path>& app_support);
// <temp>/vorn-<uid>: created 0700 and checked to be ours before use.
std::filesystem::path private_fallback_root();

// Errors: "snapshot 过大 ...", "创建 snapshot 目录失败：{}", "写 snapshot 失败：{}".
Result<void> save_snapshot(const std::filesystem::path& path, const SessionSnapshot& snapshot);
// None for a missing, oversized, unreadable or foreign-version file; "读 snapshot 失败：{}".
Result<std::optional<SessionSnapshot>> load_snapshot(const std::filesystem::path& path);
// "删 snapshot 失败：{}".
Result<void> delete_snapshot(const std::filesystem::path& path);

}  // namespace vorn::session
