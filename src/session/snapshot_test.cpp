#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/fs.hpp"
#include "session/snapshot.hpp"
#include "session/test_support.hpp"

using namespace vorn;
using namespace vorn::session;
using namespace vorn::session::testing;

namespace {

class SnapshotTest : public ::testing::Test {
 protected:
  TempHome home;
  std::filesystem::path path = snapshot_path();
  void write_raw(const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  std::optional<SessionSnapshot> load() {
    auto r = load_snapshot(path);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? *r : std::nullopt;
  }
};

TEST_F(SnapshotTest, SavesIndentedTextAndReadsItBack) {
  EXPECT_EQ(path, home.path() / ".local/share/vorn/sessions/last.json");
  SessionSnapshot s{1, 1700000000123, {{"t1", "终端 \"1\"\n", std::nullopt, 2}, {"t2", "b", "/tmp", 0}}, std::nullopt};
  ASSERT_TRUE(save_snapshot(path, s));
  EXPECT_EQ(*fs::read_file(path),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"saved_at_ms\": 1700000000123,\n"
            "  \"tabs\": [\n"
            "    {\n"
            "      \"tab_id\": \"t1\",\n"
            "      \"title\": \"终端 \\\"1\\\"\\n\",\n"
            "      \"cwd\": null,\n"
            "      \"unread\": 2\n"
            "    },\n"
            "    {\n"
            "      \"tab_id\": \"t2\",\n"
            "      \"title\": \"b\",\n"
            "      \"cwd\": \"/tmp\",\n"
            "      \"unread\": 0\n"
            "    }\n"
            "  ],\n"
            "  \"active_tab_id\": null\n"
            "}");
  EXPECT_EQ(load(), s);
  EXPECT_EQ(snapshot_text(SessionSnapshot{1, 0, {}, "x"}),
            "{\n  \"schema_version\": 1,\n  \"saved_at_ms\": 0,\n  \"tabs\": [],\n  \"active_tab_id\": \"x\"\n}");

  ASSERT_TRUE(delete_snapshot(path));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(load(), std::nullopt);
  EXPECT_TRUE(delete_snapshot(path)) << "clearing without a file is fine";
}

TEST_F(SnapshotTest, UnreadableFilesLoadAsNone) {
  const std::string tab = R"({"tab_id":"a","title":"t","unread":1,"extra":true})";
  struct Case {
    std::string text;
    bool loads;
  };
  const Case cases[] = {
      {"", false},
      {"{}", false},
      {R"({"schema_version":2,"saved_at_ms":1,"tabs":[]})", false},
      {R"({"schema_version":1,"saved_at_ms":1,"tabs":[{"tab_id":"a","title":"t"}]})", false},
      {R"({"schema_version":1,"schema_version":1,"saved_at_ms":1,"tabs":[]})", false},
      {R"({"schema_version":1,"saved_at_ms":-1,"tabs":[]})", false},
      {R"({"schema_version":1,"saved_at_ms":1,"tabs":[]} x)", false},
      {" \n" R"({"schema_version":1,"saved_at_ms":1,"tabs":[)" + tab + R"(],"active_tab_id":null})" "\n ", true},
  };
  for (const auto& c : cases) {
    write_raw(c.text);
    EXPECT_EQ(load().has_value(), c.loads) << c.text;
    EXPECT_TRUE(std::filesystem::exists(path)) << "a bad file is kept";
  }
}

TEST_F(SnapshotTest, SizeLimitOnSaveAndLoad) {
  // Pad a title so the indented text is exactly the limit, then one byte more.
  SessionSnapshot s{1, 0, {{"a", "", std::nullopt, 0}}, std::nullopt};
  size_t base = snapshot_text(s).size();
  s.tabs[0].title.assign(kSnapshotLimit - base, 'x');
  ASSERT_EQ(snapshot_text(s).size(), kSnapshotLimit);
  ASSERT_TRUE(save_snapshot(path, s));
  EXPECT_EQ(load(), s) << "exactly the limit is accepted";

  SessionSnapshot big = s;
  big.tabs[0].title += 'x';
  auto r = save_snapshot(path, big);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "snapshot 过大 (262145 bytes > 262144 上限)");
  EXPECT_EQ(load(), s) << "the previous file is unchanged";

  write_raw(snapshot_text(big));
  EXPECT_EQ(load(), std::nullopt);
}

TEST_F(SnapshotTest, FileSystemFailuresAndLinks) {
  std::filesystem::create_directories(path);  // a folder where the file should be
  auto r = load_snapshot(path);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("读 snapshot 失败：")) << r.error().message();
  auto d = delete_snapshot(path);
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().message().starts_with("删 snapshot 失败：")) << d.error().message();
  std::filesystem::remove(path);

  // A link planted where the file goes is never written through: the save replaces the link.
  // (It used to fail every save from then on.)
  auto victim = home.path() / "victim";
  std::ofstream(victim) << "keep";
  std::filesystem::create_symlink(victim, path);
  ASSERT_TRUE(save_snapshot(path, SessionSnapshot{1, 5, {}, std::nullopt}));
  EXPECT_EQ(*fs::read_file(victim), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  EXPECT_EQ(load(), (SessionSnapshot{1, 5, {}, std::nullopt}));

  // A fresh start removes a link whose target is gone (it used to count as no file at all).
  std::filesystem::remove(path);
  std::filesystem::create_symlink(home.path() / "gone", path);
  ASSERT_TRUE(delete_snapshot(path));
  EXPECT_FALSE(std::filesystem::is_symlink(path));
}

// Loading runs on the page's delivery thread at start-up: a FIFO at the path used to hang every
// page call, and a link to /dev/zero filled memory. Both now fail at once as unreadable.
TEST_F(SnapshotTest, LoadNeverWaitsOnOrFillsMemoryFromWhatIsNotAFile) {
  std::filesystem::create_directories(path.parent_path());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto fifo = load_snapshot(path);
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().message(), "读 snapshot 失败：Not a regular file");
  std::filesystem::remove(path);

  std::filesystem::create_symlink("/dev/zero", path);
  auto zero = load_snapshot(path);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message(), "读 snapshot 失败：Not a regular file");
}

TEST(SnapshotPath, WithoutAnyHomeUsesAFolderOfThisUserOnly) {
  TempHome home;
  ::setenv("TMPDIR", home.path().c_str(), 1);
  auto path = snapshot_path_in(std::nullopt);
  auto root = home.path() / ("vorn-" + std::to_string(getuid()));
  EXPECT_EQ(path, root / "sessions/last.json");
  ASSERT_TRUE(save_snapshot(path, SessionSnapshot{}));
  struct stat st{};
  ASSERT_EQ(stat(root.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Someone else's folder (here: one open to others) in its place is refused, not written into.
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  std::filesystem::permissions(root, std::filesystem::perms::all);
  auto r = save_snapshot(path, SessionSnapshot{});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("创建 snapshot 目录失败：")) << r.error().message();
  ::unsetenv("TMPDIR");
}

}  // namespace
