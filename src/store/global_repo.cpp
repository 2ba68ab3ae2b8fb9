/*
 * Records projects and ignored paths, one statement per call with a fixed context text on any
 * failure. Both inserts tolerate a key that is already there, so callers can repeat them without
 * looking first.
 */
#include "store/global_repo.hpp"

namespace vorn::store {

// On a known id the name and path are replaced but created_at keeps its first value: creating with
// 5 and repeating with 6 leaves 5.
Result<void> upsert_project(Db& conn, std::string_view id, std::string_view name, int64_t created_at,
                            std::string_view last_seen_path) {
  auto body = [&]() -> Result<void> {
    VORN_TRY(stmt, Stmt::prepare(conn,
                                 "INSERT INTO projects (id, name, created_at, last_seen_path) VALUES (?1, ?2, ?3, ?4) "
                                 "ON CONFLICT(id) DO UPDATE SET name = excluded.name, "
                                 "last_seen_path = excluded.last_seen_path"));
    VORN_TRY_VOID(stmt.bind(1, id));
    VORN_TRY_VOID(stmt.bind(2, name));
    VORN_TRY_VOID(stmt.bind(3, created_at));
    VORN_TRY_VOID(stmt.bind(4, last_seen_path));
    return stmt.run();
  };
  return with_context(body(), "upsert projects 失败");
}

// Compares the exact text, so an ignored /a does not cover /a/b.
Result<bool> is_ignored(Db& conn, std::string_view path) {
  auto body = [&]() -> Result<bool> {
    VORN_TRY(stmt, Stmt::prepare(conn, "SELECT COUNT(*) FROM ignored_paths WHERE path = ?1"));
    VORN_TRY_VOID(stmt.bind(1, path));
    VORN_TRY(row, stmt.step());
    // COUNT(*) yields a row even for no match, so a path not listed arrives as 0.
    if (!row) return fail("Query returned no rows");
    VORN_TRY(count, stmt.column_i64(0));
    return count > 0;
  };
  return with_context(body(), "查询 is_ignored 失败");
}

Result<void> add_ignored_path(Db& conn, std::string_view path, int64_t added_at) {
  auto body = [&]() -> Result<void> {
    VORN_TRY(stmt, Stmt::prepare(conn, "INSERT OR IGNORE INTO ignored_paths (path, added_at) VALUES (?1, ?2)"));
    VORN_TRY_VOID(stmt.bind(1, path));
    VORN_TRY_VOID(stmt.bind(2, added_at));
    return stmt.run();
  };
  return with_context(body(), "add ignored_path 失败");
}

}  // namespace vorn::store
