/*
 * Runs the scope code against real directories, databases, FIFOs and symlinks: reading and writing
 * the marker, initialising a project, resolving a directory to its scope and adding memory files
 * to a prompt. A TempHome comes before VornDb::create() wherever both are used, so the database
 * object is made with the temporary home in place. The cases build on each other: marker parsing
 * is pinned first, init_project is then checked through read_marker and resolve_scope, and the
 * resolve cases write their markers by hand. Expected error texts are compared in full where
 * possible, so rewording a message breaks a test.
 */
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "scope/marker.hpp"
#include "scope/memory.hpp"
#include "scope/paths.hpp"
#include "scope/resolve.hpp"
#include "store/global_repo.hpp"
#include "store/testing.hpp"

namespace vorn::scope {
namespace {

namespace stdfs = std::filesystem;
using store::ScopeDto;
using store::testing::read_text;
using store::testing::TempHome;
using store::testing::write_text;

// The canonical spelling, lower case with hyphens and no braces, which every marker id is compared
// against after parsing.
const std::string kId = "0190a5b2-0c3d-7e4f-8a1b-2c3d4e5f6a7b";

// Nothing is escaped, and extra is pasted after the last field, so it has to bring its own leading
// comma. Passing ,"name":"again" therefore yields an object with a repeated key.
std::string marker_json(const std::string& id, const std::string& extra = "") {
  return R"({"id":")" + id + R"(","name":"n","created_at":"t")" + extra + "}";
}

// The parent is found by components and not by cutting at the last slash: in "a//b/./c" the
// doubled slash and the inner dot vanish, leaving a, b, c and so the parent "a/b". A leading dot
// stays, as "./a" gives ".". An empty parent (for "a" and "..") differs from no parent at all (for
// "/" and "").
TEST(Paths, ParentByComponents) {
  struct Case {
    const char* path;
    std::optional<std::string> parent;
  };
  for (Case c : {Case{"/a/b", "/a"}, Case{"/a/b/", "/a"}, Case{"/a", "/"}, Case{"/", std::nullopt},
                 Case{"", std::nullopt}, Case{"a", ""}, Case{"a//b/./c", "a/b"}, Case{"./a", "."}, Case{"..", ""}}) {
    EXPECT_EQ(parent_dir(c.path), c.parent) << c.path;
  }
}

TEST(Marker, ReadOutcomes) {
  TempHome t;
  auto dir = t.dir("p").string();
  auto file = stdfs::path(dir) / ".vorn/project.json";
  // The star takes off the Result, so this also needs the read to succeed; what is false is the
  // optional inside.
  EXPECT_FALSE(*read_marker(dir)) << "no marker file reads as none";

  // An upper-case id in braces is accepted and comes back in canonical form. The binding and
  // settings objects are absent here, and their fields read as empty strings.
  write_text(file, marker_json("{" + std::string("0190A5B2-0C3D-7E4F-8A1B-2C3D4E5F6A7B") + "}"));
  auto m = read_marker(dir);
  ASSERT_TRUE(m && *m);
  EXPECT_EQ((*m)->id.to_string(), kId);
  EXPECT_EQ((*m)->first_seen_path, "");
  EXPECT_EQ((*m)->default_model, "");

  // A null settings object and an unknown key are both tolerated, and a binding with one of its
  // two paths leaves the other empty.
  write_text(file, marker_json(kId, R"(,"binding":{"first_seen_path":"/f"},"settings":null,"extra":1)"));
  m = read_marker(dir);
  ASSERT_TRUE(m && *m);
  EXPECT_EQ((*m)->first_seen_path, "/f");
  EXPECT_EQ((*m)->last_seen_path, "");

  struct Bad {
    std::string text;
    const char* prefix;
  };
  // In order: a missing name, a repeated name, an id that is no UUID, and a byte that is not valid
  // UTF-8. The last one fails as a read error, before JSON parsing has a say, hence its different
  // prefix.
  for (const Bad& b : {Bad{R"({"id":")" + kId + R"(","created_at":"t"})", "解析 marker JSON 失败: "},
                       Bad{marker_json(kId, R"(,"name":"again")"), "解析 marker JSON 失败: "},
                       Bad{marker_json("not-a-uuid"), "解析 marker JSON 失败: "},
                       Bad{"{\"id\":\"\xff\"}", "读 marker 失败: "}}) {
    write_text(file, b.text);
    auto r = read_marker(dir);
    ASSERT_FALSE(r) << b.text;
    EXPECT_EQ(r.error().message(), b.prefix + file.string());
  }
  stdfs::remove(file);
  // A directory in the marker's place is an error, unlike an absent marker, which reads as none.
  stdfs::create_directories(file);
  auto r = read_marker(dir);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "读 marker 失败: " + file.string());

