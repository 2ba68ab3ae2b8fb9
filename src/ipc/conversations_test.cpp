/*
 * Runs the conv_ commands by name with JSON text, as a page would send them, and checks answers,
 * exact error texts and the database files left on disk. The fixture supplies the call, the
 * managed states and a directory tree; the helpers below build the arguments and unpack the
 * results. Two tests also reach under the commands, one to date rows back with SQL and one to
 * write a message straight through the store.
 */
#include <gtest/gtest.h>

#include <thread>

#include "ipc/commands.hpp"
#include "ipc/store_commands_fixture.hpp"
#include "store/conversations.hpp"

namespace vorn::ipc {
namespace {

namespace stdfs = std::filesystem;

// A complete JSON object, spliced unquoted into larger argument texts.
constexpr const char* kGlobal = R"({"kind":"global"})";

class Conversations : public testing::StoreCommandsTest<conversations_commands> {
 protected:
  // Uses EXPECT, so a failed command is recorded with its message and the test continues with a
  // null record.
  json::Record ok(std::string_view name, const std::string& args) {
    auto r = call(name, args);
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().message());
    return r ? *r : json::Record();
  }
  // An unexpected success comes back as "ok: " plus the answer, so the comparison with an error
  // text fails and shows what was returned.
  std::string error(std::string_view name, const std::string& args) {
    auto r = call(name, args);
    return r ? "ok: " + json::dump(*r) : r.error().message();
  }
  // The title goes into the JSON unescaped, so pass only text without quotes or backslashes.
  // Returns the new id.
  std::string create(const std::string& scope, const std::string& title) {
    return ok("conv_create", R"({"scope":)" + scope + R"(,"title":")" + title + R"("})")["id"];
  }
  // `rest` must bring its own leading comma: with(kGlobal, "c", R"(,"seq":1)") gives
  // {"scope":{"kind":"global"},"cid":"c","seq":1}.
  static std::string with(const std::string& scope, const std::string& cid, const std::string& rest = "") {
    return R"({"scope":)" + scope + R"(,"cid":")" + cid + "\"" + rest + "}";
  }
};

TEST_F(Conversations, CreateListAndTheirRecords) {
  // A needs_init scope opens the `_global_` database whatever its `cwd` is.
  EXPECT_EQ(json::dump(ok("conv_list", R"({"scope":{"kind":"needs_init","cwd":"/x"}})")), "[]");
  EXPECT_TRUE(stdfs::exists(t.data() / "projects/_global_/data.db")) << "listing a new scope creates its database";

  json::Record created = ok("conv_create", R"({"scope":{"kind":"global"},"title":""})");
  std::string id = created["id"];
  auto uuid = parse_uuid(id);
  ASSERT_TRUE(uuid);
  EXPECT_EQ(uuid->version(), 7);
  // The round trip through parse_uuid shows that the id is already in the form to_string() writes.
  EXPECT_EQ(uuid->to_string(), id);
  // Comparing the dumped text pins the names and order of the fields as well as their values.
  // `updated_at` is expected to equal `created_at`, since both come from one clock reading.
  EXPECT_EQ(json::dump(created), R"({"id":")" + id + R"(","title":"","title_auto":true,"provider_id":"","model_id":"",)"
                                     R"("created_at":)" + std::to_string(int64_t(created["created_at"])) +
                                     R"(,"updated_at":)" + std::to_string(int64_t(created["created_at"])) + "}");
  // Global and needs-init share one database.
  json::Record listed = ok("conv_list", R"({"scope":{"kind":"needs_init","cwd":"/elsewhere"}})");
  ASSERT_EQ(listed.size(), 1u);
  // conv_create answers from the record it made, not from the database, so this equality proves
  // that the stored row matches it.
  EXPECT_EQ(listed[0], created);
}

