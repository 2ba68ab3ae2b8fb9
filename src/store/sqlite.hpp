#pragma once
// A thin RAII layer over SQLite. Failures come back as values whose message is SQLite's own text;
// callers wrap them in the context message the user sees.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace vorn::store {

class Db {
 public:
  // Opens read-write, creating the file when missing, with the given busy time-out.
  static Result<Db> open(const std::filesystem::path& path, int busy_timeout_ms);

  Db(Db&&) noexcept = default;
  Db& operator=(Db&&) noexcept = default;

  // Runs a script of several statements as one batch.
  Result<void> exec(const char* sql);
  int64_t last_insert_rowid() const;
  sqlite3* handle() const { return db_.get(); }
  // SQLite's text for the last failure on this connection.
  Error last_error() const;

 private:
  struct Closer {
    void operator()(sqlite3* db) const;
  };
  explicit Db(sqlite3* db) : db_(db) {}
  std::unique_ptr<sqlite3, Closer> db_;
};

// One prepared statement; parameters are numbered from 1, columns from 0.
class Stmt {
 public:
  static Result<Stmt> prepare(Db& db, std::string_view sql);

  Stmt(Stmt&&) noexcept = default;
  Stmt& operator=(Stmt&&) noexcept = default;

  Result<void> bind(int index, std::string_view text);
  Result<void> bind(int index, int64_t value);

  // True when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps to completion, for statements that return no rows.
  Result<void> run();

  // Typed column reads: a column of another storage class is an error, never a silent
  // conversion (a NULL is not an empty text, a text is not 0).
  Result<int64_t> column_i64(int index) const;
  Result<std::string> column_text(int index) const;

 private:
  struct Finalizer {
    void operator()(sqlite3_stmt* stmt) const;
  };
  Stmt(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Error last_error() const;
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

// A deferred transaction. Dropping it without commit() rolls back (a failing rollback is
// ignored), so an early return inside the transaction never leaves the kept connection with an
// open transaction.
class Txn {
 public:
  static Result<Txn> begin(Db& db);
  Txn(Txn&& other) noexcept : db_(other.db_), open_(other.open_) { other.open_ = false; }
  Txn& operator=(Txn&&) = delete;
  ~Txn();

  Result<void> commit();

 private:
  explicit Txn(Db& db) : db_(&db) {}
  Db* db_;
  bool open_ = true;
};

// Wraps any failure of `r` in the context text the user sees; SQLite's own text stays as the cause.
template <class T>
Result<T> with_context(Result<T> r, const char* context) {
  if (!r) return std::unexpected(std::move(r).error().wrap(context));
  return r;
}

}  // namespace vorn::store