  // What is not a regular file fails at once: a FIFO used to hang scope resolution and
  // `vorn init`, a link to /dev/zero to end it with bad_alloc.
  stdfs::remove(file);
  // Nobody opens the writing end, so a plain blocking open would never return and would hang this
  // test as well.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  auto fifo = read_marker(dir);
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().message(), "读 marker 失败: " + file.string());
  stdfs::remove(file);
  stdfs::create_symlink("/dev/zero", file);
  auto zero = read_marker(dir);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message(), "读 marker 失败: " + file.string());
}

TEST(Marker, SerializedFormIsExact) {
  // The name carries a quote, a backslash and a line feed, which must be escaped, and Chinese
  // text, which must stay as plain UTF-8.
  ProjectMarker m{*parse_uuid(kId), "a\"b\\c\n项目", "2026-01-05T07:08:09Z", "/r", "/r", "", ""};
  // Key order, two-space indentation and the missing final line feed are all part of the format;
  // empty settings are written out and not left off.
  EXPECT_EQ(serialize_marker(m),
            "{\n"
            "  \"id\": \"" + kId + "\",\n"
            "  \"name\": \"a\\\"b\\\\c\\n项目\",\n"
            "  \"created_at\": \"2026-01-05T07:08:09Z\",\n"
            "  \"binding\": {\n"
            "    \"first_seen_path\": \"/r\",\n"
            "    \"last_seen_path\": \"/r\"\n"
            "  },\n"
            "  \"settings\": {\n"
            "    \"default_provider\": \"\",\n"
            "    \"default_model\": \"\"\n"
            "  }\n"
            "}");
}

// The fraction loses its trailing zeros and disappears when zero: 500000000 ns becomes ".5",
// 123456000 ns ".123456", while 1 ns needs all nine digits. A time past year 9999 falls back to
// the epoch.
TEST(Marker, CreationTimeFormat) {
  EXPECT_EQ(rfc3339_utc(1767596889, 0), "2026-01-05T07:08:09Z");
  EXPECT_EQ(rfc3339_utc(1767596889, 500000000), "2026-01-05T07:08:09.5Z");
  EXPECT_EQ(rfc3339_utc(1767596889, 123456000), "2026-01-05T07:08:09.123456Z");
  EXPECT_EQ(rfc3339_utc(1767596889, 1), "2026-01-05T07:08:09.000000001Z");
  EXPECT_EQ(rfc3339_utc(253402300800, 0), "1970-01-01T00:00:00Z") << "year 10000 cannot be written";
}

