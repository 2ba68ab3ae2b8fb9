#pragma once
// Statements on global.db: project registration and the ignore list. Run them through
// VornDb::with_global_db (blocking, under the global mutex).
#include <cstdint>
#include <string_view>

#include "core/error.hpp"
#include "store/sqlite.hpp"

namespace vorn::store {

// Inserts the project, or refreshes its name and last seen path. Fails with "upsert projects 失败".
Result<void> upsert_project(Db& conn, std::string_view id, std::string_view name, int64_t created_at,
                            std::string_view last_seen_path);

// Fails with "查询 is_ignored 失败".
Result<bool> is_ignored(Db& conn, std::string_view path);

// Keeps the first time of a path listed twice. Fails with "add ignored_path 失败".
Result<void> add_ignored_path(Db& conn, std::string_view path, int64_t added_at);

}  // namespace vorn::store
