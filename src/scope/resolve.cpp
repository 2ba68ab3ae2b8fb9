/*
 * Decides which scope a working directory belongs to by walking up to the nearest project marker;
 * without one, the ignored list tells the global scope from a folder still to be set up.
 * mark_ignored adds a folder to that list in the same canonical text form that resolve_scope looks
 * up.
 */
#include "scope/resolve.hpp"

#include "core/fs.hpp"
#include "core/utf8.hpp"
#include "scope/marker.hpp"
#include "scope/paths.hpp"
#include "store/global_repo.hpp"

namespace vorn::scope {

Result<store::ScopeDto> resolve_scope(const std::string& cwd, store::VornDb& db) {
  VORN_TRY_VOID(check_no_nul(cwd));
  const std::string start = canonical_or_given(cwd);
  std::string dir = start;
  for (int i = 0; i < kMarkerWalkLimit; ++i) {
    // An unreadable or malformed marker is passed over like a missing one, and the walk goes on
    // upward. From /p/src with a marker in /p, the root is /p.
    if (auto marker = read_marker(dir); marker && *marker) {
      return store::ScopeDto::project((*marker)->id.to_string(), utf8::decode_lossy(dir));
    }
    auto parent = parent_dir(dir);
    if (!parent || *parent == dir) break;
    dir = std::move(*parent);
  }
  // The lookup takes the starting folder, not dir, which the walk has changed.
  std::string text = utf8::decode_lossy(start);
  VORN_TRY(ignored, db.with_global_db([&](store::Db& conn) { return store::is_ignored(conn, text); }));
  if (ignored) return store::ScopeDto::global();
  return store::ScopeDto::needs_init(std::move(text));
}

Result<void> mark_ignored(const std::string& cwd, store::VornDb& db) {
  auto body = [&]() -> Result<void> {
    VORN_TRY_VOID(check_no_nul(cwd));
    std::string text = utf8::decode_lossy(canonical_or_given(cwd));
    int64_t now = fs::unix_seconds();
    return db.with_global_db([&](store::Db& conn) { return store::add_ignored_path(conn, text, now); });
  };
  auto r = body();
  if (!r) {
    std::string text = fmt("加入 ignored_paths 失败: {}", r.error().message());
    return fail(std::move(r).error().wrap(std::move(text)));
  }
  return {};
}

}  // namespace vorn::scope