TEST(InitProject, CreatesMissingRootAndWritesEverything) {
  TempHome t;
  auto db = store::VornDb::create();
  // None of the three levels exists yet, so initialisation has to create the whole chain.
  auto root = t.root() / "work/new/deeper";
  auto r = init_project(root.string(), "名字", *db);
  ASSERT_TRUE(r) << r.error().chain_text();
  EXPECT_EQ(r->root_path, root.string());
  EXPECT_EQ(r->name, "名字");
  auto id = parse_uuid(r->uuid);
  ASSERT_TRUE(id);
  // The id is a version 7 UUID, and the next check shows that it is handed out in canonical
  // spelling already.
  EXPECT_EQ(id->version(), 7);
  EXPECT_EQ(id->to_string(), r->uuid);

  std::string marker = read_text(root / ".vorn/project.json");
  // A pattern is needed only because the creation time cannot be predicted; its fraction is
  // optional and at most nine digits long. Literal braces are escaped since they mean repetition
  // in a regex.
  std::regex shape("\\{\n  \"id\": \"" + r->uuid +
                   "\",\n  \"name\": \"名字\",\n  \"created_at\": \"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{1,9})?Z\",\n"
                   "  \"binding\": \\{\n    \"first_seen_path\": \"" + root.string() +
                   "\",\n    \"last_seen_path\": \"" + root.string() +
                   "\"\n  \\},\n  \"settings\": \\{\n    \"default_provider\": \"\",\n    \"default_model\": \"\"\n  \\}\n\\}");
  EXPECT_TRUE(std::regex_match(marker, shape)) << marker;
  std::string gitignore = read_text(root / ".vorn/.gitignore");
  EXPECT_EQ(gitignore, "# vorn 自动生成：本机本地数据，不入 git\ncache/\n*.tmp\n*.log\n");
  // Counted in bytes: 14 Chinese characters and full-width signs at 3 bytes make 42, plus 31 ASCII
  // bytes.
  EXPECT_EQ(gitignore.size(), 73u);
  EXPECT_TRUE(db->holds_scope(r->uuid));
  EXPECT_TRUE(stdfs::exists(t.data() / "projects" / r->uuid / "data.db"));
  // Reads the registration back through the same database object; joining both columns with a bar
  // lets one string carry them.
  auto row = db->with_global_db([&](store::Db& c) -> Result<std::string> {
    VORN_TRY(s, store::Stmt::prepare(c, "SELECT name || '|' || last_seen_path FROM projects WHERE id = ?1"));
    VORN_TRY_VOID(s.bind(1, r->uuid));
    VORN_TRY_VOID(s.step());
    return s.column_text(0);
  });
  ASSERT_TRUE(row);
  EXPECT_EQ(*row, "名字|" + root.string());
  // The extension of ".gitignore" is empty because a leading dot does not start one. Anything else
  // in the folder must end in ".json", so a leftover temporary file fails here.
  for (auto& e : stdfs::directory_iterator(root / ".vorn"))
    EXPECT_EQ(e.path().extension(), e.path().filename() == ".gitignore" ? "" : ".json") << "no temporary file left";
}

TEST(InitProject, ReinitialisingGivesANewIdentityAndKeepsTheOldDatabase) {
  TempHome t;
  auto db = store::VornDb::create();
  auto root = t.dir("p");
  // Content already there is replaced by the standard text, not merged with it.
  write_text(root / ".vorn/.gitignore", "old content\n");
  auto first = init_project(root.string(), "a", *db);
  auto second = init_project(root.string(), "b", *db);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->uuid, second->uuid);
  EXPECT_EQ(read_text(root / ".vorn/.gitignore"), std::string(kProjectGitignore));
  // The marker names the second project only; the first one's database stays on disk under its own
  // id.
  EXPECT_EQ((*read_marker(root.string()))->id.to_string(), second->uuid);
  EXPECT_TRUE(stdfs::exists(t.data() / "projects" / first->uuid / "data.db"));
}

