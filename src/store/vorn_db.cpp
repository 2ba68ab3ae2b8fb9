/*
 * Finds the data folder and opens the SQLite databases kept in it: one global file and one file
 * per scope key. Both openers end in open_prepared, which creates the folder, opens the file, runs
 * the schema script and records version 1 when no usable version is stored; a Kind supplies the
 * SQL and messages that differ. The holds_ methods only look at connections that VornDb has
 * already cached, each under the mutex that guards that cache.
 */
#include "store/vorn_db.hpp"

#include <sys/stat.h>

#include <charconv>
#include <cstdlib>
#include <system_error>

#include "core/paths.hpp"
#include "core/utf8.hpp"

namespace vorn::store {

const char* const kGlobalSchema =
    "PRAGMA journal_mode = WAL;\n"
    "PRAGMA foreign_keys = ON;\n"
    "\n"
    "CREATE TABLE IF NOT EXISTS app_state (\n"
    "    key TEXT PRIMARY KEY,\n"
    "    value TEXT NOT NULL\n"
    ");\n"
    "\n"
    "CREATE TABLE IF NOT EXISTS projects (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    name TEXT NOT NULL,\n"
    "    created_at INTEGER NOT NULL,\n"
    "    last_seen_path TEXT NOT NULL\n"
    ");\n"
    "\n"
    "CREATE TABLE IF NOT EXISTS ignored_paths (\n"
    "    path TEXT PRIMARY KEY,\n"
    "    added_at INTEGER NOT NULL\n"
    ");\n"
    "\n"
    "CREATE TABLE IF NOT EXISTS token_usage_monthly (\n"
    "    project_id TEXT NOT NULL,\n"
    "    provider_id TEXT NOT NULL,\n"
    "    yyyymm TEXT NOT NULL,\n"
    "    input_tokens INTEGER NOT NULL DEFAULT 0,\n"
    "    output_tokens INTEGER NOT NULL DEFAULT 0,\n"
    "    PRIMARY KEY (project_id, provider_id, yyyymm)\n"
    ");\n";

const char* const kProjectSchema =
    "PRAGMA journal_mode = WAL;\n"
    "PRAGMA foreign_keys = ON;\n"
    "\n"
    "CREATE TABLE IF NOT EXISTS _meta (\n"
    "    key TEXT PRIMARY KEY,\n"
    "    value TEXT NOT NULL\n"
    ");\n"
    "\n"
    "CREATE TABLE IF NOT EXISTS conversations (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    title TEXT NOT NULL,\n"
    "    title_auto INTEGER NOT NULL,\n"
    "    provider_id TEXT NOT NULL DEFAULT '',\n"
    "    model_id TEXT NOT NULL DEFAULT '',\n"
    "    created_at INTEGER NOT NULL,\n"
    "    updated_at INTEGER NOT NULL\n"
    ");\n"
    "\n"
    "CREATE TABLE IF NOT EXISTS messages (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    conversation_id TEXT NOT NULL,\n"
    "    seq INTEGER NOT NULL,\n"
    "    kind TEXT NOT NULL,\n"
    "    payload TEXT NOT NULL,\n"
    "    created_at INTEGER NOT NULL,\n"
    "    FOREIGN KEY (conversation_id) REFERENCES conversations(id) ON DELETE CASCADE\n"
    ");\n"
    "\n"
    "CREATE INDEX IF NOT EXISTS idx_messages_conv_seq ON messages(conversation_id, seq);\n";

Result<std::filesystem::path> data_root() {
  if (const char* v = std::getenv("VORN_HOME"); v && utf8::is_valid(v)) return std::filesystem::path(v);
  auto home = paths::home_dir();
  if (!home) return fail("找不到 HOME 目录");
  return *home / ".vorn";
}

// The key becomes a path component in open_project_db. With std::filesystem a key such as "/x"
// would replace the root instead of extending it, and a NUL would cut the name short in C calls.
Result<void> check_scope_key(std::string_view key) {
  if (key.empty() || key == "." || key == ".." || key.find('/') != std::string_view::npos ||
      key.find('\0') != std::string_view::npos) {
    return fail("scope key 不是单个目录名");
  }
  return {};
}

namespace {

// What open_prepared needs to know about one sort of database. open_error must hold one {} for the
// file path, migrate_error is used as it stands, and write_version takes the version as ?1.
struct Kind {
  const char* schema;
  const char* open_error;
  const char* migrate_error;
  const char* read_version;
  const char* write_version;
};

const Kind kGlobal{kGlobalSchema, "打开全局 db 失败: {}", "全局 db schema v1 迁移失败",
                   "SELECT value FROM app_state WHERE key = 'schema_version'",
                   "INSERT INTO app_state (key, value) VALUES ('schema_version', ?1) "
                   "ON CONFLICT(key) DO UPDATE SET value = ?1"};
const Kind kProject{kProjectSchema, "打开项目 db 失败: {}", "项目 db schema v1 迁移失败",
                    "SELECT value FROM _meta WHERE key = 'schema_version'",
                    "INSERT INTO _meta (key, value) VALUES ('schema_version', ?1) "
                    "ON CONFLICT(key) DO UPDATE SET value = ?1"};

// Unsigned 32-bit decimal with an optional leading "+", nothing else.
std::optional<uint32_t> parse_version(std::string_view text) {
  // from_chars accepts no plus sign, so one is dropped here: "+1" gives 1, while "++1" still
  // fails.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: "1x" parses as 1 but stops early, and 4294967296 is out of range.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<uint32_t> stored_version(Db& db, const Kind& kind) {
  auto stmt = Stmt::prepare(db, kind.read_version);
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto text = stmt->column_text(0);
  if (!text) return std::nullopt;
  return parse_version(*text);
}

Result<void> create_dirs(const std::filesystem::path& dir) {
  // A bare file name, as an empty VORN_HOME produces, has no parent folder to create.
  if (dir.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(Error(os_error_text(ec.value())).wrap(fmt("创建目录失败: {}", dir.string())));
  return {};
}

Result<Db> open_prepared(const std::filesystem::path& file, const Kind& kind) {
  VORN_TRY_VOID(create_dirs(file.parent_path()));
  auto db = Db::open(file, 5000);
  if (!db) return fail(std::move(db).error().wrap(fmt(kind.open_error, file.string())));
  // Must come before stored_version, which reads a table this script creates.
  if (auto r = db->exec(kind.schema); !r) return fail(std::move(r).error().wrap(kind.migrate_error));
  auto version = stored_version(*db, kind);
  // A stored 0 is replaced just like a missing or malformed version; 1 or more is left as it is.
  if (!version || *version < 1) {
    VORN_TRY(stmt, Stmt::prepare(*db, kind.write_version));
    VORN_TRY_VOID(stmt.bind(1, std::string_view("1")));
    VORN_TRY_VOID(stmt.run());
  }
  return std::move(*db);
}

}  // namespace

Result<Db> open_global_db() {
  VORN_TRY(root, data_root());
  return open_prepared(root / "global.db", kGlobal);
}

Result<Db> open_project_db(std::string_view key) {
  VORN_TRY_VOID(check_scope_key(key));
  VORN_TRY(root, data_root());
  return open_prepared(root / "projects" / std::string(key) / "data.db", kProject);
}

bool VornDb::holds_global() {
  // with_global_db holds this mutex while its work runs, so this call waits for that work and must
  // not be made from inside it.
  std::lock_guard lock(global_mutex_);
  return global_db_.has_value();
}

bool VornDb::holds_scope(std::string_view key) {
  std::lock_guard lock(pool_mutex_);
  return project_dbs_.contains(std::string(key));
}

}  // namespace vorn::store