TEST_F(Conversations, RenameAndSetModelKeepTheOtherFieldsAndMoveToTheTop) {
  std::string a = create(kGlobal, "a");
  std::string b = create(kGlobal, "b");
  // The commands offer no way to set times, so the test writes them through the store.
  auto db = states.db;
  // Date both back, `a` the older, so an update visibly moves `a` up.
  ASSERT_TRUE(db->with_scope_db("_global_", [&](store::Db& c) {
    return c.exec(("UPDATE conversations SET updated_at = 1, created_at = 1 WHERE id = '" + a +
                   "'; UPDATE conversations SET updated_at = 2, created_at = 2 WHERE id = '" + b + "'")
                      .c_str());
  }));
  // The list is ordered by latest update: `b` with 2 comes before `a` with 1.
  EXPECT_EQ(ok("conv_list", R"({"scope":{"kind":"global"}})")[0]["id"], b);

  EXPECT_TRUE(ok("conv_set_model", with(kGlobal, a, R"(,"providerId":"p","modelId":"m")")).is_null());
  EXPECT_TRUE(ok("conv_rename", with(kGlobal, a, R"(,"title":"new")")).is_null());
  json::Record first = ok("conv_list", R"({"scope":{"kind":"global"}})")[0];
  EXPECT_EQ(first["id"], a);
  EXPECT_EQ(first["title"], "new");
  // The flag was true at creation; the rename cleared it.
  EXPECT_EQ(first["title_auto"], false);
  EXPECT_EQ(first["provider_id"], "p");
  EXPECT_EQ(first["model_id"], "m");
  // Now the model changes after the rename, to show that title and flag survive in this order too.
  ok("conv_set_model", with(kGlobal, a, R"(,"providerId":"q","modelId":"n")"));
  first = ok("conv_list", R"({"scope":{"kind":"global"}})")[0];
  EXPECT_EQ(first["title"], "new");
  EXPECT_EQ(first["title_auto"], false);

  // Unknown ids change nothing and answer null.
  for (auto [name, rest] : {std::pair{"conv_rename", R"(,"title":"x")"}, std::pair{"conv_delete", ""},
                            std::pair{"conv_set_model", R"(,"providerId":"p","modelId":"m")"},
                            std::pair{"conv_replace_message_payload", R"(,"seq":1,"payloadJson":"x")"}}) {
    EXPECT_TRUE(ok(name, with(kGlobal, "nope", rest)).is_null()) << name;
  }
  // Still only `a` and `b`: an update for an unknown id inserts nothing.
  EXPECT_EQ(ok("conv_list", R"({"scope":{"kind":"global"}})").size(), 2u);
}

TEST_F(Conversations, MessagesAppendReplaceListAndCascade) {
  std::string id = create(kGlobal, "c");
  json::Record m1 = ok("conv_append_message", with(kGlobal, id, R"(,"kind":"user","payloadJson":"{\"a\":1}")"));
  // Text that is not JSON is accepted, because the payload is stored as it stands.
  json::Record m2 = ok("conv_append_message", with(kGlobal, id, R"(,"kind":"assistant","payloadJson":"not json")"));
  EXPECT_EQ(m1["seq"], 1);
  EXPECT_EQ(m2["seq"], 2);
  EXPECT_EQ(json::dump(m1), R"({"id":)" + std::to_string(int64_t(m1["id"])) +
                                R"(,"seq":1,"kind":"user","payload_json":"{\"a\":1}","created_at":)" +
                                std::to_string(int64_t(m1["created_at"])) + "}");
  ok("conv_replace_message_payload", with(kGlobal, id, R"(,"seq":2,"payloadJson":"fixed")"));
  json::Record msgs = ok("conv_get_messages", with(kGlobal, id));
  ASSERT_EQ(msgs.size(), 2u);
  // Replacing the payload of `seq` 2 must leave the first message untouched.
  EXPECT_EQ(msgs[0], m1);
  EXPECT_EQ(msgs[1]["payload_json"], "fixed");
  EXPECT_EQ(json::dump(ok("conv_get_messages", with(kGlobal, "nope"))), "[]");

  // Appending to an unknown conversation fails, and the page sees only the outermost message
  // without the database's own text.
  EXPECT_EQ(error("conv_append_message", with(kGlobal, "nope", R"(,"kind":"user","payloadJson":"x")")),
            "插入 message 失败");
  ok("conv_delete", with(kGlobal, id));
  // The messages go with their conversation.
  EXPECT_EQ(json::dump(ok("conv_get_messages", with(kGlobal, id))), "[]");
  // The agent's late write for a deleted conversation is refused, and it does not come back.
  EXPECT_FALSE(store::append_message_in_scope(*states.db, "_global_", id, "assistant", "late"));
  EXPECT_EQ(json::dump(ok("conv_list", R"({"scope":{"kind":"global"}})")), "[]");
}

// Four threads append ten messages each to one conversation. Were two appends able to read the
// same last number, the results would hold a duplicate or an error.
TEST_F(Conversations, ConcurrentAppendsGetDenseSeq) {
  std::string id = create(kGlobal, "c");
  std::vector<std::thread> threads;
  // One vector per thread, so the threads need no lock; they are read only after the joins.
  std::vector<int64_t> seqs[4];
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      for (int j = 0; j < 10; ++j)
        seqs[i].push_back(ok("conv_append_message", with(kGlobal, id, R"(,"kind":"user","payloadJson":"x")"))["seq"]);
    });
  for (auto& th : threads) th.join();
  std::vector<int64_t> all;
  for (auto& s : seqs) all.insert(all.end(), s.begin(), s.end());
  std::sort(all.begin(), all.end());
  // Sorted, the 40 numbers must be exactly 1 to 40. If 7 were given out twice, all[7] would be 7
  // where 8 is expected.
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], static_cast<int64_t>(i + 1));
}