// Each message is the name of the failed step followed by the cause, so a caller can tell how far
// initialisation got.
TEST(InitProject, FailuresNameTheStep) {
  TempHome t;
  auto db = store::VornDb::create();
  // A .gitignore that is a folder: the marker is already in place, so the folder is a project.
  auto root = t.dir("g");
  stdfs::create_directories(root / ".vorn/.gitignore");
  auto r = init_project(root.string(), "x", *db);
  ASSERT_FALSE(r);
  auto gi = (root / ".vorn/.gitignore").string();
  // The words appear twice because the step and its cause are phrased alike.
  EXPECT_EQ(r.error().message(), "写 .gitignore 失败: 写 .gitignore 失败: " + gi);
  auto scope = resolve_scope(root.string(), *db);
  ASSERT_TRUE(scope);
  EXPECT_EQ(scope->kind, ScopeDto::Kind::Project);

  // A file in the way of .vorn.
  auto blocked = t.dir("b");
  // With a regular file under that name the directory cannot be made, so the marker step itself
  // fails.
  write_text(blocked / ".vorn", "");
  r = init_project(blocked.string(), "x", *db);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "写 marker 失败: 创建 .vorn/ 失败: " + (blocked / ".vorn").string());

  // The global database cannot be opened.
  stdfs::create_directories(t.data() / "global.db");
  // This works only while global.db has not been opened: the two attempts above stop earlier, and
  // resolve_scope finds a marker before it would need the ignore list.
  r = init_project(t.dir("c").string(), "x", *db);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "注册全局 projects 失败: 打开全局 db 失败: " + (t.data() / "global.db").string());
  // The next case must get past registration, so a failed opening must not be remembered.
  stdfs::remove_all(t.data() / "global.db");

  // The project's database cannot be created.
  write_text(t.data() / "projects", "");
  r = init_project(t.dir("d").string(), "x", *db);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("创建项目 db 失败: 创建目录失败: ")) << r.error().message();

  // The explicit length 8 keeps the NUL and the "b" after it; built from the bare literal, the
  // string would end after "/tmp/a".
  r = init_project(std::string("/tmp/a\0b", 8), "x", *db);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "写 marker 失败: 路径含有 NUL 字节");
}

// Two initialisations of one folder at the same moment each finish with a whole marker.
TEST(InitProject, SimultaneousInitialisationsDoNotShareATemporaryFile) {
  TempHome t;
  auto db = store::VornDb::create();
  auto root = t.dir("same");
  for (int round = 0; round < 10; ++round) {
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 4; ++i)
      threads.emplace_back([&] {
        // The counter is atomic because four threads raise it; gtest checks wait until they are
        // joined.
        if (init_project(root.string(), "n", *db)) ++ok;
      });
    for (auto& th : threads) th.join();
    EXPECT_EQ(ok.load(), 4);
    // Whichever thread wrote last, the marker must parse, so a mixture of two writers' bytes would
    // show up here.
    EXPECT_TRUE(*read_marker(root.string()));
  }
  // After 40 initialisations a single temporary file left behind would raise this count above 2.
  int files = 0;
  for (auto& e : stdfs::directory_iterator(root / ".vorn")) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 2) << "only project.json and .gitignore remain";
}

// Member order matters: t is built before db and destroyed after it, so the database is released
// while its directory still exists.
class Resolve : public ::testing::Test {
 protected:
  TempHome t;
  std::shared_ptr<store::VornDb> db = store::VornDb::create();
  // On failure it records a non-fatal error and returns a default scope, so the calling test goes
  // on. The streamed text is evaluated only when the check fails, which keeps r.error() from being
  // touched on success.
  ScopeDto resolve(const std::string& cwd) {
    auto r = resolve_scope(cwd, *db);
    EXPECT_TRUE(r) << r.error().chain_text();
    return r ? *r : ScopeDto{};
  }
  void mark(const stdfs::path& dir, const std::string& id) { write_text(dir / ".vorn/project.json", marker_json(id)); }
};

TEST_F(Resolve, InnermostMarkerWinsAndBrokenMarkersAreSkipped) {
  auto outer = t.dir("outer");
  auto inner = t.dir("outer/a/inner");
  auto deep = t.dir("outer/a/inner/x/y");
  mark(outer, kId);
  std::string inner_id = "0190a5b2-0c3d-7e4f-8a1b-000000000001";
  mark(inner, inner_id);
  // The walk passes y and x, which have no marker, and stops at inner without reaching outer.
  EXPECT_EQ(resolve(deep.string()), ScopeDto::project(inner_id, inner.string()));
  EXPECT_EQ(resolve((outer / "a").string()), ScopeDto::project(kId, outer.string()));
  // The broken marker lies in the start directory itself, and the walk still continues upwards.
  write_text(deep / ".vorn/project.json", "{broken");
  EXPECT_EQ(resolve(deep.string()), ScopeDto::project(inner_id, inner.string()));
  EXPECT_FALSE(db->holds_global()) << "a project is found without touching the databases";
}

