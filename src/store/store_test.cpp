/*
 * Exercises the storage layer against real database files in a temporary home, one per test. Most
 * tests act through a VornDb, then check the outcome either through the same pool or through
 * query_text, whose separate connection sees only committed data. The Repo fixture adds a ready
 * pool and a helper for inserting conversations. The last groups run appends from several threads,
 * first over one pool and then over two, to pin down that seq numbers stay dense.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <atomic>
#include <thread>

#include "store/conversations.hpp"
#include "store/global_repo.hpp"
#include "store/scope_dto.hpp"
#include "store/testing.hpp"
#include "store/vorn_db.hpp"

namespace vorn::store {
namespace {

using testing::TempHome;
namespace stdfs = std::filesystem;

// Reads one text value with a separate connection, as another process would see the file.
std::optional<std::string> query_text(const stdfs::path& file, const std::string& sql) {
  // Opened with a busy time-out of its own, since the pool under test may still hold its
  // connection to the same file.
  auto db = Db::open(file, 5000);
  if (!db) return std::nullopt;
  auto stmt = Stmt::prepare(*db, sql);
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto text = stmt->column_text(0);
  // Text is tried first and an integer second, so COUNT(*) arrives as the string "0". A NULL is
  // neither and gives nullopt, as do a failed open, a failed query and an empty result.
  if (text) return *text;
  auto number = stmt->column_i64(0);
  if (number) return std::to_string(*number);
  return std::nullopt;
}

// strlen counts bytes, so even a changed space or line break in a script fails here.
TEST(Schema, ScriptsHaveTheirExactLength) {
  EXPECT_EQ(std::strlen(kGlobalSchema), 688u);
  EXPECT_EQ(std::strlen(kProjectSchema), 813u);
}

TEST(DataRoot, FollowsVornHomeThenHome) {
  TempHome t;
  // TempHome points VORN_HOME at its own data folder, so this first check covers the case where
  // the variable is set.
  EXPECT_EQ(*data_root(), t.data());
  // Empty and relative values are taken as they are, not made absolute.
  setenv("VORN_HOME", "", 1);
  EXPECT_EQ(*data_root(), stdfs::path(""));
  setenv("VORN_HOME", "rel/dir", 1);
  EXPECT_EQ(*data_root(), stdfs::path("rel/dir"));
  // A value that is not UTF-8 counts as unset.
  setenv("VORN_HOME", "\xff\xfe", 1);
  EXPECT_EQ(*data_root(), t.home() / ".vorn");
  unsetenv("VORN_HOME");
  EXPECT_EQ(*data_root(), t.home() / ".vorn");
}

TEST(DataRoot, EmptyVornHomeCreatesFilesInTheCurrentDirectory) {
  TempHome t;
  // The working directory belongs to the whole process, so it is saved here and restored below.
  auto cwd = stdfs::current_path();
  stdfs::current_path(t.dir("cwd"));
  setenv("VORN_HOME", "", 1);
  auto db = VornDb::create();
  auto r = db->with_global_db([](Db&) -> Result<void> { return {}; });
  auto s = db->with_scope_db("_global_", [](Db&) -> Result<void> { return {}; });
  // Restored before the assertions, because a failing ASSERT returns from the test at once and
  // would leave later tests in this folder.
  stdfs::current_path(cwd);
  ASSERT_TRUE(r) << r.error().chain_text();
  ASSERT_TRUE(s) << s.error().chain_text();
  EXPECT_TRUE(stdfs::exists(t.dir("cwd") / "global.db"));
  EXPECT_TRUE(stdfs::exists(t.dir("cwd") / "projects" / "_global_" / "data.db"));
}

TEST(VornDb, OpensLazilyWithWalForeignKeysAndVersion) {
  TempHome t;
  auto db = VornDb::create();
  // Creating the pool touches no disk; the data root appears only with the first use of a
  // database.
  EXPECT_FALSE(stdfs::exists(t.data()));
  EXPECT_FALSE(db->holds_global());
  auto mode = db->with_global_db([](Db& c) -> Result<std::string> {
    VORN_TRY(s, Stmt::prepare(c, "PRAGMA journal_mode"));
    VORN_TRY_VOID(s.step());
    return s.column_text(0);
  });
  ASSERT_TRUE(mode);
  EXPECT_EQ(*mode, "wal");
  EXPECT_TRUE(db->holds_global());
  // foreign_keys is a setting of the connection and not of the file, so it has to be asked through
  // the pool; a separate connection would show only its own value.
  auto fk = db->with_scope_db("k1", [](Db& c) -> Result<int64_t> {
    VORN_TRY(s, Stmt::prepare(c, "PRAGMA foreign_keys"));
    VORN_TRY_VOID(s.step());
    return s.column_i64(0);
  });
  ASSERT_TRUE(fk);
  EXPECT_EQ(*fk, 1);
  EXPECT_EQ(query_text(t.data() / "global.db", "SELECT value FROM app_state WHERE key = 'schema_version'"), "1");
  EXPECT_EQ(query_text(t.data() / "projects/k1/data.db", "SELECT value FROM _meta WHERE key = 'schema_version'"),
            "1");
}

// A stored version that is missing, zero or not a plain number is reset to 1; 2 stays.
TEST(VornDb, SchemaVersionRepair) {
  TempHome t;
  struct Case {
    const char* stored;
    const char* expected;
  };
  // " 2" is reset because of its leading space and "-1" because of its sign, whereas "+3" is
  // accepted and stays exactly as written, not normalized to "3".
  for (Case c : {Case{"0", "1"}, Case{"abc", "1"}, Case{" 2", "1"}, Case{"-1", "1"}, Case{"2", "2"},
                 Case{"+3", "+3"}}) {
    // Each case starts without files, so a version left by the previous one cannot decide the
    // result.
    stdfs::remove_all(t.data());
    {
      // The block drops the first pool before the second is made, so the second has to open the
      // file anew; the repair happens during that open.
      auto first = VornDb::create();
      ASSERT_TRUE(first->with_global_db([&](Db& conn) -> Result<void> {
        VORN_TRY(s, Stmt::prepare(conn, "UPDATE app_state SET value = ?1 WHERE key = 'schema_version'"));
        VORN_TRY_VOID(s.bind(1, std::string_view(c.stored)));
        return s.run();
      }));
    }
    auto second = VornDb::create();
    ASSERT_TRUE(second->with_global_db([](Db&) -> Result<void> { return {}; }));
    EXPECT_EQ(query_text(t.data() / "global.db", "SELECT value FROM app_state WHERE key = 'schema_version'"),
              c.expected)
        << c.stored;
  }
}

TEST(VornDb, RefusesKeysThatAreNotOneFolderName) {
  TempHome t;
  auto db = VornDb::create();
  // The last key needs an explicit length of 3, as a plain literal would end at the zero byte and
  // become the acceptable key "a".
  for (std::string key : {std::string(""), std::string("."), std::string(".."), std::string("../x"),
                          std::string("/abs"), std::string("a/b"), std::string("a\0b", 3)}) {
    auto r = db->with_scope_db(key, [](Db&) -> Result<void> { return {}; });
    EXPECT_FALSE(r) << key;
    // A refused key must not leave an entry in the pool either.
    EXPECT_FALSE(db->holds_scope(key));
  }
  EXPECT_FALSE(stdfs::exists(t.data())) << "nothing may be created for a refused key";
  EXPECT_TRUE(check_scope_key("_global_"));
  // Three dots are an ordinary folder name; only "." and ".." have a special meaning.
  EXPECT_TRUE(check_scope_key("..."));
}

TEST(VornDb, FailedOpenIsRetriedOnceTheCauseIsGone) {
  TempHome t;
  // A file where the data root folder should be makes every open fail.
  testing::write_text(t.data(), "not a folder");
  auto db = VornDb::create();
  auto g = db->with_global_db([](Db&) -> Result<void> { return {}; });
  ASSERT_FALSE(g);
  auto p = db->with_scope_db("k", [](Db&) -> Result<void> { return {}; });
  ASSERT_FALSE(p);
  // The message names the scope's folder that could not be created, which shows that the failure
  // came before any database was opened.
  EXPECT_EQ(p.error().message(), "创建目录失败: " + (t.data() / "projects" / "k").string());
  EXPECT_FALSE(db->holds_global());
  stdfs::remove(t.data());
  // The same pool object succeeds now, so a failed open is not remembered.
  EXPECT_TRUE(db->with_global_db([](Db&) -> Result<void> { return {}; }));
  EXPECT_TRUE(db->with_scope_db("k", [](Db&) -> Result<void> { return {}; }));
}

TEST(VornDb, OpenAndMigrationErrorsNameTheFile) {
  TempHome t;
  stdfs::create_directories(t.data() / "global.db");  // a folder cannot be opened as a database
  auto db = VornDb::create();
  auto g = db->with_global_db([](Db&) -> Result<void> { return {}; });
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().message(), "打开全局 db 失败: " + (t.data() / "global.db").string());
  testing::write_text(t.data() / "projects/k/data.db", std::string(4096, 'x'));  // not a database
  // SQLite does not read the file's content when opening it, so garbage gets past the open and is
  // first noticed by the migration. That is why the expected message is the migration's and not
  // the open's.
  auto p = db->with_scope_db("k", [](Db&) -> Result<void> { return {}; });
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), "项目 db schema v1 迁移失败");
}

TEST(Txn, DroppedTransactionRollsBack) {
  TempHome t;
  auto db = VornDb::create();
  auto r = db->with_scope_db("k", [](Db& c) -> Result<void> {
    {
      // txn lives only in this inner block and is never committed, so its destructor runs at the
      // closing brace while the connection is still in use.
      VORN_TRY(txn, Txn::begin(c));
      VORN_TRY_VOID(c.exec("INSERT INTO _meta (key, value) VALUES ('x', 'y')"));
    }
    // A non-zero autocommit flag means that no transaction is open on the connection.
    EXPECT_NE(sqlite3_get_autocommit(c.handle()), 0) << "the connection must be out of the transaction";
    return {};
  });
  ASSERT_TRUE(r);
  // The separate connection confirms that the row is missing from the file itself.
  EXPECT_EQ(query_text(t.data() / "projects/k/data.db", "SELECT COUNT(*) FROM _meta WHERE key = 'x'"), "0");
}

TEST(ScopeDto, ReadsWritesAndKeys) {
  // The extra name key is ignored on reading, and the dump below shows that it is not carried
  // along.
  auto p = read_scope_dto(json::Value::parse(R"({"kind":"project","uuid":"u","root_path":"/r","name":"x"})"));
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, ScopeDto::project("u", "/r"));
  EXPECT_EQ(json::dump(to_json(*p)), R"({"kind":"project","uuid":"u","root_path":"/r"})");
  EXPECT_EQ(scope_key(*p), "u");
  EXPECT_EQ(json::dump(to_json(ScopeDto::global())), R"({"kind":"global"})");
  EXPECT_EQ(json::dump(to_json(ScopeDto::needs_init("/c"))), R"({"kind":"needs_init","cwd":"/c"})");
  EXPECT_EQ(scope_key(ScopeDto::global()), "_global_");
  // An uninitialized folder yields the global key; its cwd plays no part.
  EXPECT_EQ(scope_key(ScopeDto::needs_init("/c")), "_global_");

  struct Bad {
    const char* json;
    const char* message;
  };
  // The cases fail at successive stages: no tag, an unknown tag, a missing field, a field of the
  // wrong type, and finally a value that is not an object at all.
  for (Bad b : {Bad{R"({})", "missing field `kind`"},
                Bad{R"({"kind":"other"})", "unknown variant `other`, expected one of `global`, `project`, `needs_init`"},
                Bad{R"({"kind":"project","uuid":"u"})", "missing field `root_path`"},
                Bad{R"({"kind":"needs_init","cwd":5})", "invalid type: integer `5`, expected a string"},
                Bad{R"("global")", "invalid type: string \"global\", expected internally tagged enum ScopeDto"}}) {
    auto r = read_scope_dto(json::Value::parse(b.json));
    ASSERT_FALSE(r) << b.json;
    EXPECT_EQ(r.error().message(), b.message);
  }
}

// Gives each test its own home and pool. Members are built in declaration order and destroyed in
// reverse, so t comes first: the environment is set before db exists, and the connections are
// released before the home goes away.
class Repo : public ::testing::Test {
 protected:
  TempHome t;
  std::shared_ptr<VornDb> db = VornDb::create();

  template <class F>
  auto with(F f) {
    return db->with_scope_db("_global_", f);
  }
  // The times are parameters so that tests can fix the list order. A failing ASSERT leaves only
  // this helper, and the calling test carries on.
  void insert(const std::string& id, int64_t created, int64_t updated) {
    ASSERT_TRUE(with([&](Db& c) { return insert_conversation(c, {id, "t", true, "", "", created, updated}); }));
  }
};

TEST_F(Repo, AppendNumbersMessagesAndTouchesTheConversation) {
  insert("c1", 10, 10);
  for (int i = 1; i <= 3; ++i) {
    auto r = with([&](Db& c) { return append_message(c, "c1", "user", "{\"n\":" + std::to_string(i) + "}"); });
    ASSERT_TRUE(r);
    // The seq starts at 1 and rises by one with each append: 1, 2, 3.
    EXPECT_EQ(r->seq, i);
  }
  auto msgs = with([](Db& c) { return list_messages(c, "c1"); });
  ASSERT_TRUE(msgs);
  ASSERT_EQ(msgs->size(), 3u);
  auto conv = with([](Db& c) { return get_conversation(c, "c1"); });
  ASSERT_TRUE(conv && *conv);
  // The conversation started with updated_at 10, so equality with the last message's time shows
  // that the append moved it.
  EXPECT_EQ((*conv)->updated_at, msgs->back().created_at);
  EXPECT_EQ(msgs->back().payload, "{\"n\":3}");
}

TEST_F(Repo, AppendToUnknownConversationLeavesNothing) {
  auto r = with([](Db& c) { return append_message(c, "missing", "user", "{}"); });
  ASSERT_FALSE(r);
  // Reading the next seq works for an unknown conversation and gives 1; the foreign key then
  // rejects the INSERT, so that step's text is the one expected.
  EXPECT_EQ(r.error().message(), "插入 message 失败");
  EXPECT_EQ(query_text(t.data() / "projects/_global_/data.db", "SELECT COUNT(*) FROM messages"), "0");
  // The failed transaction was rolled back, so the connection accepts new work.
  insert("c1", 1, 1);
  // If the failed append had left its transaction open, BEGIN on this same connection would fail
  // here.
  EXPECT_TRUE(append_message_in_scope(*db, "_global_", "c1", "user", "{}"));
}

TEST_F(Repo, DeleteCascadesAndUnknownIdsChangeNothing) {
  insert("c1", 1, 1);
  ASSERT_TRUE(append_message_in_scope(*db, "_global_", "c1", "user", "a"));
  // This call and the two after it match no row: an unknown id, seq 9 where only 1 exists, and
  // another unknown id. All must succeed and leave c1 and its message alone.
  ASSERT_TRUE(with([](Db& c) { return update_conversation_meta(c, "nope", "x", false, "p", "m"); }));
  ASSERT_TRUE(with([](Db& c) { return replace_message_payload(c, "c1", 9, "x"); }));
  ASSERT_TRUE(with([](Db& c) { return delete_conversation(c, "nope"); }));
  ASSERT_TRUE(with([](Db& c) { return delete_conversation(c, "c1"); }));
  // Only the conversation was deleted explicitly, so a count of 0 shows the cascade.
  EXPECT_EQ(query_text(t.data() / "projects/_global_/data.db", "SELECT COUNT(*) FROM messages"), "0");
  // The deleted id behaves like one that never existed, and appending does not bring the
  // conversation back.
  auto again = append_message_in_scope(*db, "_global_", "c1", "assistant", "b");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "插入 message 失败");
}

TEST_F(Repo, ListOrderAndTitleAutoReading) {
  // The expected order is b, a, old: 9 comes before 5, and the tie at 9 goes to b, created at 3
  // against 2.
  insert("old", 1, 5);
  insert("a", 2, 9);
  insert("b", 3, 9);  // same updated_at, created later: listed first
  // Written with raw SQL because the insert function stores only 0 or 1; a 5 checks that any
  // non-zero value reads as true.
  ASSERT_TRUE(with([](Db& c) { return c.exec("UPDATE conversations SET title_auto = 5 WHERE id = 'old'"); }));
  auto rows = with([](Db& c) { return list_conversations(c); });
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].id, "b");
  EXPECT_EQ((*rows)[1].id, "a");
  EXPECT_EQ((*rows)[2].id, "old");
  EXPECT_TRUE((*rows)[2].title_auto);
  // Replacing a payload touches neither the message's time nor the conversation's.
  ASSERT_TRUE(with([](Db& c) { return append_message(c, "old", "user", "p1"); }));
  // Sets a time far in the past, so that a refresh by the replace below would show even within the
  // same second.
  ASSERT_TRUE(with([](Db& c) { return c.exec("UPDATE conversations SET updated_at = 1"); }));
  ASSERT_TRUE(with([](Db& c) { return replace_message_payload(c, "old", 1, "p2"); }));
  auto conv = with([](Db& c) { return get_conversation(c, "old"); });
  EXPECT_EQ((*conv)->updated_at, 1);
  auto msgs = with([](Db& c) { return list_messages(c, "old"); });
  EXPECT_EQ((*msgs)[0].payload, "p2");
}

TEST_F(Repo, ColumnOfWrongTypeIsARowError) {
  insert("c1", 1, 1);
  // The word cannot be converted to a number, so the column holds text where the reader demands an
  // integer.
  ASSERT_TRUE(with([](Db& c) { return c.exec("UPDATE conversations SET created_at = 'soon'"); }));
  auto rows = with([](Db& c) { return list_conversations(c); });
  ASSERT_FALSE(rows);
  // The outermost message is the row context; the complaint about the column type is its cause.
  EXPECT_EQ(rows.error().message(), "解析 conversation 行失败");
  auto one = with([](Db& c) { return get_conversation(c, "c1"); });
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().message(), "解析 conversation 行失败");
  // No message with row id 42 exists. The plain text shows that message_created_at adds no context
  // of its own.
  auto created = with([](Db& c) { return message_created_at(c, 42); });
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message(), "Query returned no rows");
}

// Appends from many threads share one pool mutex, so seq numbers come out without gaps or repeats.
TEST_F(Repo, ConcurrentAppendsKeepSeqDense) {
  insert("c1", 1, 1);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      // Four threads with 25 appends each give the 100 messages expected below. A failing ASSERT
      // ends only its own thread's loop.
      for (int j = 0; j < 25; ++j) ASSERT_TRUE(append_message_in_scope(*db, "_global_", "c1", "user", "x"));
    });
  // All threads must be joined before the list is read, or it could miss appends still on their
  // way.
  for (auto& th : threads) th.join();
  auto msgs = with([](Db& c) { return list_messages(c, "c1"); });
  ASSERT_TRUE(msgs);
  ASSERT_EQ(msgs->size(), 100u);
  // The list is ordered by seq, so index i must hold i + 1; a gap or a repeat would shift some
  // entry.
  for (size_t i = 0; i < msgs->size(); ++i) EXPECT_EQ((*msgs)[i].seq, static_cast<int64_t>(i + 1));
}

// Two windows keep two connections to one data.db. Their appends used to fail at once with
// "database is locked" whenever both read MAX(seq) before either wrote, despite the busy time-out.
TEST_F(Repo, AppendsFromTwoConnectionsAllLand) {
  insert("c1", 1, 1);
  // A second pool has its own mutex and connection, so nothing in the process keeps the two apart
  // and only SQLite's file lock orders their appends.
  auto second_window = VornDb::create();
  std::vector<std::thread> threads;
  // Atomic because both threads may count a failure at the same moment.
  std::atomic<int> failures{0};
  for (auto* each : {db.get(), second_window.get()})
    threads.emplace_back([&failures, each] {
      for (int j = 0; j < 200; ++j)
        if (!append_message_in_scope(*each, "_global_", "c1", "user", "x")) ++failures;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  auto msgs = with([](Db& c) { return list_messages(c, "c1"); });
  ASSERT_TRUE(msgs);
  // Two pools with 200 appends each; the loop below then checks that the shared numbering runs
  // from 1 to 400.
  ASSERT_EQ(msgs->size(), 400u);
  for (size_t i = 0; i < msgs->size(); ++i) EXPECT_EQ((*msgs)[i].seq, static_cast<int64_t>(i + 1));
}

TEST(GlobalRepo, IgnoredPathsAndProjects) {
  TempHome t;
  auto db = VornDb::create();
  auto r = db->with_global_db([](Db& c) -> Result<bool> {
    VORN_TRY_VOID(add_ignored_path(c, "/a", 100));
    // The second add must be ignored, so the time stays 100 and not 200.
    VORN_TRY_VOID(add_ignored_path(c, "/a", 200));
    VORN_TRY_VOID(upsert_project(c, "id1", "one", 5, "/p"));
    // Repeats the id with every other value changed. The name and path follow, while created_at
    // stays 5, which gives "uno5/q" below.
    VORN_TRY_VOID(upsert_project(c, "id1", "uno", 6, "/q"));
    return is_ignored(c, "/a");
  });
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_EQ(query_text(t.data() / "global.db", "SELECT added_at FROM ignored_paths WHERE path = '/a'"), "100");
  EXPECT_EQ(query_text(t.data() / "global.db", "SELECT name || created_at || last_seen_path FROM projects"), "uno5/q");
  // Only the exact path counts, so a folder below an ignored one is not ignored.
  auto sub = db->with_global_db([](Db& c) { return is_ignored(c, "/a/b"); });
  EXPECT_FALSE(*sub);
}

}  // namespace
}  // namespace vorn::store
