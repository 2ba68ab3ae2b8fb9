/*
 * Wraps SQLite connections, statements and transactions in owning types and turns result codes
 * into Result values. A Db is opened first, Stmt::prepare compiles against it, then come bind,
 * step and the column reads; Txn brackets such work and rolls back unless committed. Stmt and Txn
 * hold plain pointers to their connection, so it must outlive them.
 */
#include "store/sqlite.hpp"

#include <sqlite3.h>

namespace vorn::store {

// The v2 close tolerates statements that are not yet finalized and postpones the real close until
// they are.
void Db::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Result<Db> Db::open(const std::filesystem::path& path, int busy_timeout_ms) {
  sqlite3* raw = nullptr;
  // NOMUTEX leaves out SQLite's own lock on the connection, so callers must keep two threads from
  // using one Db at the same time.
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // The text belongs to the handle and is copied before the close. A null handle means SQLite
    // could not allocate one, so only the code's generic text is left.
    Error e(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    sqlite3_close_v2(raw);
    return fail(std::move(e));
  }
  Db db(raw);
  sqlite3_busy_timeout(raw, busy_timeout_ms);
  sqlite3_extended_result_codes(raw, 1);
  return db;
}

Error Db::last_error() const { return Error(sqlite3_errmsg(db_.get())); }

Result<void> Db::exec(const char* sql) {
  char* message = nullptr;
  // Execution stops at the first failing statement; earlier ones stay in effect unless a
  // transaction surrounds them.
  int rc = sqlite3_exec(db_.get(), sql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    Error e(message ? message : sqlite3_errstr(rc));
    sqlite3_free(message);
    return fail(std::move(e));
  }
  return {};
}

int64_t Db::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_.get()); }

void Stmt::Finalizer::operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }

Result<Stmt> Stmt::prepare(Db& db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  // The length is passed, so the view needs no terminator. Only the first statement is compiled,
  // and text after it is ignored.
  int rc = sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(raw);
    return fail(db.last_error());
  }
  // SQL that is empty or only a comment compiles successfully to a null statement.
  if (!raw) return fail("empty statement");
  return Stmt(db.handle(), raw);
}

Error Stmt::last_error() const { return Error(sqlite3_errmsg(db_)); }

Result<void> Stmt::bind(int index, std::string_view text) {
  if (index < 1 || index > sqlite3_bind_parameter_count(stmt_.get()))
    return fail(fmt("Invalid parameter index: {}", std::to_string(index)));
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view may go away before the statement
  // runs.
  int rc = sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return fail(last_error());
  return {};
}

Result<void> Stmt::bind(int index, int64_t value) {
  if (index < 1 || index > sqlite3_bind_parameter_count(stmt_.get()))
    return fail(fmt("Invalid parameter index: {}", std::to_string(index)));
  int rc = sqlite3_bind_int64(stmt_.get(), index, value);
  if (rc != SQLITE_OK) return fail(last_error());
  return {};
}

Result<bool> Stmt::step() {
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(last_error());
}

Result<void> Stmt::run() {
  for (;;) {
    auto r = step();
    if (!r) return fail(std::move(r).error());
    if (!*r) return {};
  }
}

namespace {
const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}
}  // namespace

Result<int64_t> Stmt::column_i64(int index) const {
  if (index < 0 || index >= sqlite3_column_count(stmt_.get()))
    return fail(fmt("Invalid column index: {}", std::to_string(index)));
  // The type is checked before the value is read, because SQLite would otherwise convert it,
  // turning the text 'soon' into 0.
  int type = sqlite3_column_type(stmt_.get(), index);
  if (type != SQLITE_INTEGER)
    return fail(fmt("Invalid column type {} at index: {}", storage_class_name(type), std::to_string(index)));
  return static_cast<int64_t>(sqlite3_column_int64(stmt_.get(), index));
}

Result<std::string> Stmt::column_text(int index) const {
  if (index < 0 || index >= sqlite3_column_count(stmt_.get()))
    return fail(fmt("Invalid column index: {}", std::to_string(index)));
  int type = sqlite3_column_type(stmt_.get(), index);
  if (type != SQLITE_TEXT)
    return fail(fmt("Invalid column type {} at index: {}", storage_class_name(type), std::to_string(index)));
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), index));
  // The byte count is taken after the text call and keeps embedded zero bytes in the string.
  int size = sqlite3_column_bytes(stmt_.get(), index);
  return std::string(text ? text : "", static_cast<size_t>(size));
}

Result<Txn> Txn::begin(Db& db) {
  // IMMEDIATE takes the write lock up front, where the busy time-out waits for it. A deferred
  // transaction that reads first and then writes cannot be retried by SQLite when another
  // process (a second window) writes meanwhile: it fails at once with "database is locked".
  VORN_TRY_VOID(db.exec("BEGIN IMMEDIATE"));
  return Txn(db);
}

Result<void> Txn::commit() {
  auto r = db_->exec("COMMIT");
  // A failed COMMIT may leave the transaction open (SQLITE_BUSY); the destructor then rolls back.
  if (r) open_ = false;
  return r;
}

Txn::~Txn() {
  // A moved-from or committed Txn has open_ false. The autocommit check covers transactions SQLite
  // has already ended itself after an error, where ROLLBACK would only fail.
  if (open_ && db_ && sqlite3_get_autocommit(db_->handle()) == 0) (void)db_->exec("ROLLBACK");
}

}  // namespace vorn::store