TEST_F(Resolve, WalkLooksAtSixtyFourDirectories) {
  auto root = t.dir("r");
  mark(root, kId);
  stdfs::path dir = root;
  // The start directory counts as the first one looked at, so with 63 levels in between the root
  // is the 64th and last. One more level makes it the 65th, out of reach.
  for (int i = 0; i < 63; ++i) dir /= "d";
  stdfs::create_directories(dir / "d");
  EXPECT_EQ(resolve(dir.string()).kind, ScopeDto::Kind::Project) << "63 levels below the root";
  EXPECT_EQ(resolve((dir / "d").string()).kind, ScopeDto::Kind::NeedsInit) << "64 levels below the root";
}

TEST_F(Resolve, IgnoreListSymlinksRelativeAndMissingPaths) {
  auto plain = t.dir("plain");
  auto sub = t.dir("plain/sub");
  EXPECT_EQ(resolve(plain.string()), ScopeDto::needs_init(plain.string()));
  auto link = t.root() / "link";
  stdfs::create_directory_symlink(plain, link);
  // The link and its target canonicalize to the same directory, so the second call lists a
  // directory already present and must still succeed.
  ASSERT_TRUE(mark_ignored(link.string(), *db));
  ASSERT_TRUE(mark_ignored(plain.string(), *db));
  EXPECT_EQ(resolve(plain.string()), ScopeDto::global());
  EXPECT_EQ(resolve(link.string()), ScopeDto::global()) << "a link resolves through its target";
  EXPECT_EQ(resolve(sub.string()), ScopeDto::needs_init(sub.string())) << "ignoring is exact";

  auto missing = (t.root() / "no/such/dir").string();
  EXPECT_EQ(resolve(missing), ScopeDto::needs_init(missing));

  auto project = t.dir("proj");
  mark(project, kId);
  stdfs::create_directories(project / "a");
  auto old = stdfs::current_path();
  // The current directory belongs to the whole process, so it is put back before the results are
  // compared. The helper never aborts the test, which guarantees that the restoring line is
  // reached.
  stdfs::current_path(project);
  ScopeDto relative = resolve("a");
  ScopeDto empty = resolve("");
  stdfs::current_path(old);
  EXPECT_EQ(relative, ScopeDto::project(kId, project.string()));
  EXPECT_EQ(empty, ScopeDto::project(kId, "")) << "the empty path reads the marker of the current directory";

  // Calls resolve_scope directly, since the fixture's helper would count the expected error as a
  // failure. Length 6 keeps the NUL inside the path.
  auto nul = resolve_scope(std::string("/tmp\0x", 6), *db);
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message(), "路径含有 NUL 字节");
}

TEST_F(Resolve, MarkingTwiceKeepsTheFirstTime) {
  auto dir = t.dir("d");
  // The time 7 cannot be mistaken for a current clock reading, so finding it afterwards proves
  // that the second listing did not overwrite the first.
  ASSERT_TRUE(db->with_global_db([&](store::Db& c) { return store::add_ignored_path(c, dir.string(), 7); }));
  ASSERT_TRUE(mark_ignored(dir.string(), *db));
  auto time = db->with_global_db([&](store::Db& c) -> Result<int64_t> {
    VORN_TRY(s, store::Stmt::prepare(c, "SELECT added_at FROM ignored_paths"));
    VORN_TRY_VOID(s.step());
    return s.column_i64(0);
  });
  EXPECT_EQ(*time, 7);
}

