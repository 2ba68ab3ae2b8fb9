#pragma once
// The store handle: the one way into the program's SQLite databases. See README.md for the
// thread and lock rules.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "core/error.hpp"
#include "store/sqlite.hpp"

namespace vorn::store {

// $VORN_HOME when set and valid UTF-8 (taken as it is, even empty or relative), else <home>/.vorn.
// Computed on every call. Fails with "找不到 HOME 目录".
Result<std::filesystem::path> data_root();

// The key of the global scope, also used while a directory is still undecided.
inline constexpr std::string_view kGlobalScopeKey = "_global_";

// A scope key names exactly one folder under projects/. Anything that could name another
// place (empty, ".", "..", a "/" or a NUL byte) is refused.
Result<void> check_scope_key(std::string_view key);

// Fresh, prepared connections (schema script run, schema version checked). Blocking.
Result<Db> open_global_db();
Result<Db> open_project_db(std::string_view key);

// The schema scripts, exposed so tests can hold them to their exact text.
extern const char* const kGlobalSchema;
extern const char* const kProjectSchema;

class VornDb {
 public:
  // Nothing is opened here; connections open on first use and stay open.
  static std::shared_ptr<VornDb> create() { return std::shared_ptr<VornDb>(new VornDb()); }

  VornDb(const VornDb&) = delete;
  VornDb& operator=(const VornDb&) = delete;

  // Runs work(Db&) -> Result<T> on the global database while holding its mutex, opening the
  // connection first when none is held. Blocking; never call while holding the pool mutex.
  template <class F>
  auto with_global_db(F&& work) -> std::invoke_result_t<F, Db&> {
    std::lock_guard lock(global_mutex_);
    if (!global_db_) {
      auto opened = open_global_db();
      if (!opened) return std::unexpected(std::move(opened).error());
      global_db_.emplace(std::move(*opened));
    }
    return work(*global_db_);
  }

  // The same for one scope's database, under the one mutex of the whole pool. Blocking; never
  // call while holding the global mutex.
  template <class F>
  auto with_scope_db(std::string_view key, F&& work) -> std::invoke_result_t<F, Db&> {
    std::lock_guard lock(pool_mutex_);
    auto it = project_dbs_.find(std::string(key));
    if (it == project_dbs_.end()) {
      auto opened = open_project_db(key);
      if (!opened) return std::unexpected(std::move(opened).error());
      it = project_dbs_.emplace(std::string(key), std::move(*opened)).first;
    }
    return work(it->second);
  }

  // For tests and diagnostics: whether a connection is held.
  bool holds_global();
  bool holds_scope(std::string_view key);

 private:
  VornDb() = default;
  std::mutex pool_mutex_;
  std::unordered_map<std::string, Db> project_dbs_;
  std::mutex global_mutex_;
  std::optional<Db> global_db_;
};

}  // namespace vorn::store
