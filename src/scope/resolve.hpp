#pragma once
// Which scope a working directory belongs to, and the ignore list.
#include <string>

#include "core/error.hpp"
#include "store/scope_dto.hpp"
#include "store/vorn_db.hpp"

namespace vorn::scope {

// How many directories the marker walk looks at: the start directory and 63 ancestors.
inline constexpr int kMarkerWalkLimit = 64;

// The innermost project marker within the walk decides; without one, the start directory's
// entry in the ignore list gives "global", else "needs_init". A broken marker counts as none.
// Only the ignore-list check can fail ("查询 is_ignored 失败", or global.db's opening errors).
// Blocking; takes the global store mutex only for that check.
Result<store::ScopeDto> resolve_scope(const std::string& cwd, store::VornDb& db);

// Adds the canonical directory (as given when it cannot be canonicalized) to the ignore list,
// keeping the first time of a directory listed twice. Fails with "加入 ignored_paths 失败: {}".
// Blocking.
Result<void> mark_ignored(const std::string& cwd, store::VornDb& db);

}  // namespace vorn::scope