TEST(Memory, LoadingAndTruncation) {
  TempHome t;
  auto dir = t.dir("m");
  struct Case {
    std::string content;
    std::optional<std::string> expected;
  };
  // One byte above the 4096-byte limit, the smallest size that gets cut.
  std::string big(4097, 'a');
  // A three-byte character starting at byte 4095 is cut away whole.
  std::string cut_char = std::string(4094, 'a') + "中b";
  // An empty file gives an empty string while invalid UTF-8 gives none, and exactly 4096 bytes
  // pass without a note. In the cut_char case 4094 + 3 + 1 makes the 4098 bytes named in the note.
  for (const Case& c : {Case{"", std::string("")}, Case{std::string(4096, 'x'), std::string(4096, 'x')},
                        Case{big, std::string(4096, 'a') + "\n[…已截断，原文 4097 字节]\n"},
                        Case{cut_char, std::string(4094, 'a') + "\n[…已截断，原文 4098 字节]\n"},
                        Case{"bad \xff utf8", std::nullopt}}) {
    write_text(dir / "MEMORY.md", c.content);
    EXPECT_EQ(load_memory_file((dir / "MEMORY.md").string()), c.expected) << c.content.size();
  }
  EXPECT_EQ(load_memory_file((dir / "missing.md").string()), std::nullopt);
  EXPECT_EQ(load_memory_file(dir.string()), std::nullopt);

  // The file is checked as a stream, never held whole: validity is judged over all of it, also
  // across the reader's 64 KiB pieces, and the size in the note is the whole file's.
  std::string across = std::string(65535, 'a') + "中" + std::string(100000, 'b');
  // The character's first byte is the last of the first 65536, and its other two open the next
  // piece. The total is 65535 + 3 + 100000 = 165538.
  write_text(dir / "MEMORY.md", across);
  EXPECT_EQ(load_memory_file((dir / "MEMORY.md").string()),
            std::string(4096, 'a') + "\n[…已截断，原文 165538 字节]\n");
  // The bad byte lies far behind the part that would be kept, yet it rejects the whole file.
  write_text(dir / "MEMORY.md", std::string(200000, 'a') + "\xff");
  EXPECT_EQ(load_memory_file((dir / "MEMORY.md").string()), std::nullopt);
  write_text(dir / "MEMORY.md", std::string(200000, 'a') + "\xe4\xb8");
  EXPECT_EQ(load_memory_file((dir / "MEMORY.md").string()), std::nullopt) << "cut inside a character";

  // A FIFO used to hang the chat's start and a link to /dev/zero to fill memory.
  stdfs::remove(dir / "MEMORY.md");
  ASSERT_EQ(::mkfifo((dir / "MEMORY.md").c_str(), 0600), 0);
  EXPECT_EQ(load_memory_file((dir / "MEMORY.md").string()), std::nullopt);
  stdfs::remove(dir / "MEMORY.md");
  stdfs::create_symlink("/dev/zero", dir / "MEMORY.md");
  EXPECT_EQ(load_memory_file((dir / "MEMORY.md").string()), std::nullopt);
  // strlen counts bytes, not characters.
  EXPECT_EQ(std::strlen(kGlobalMemoryHeading), 51u);
  EXPECT_EQ(std::strlen(kProjectMemoryHeading), 53u);
}

TEST(Memory, PromptSections) {
  TempHome t;
  auto project = t.dir("p");
  auto scope = ScopeDto::project(kId, project.string());
  EXPECT_EQ(system_prompt_with_memory("P", scope), "P");
  write_text(project / ".vorn/MEMORY.md", "proj");
  EXPECT_EQ(system_prompt_with_memory("P", scope), std::string("P") + kProjectMemoryHeading + "proj");
  // An empty global file still brings its heading, and the global section goes before the
  // project's.
  write_text(t.data() / "MEMORY.md", "");
  EXPECT_EQ(system_prompt_with_memory("P", scope),
            std::string("P") + kGlobalMemoryHeading + kProjectMemoryHeading + "proj");
  EXPECT_EQ(system_prompt_with_memory("P", ScopeDto::needs_init("/x")), std::string("P") + kGlobalMemoryHeading);
  // With neither variable set, building the prompt must still work; only its beginning is checked.
  unsetenv("VORN_HOME");
  unsetenv("HOME");
  EXPECT_EQ(system_prompt_with_memory("P", ScopeDto::global()).substr(0, 1), "P");
}

}  // namespace
}  // namespace vorn::scope