TEST_F(Conversations, ProjectScopesAndRefusedKeys) {
  // The uuid doubles as the name of the project's directory under `projects`.
  std::string project = R"({"kind":"project","uuid":"0190a5b2-0c3d-7e4f-8a1b-2c3d4e5f6a7b","root_path":"/r"})";
  create(project, "p");
  EXPECT_TRUE(stdfs::exists(t.data() / "projects/0190a5b2-0c3d-7e4f-8a1b-2c3d4e5f6a7b/data.db"));
  EXPECT_EQ(json::dump(ok("conv_list", R"({"scope":{"kind":"global"}})")), "[]") << "scopes are separate";
  for (const char* uuid : {"..", "../escape", "a/b", "", "x\\u0000y"}) {
    std::string scope = R"({"kind":"project","uuid":")" + std::string(uuid) + R"(","root_path":"/r"})";
    EXPECT_EQ(error("conv_list", R"({"scope":)" + scope + "}"), "scope key 不是单个目录名") << uuid;
  }
  // Joined to `projects`, the key `../escape` would land here; neither this level nor the root may
  // have gained an entry.
  EXPECT_FALSE(stdfs::exists(t.data() / "escape"));
  EXPECT_FALSE(stdfs::exists(t.root() / "escape"));
}

TEST_F(Conversations, ArgumentErrorsComeBeforeAnyDatabaseWork) {
  struct Case {
    const char* command;
    std::string args;
    std::string message;
  };
  // The cases cover a missing key, an unknown variant, a missing field inside the scope and wrong
  // types. The last number, 9223372036854775808, is 2^63, one more than an int64_t can hold.
  for (const Case& c : {
           Case{"conv_list", "{}", "invalid args `scope` for command `conv_list`: command conv_list missing required key scope"},
           Case{"conv_list", R"({"scope":{"kind":"team"}})",
                "invalid args `scope` for command `conv_list`: unknown variant `team`, expected one of `global`, "
                "`project`, `needs_init`"},
           Case{"conv_list", R"({"scope":{"kind":"project","uuid":"u"}})",
                "invalid args `scope` for command `conv_list`: missing field `root_path`"},
           Case{"conv_create", R"({"scope":{"kind":"global"},"title":5})",
                "invalid args `title` for command `conv_create`: invalid type: integer `5`, expected a string"},
           Case{"conv_replace_message_payload", with(kGlobal, "c", R"(,"seq":2.5,"payloadJson":"x")"),
                "invalid args `seq` for command `conv_replace_message_payload`: invalid type: floating point `2.5`, "
                "expected i64"},
           Case{"conv_replace_message_payload", with(kGlobal, "c", R"(,"seq":"2","payloadJson":"x")"),
                "invalid args `seq` for command `conv_replace_message_payload`: invalid type: string \"2\", expected i64"},
           Case{"conv_replace_message_payload", with(kGlobal, "c", R"(,"seq":9223372036854775808,"payloadJson":"x")"),
                "invalid args `seq` for command `conv_replace_message_payload`: invalid value: integer "
                "`9223372036854775808`, expected i64"},
       }) {
    EXPECT_EQ(error(c.command, c.args), c.message);
  }
  // The first database opened would create the data directory, so its absence shows that each case
  // failed while reading arguments.
  EXPECT_FALSE(stdfs::exists(t.data())) << "no database was opened";
}

}  // namespace
}  // namespace vorn::ipc
