// read_file and list_files on real temporary trees: the sandbox, the secret folders, the size
// limits and the errors the model reads.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "tools/list_files.hpp"
#include "tools/read_file.hpp"

namespace vorn::tools {
namespace {

namespace stdfs = std::filesystem;

// Gives each test its own temporary tree with the tool folder `work` inside it. Files placed in
// `base_` beside `work` exist but lie outside the sandbox, which the refusal tests need.
class FileTools : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (stdfs::temp_directory_path() / "vorn-files-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer.
    base_ = ::mkdtemp(tmpl.data());
    // The temporary folder may itself be reached through a symlink. The expected messages contain
    // `root_`, so it has to be the resolved path.
    base_ = stdfs::canonical(base_);
    root_ = base_ / "work";
    stdfs::create_directories(root_);
    // Settings folder and data root point into the temporary tree, away from the real ones.
    for (const char* name : {"HOME", "VORN_HOME"}) {
      const char* old = getenv(name);
      // nullopt records that the variable was unset, which is not the same as empty; TearDown then
      // unsets it again.
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    setenv("HOME", base_.c_str(), 1);
    unsetenv("VORN_HOME");
    context_.cwd = root_.string();
  }
  void TearDown() override {
    // The environment belongs to the whole process, so without this later tests would keep a HOME
    // that has been deleted.
    for (auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    stdfs::remove_all(base_);
  }

  void write(const stdfs::path& path, std::string_view bytes) {
    stdfs::create_directories(path.parent_path());
    // The stream is a temporary, so the file is flushed and closed by the end of this statement
    // and can be read at once.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  ToolResult read(std::string_view args) {
    return ReadFileTool().execute(ToolInput::parse(args), context_, cancel_);
  }
  ToolResult list(std::string_view args) {
    return ListFilesTool().execute(ToolInput::parse(args), context_, cancel_);
  }
  // Folds success and failure into one text, so a single comparison covers both and a mismatch
  // prints the actual error.
  static std::string display(const ToolResult& r) { return r ? r->content : r.error().display(); }

  stdfs::path base_;
  stdfs::path root_;
  ToolContext context_;
  Cancellation cancel_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(FileTools, ReadFileAnswersTheTextAndCutsAtOneMillionBytes) {
  // A file of exactly the limit comes back whole and without a note; `over.txt` is one byte longer
  // and loses that byte.
  write(root_ / "exact.txt", std::string(kReadFileLimit, 'a'));
  write(root_ / "over.txt", std::string(kReadFileLimit, 'b') + "c");
  // The byte 0xff cannot occur in UTF-8, so it comes back as U+FFFD, the three bytes ef bf bd,
  // while the text around it survives.
  write(root_ / "src" / "bad.txt", std::string("ok\xff!", 4));
  // The cut lands inside a three-byte character: its first two bytes become one replacement.
  write(root_ / "cut.txt", std::string(kReadFileLimit - 2, 'x') + "\xe4\xb8\xad" + "tail");

  auto exact = read(R"({"path":"exact.txt"})");
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->content, std::string(kReadFileLimit, 'a'));
  EXPECT_FALSE(exact->is_error);
  EXPECT_EQ(display(read(R"({"path":"over.txt"})")),
            std::string(kReadFileLimit, 'b') + "\n\n[文件过大已截断到前 1MB]");
  EXPECT_EQ(display(read(R"({"path":"cut.txt"})")),
            std::string(kReadFileLimit - 2, 'x') + "\xef\xbf\xbd" + "\n\n[文件过大已截断到前 1MB]");
  EXPECT_EQ(display(read(R"({"path":"src/bad.txt"})")), "ok\xef\xbf\xbd!");
  EXPECT_EQ(display(read(R"(["src/bad.txt"])")), "ok\xef\xbf\xbd!") << "an array is read by position";
  json::Value absolute = {{"path", (root_ / "src/bad.txt").string()}, {"extra", 1}};
  EXPECT_EQ(display(ReadFileTool().execute(absolute, context_, cancel_)), "ok\xef\xbf\xbd!")
      << "an absolute path inside the folder; unknown keys are ignored";
}

TEST_F(FileTools, ReadFileErrors) {
  write(base_ / "outside.txt", "secret");
  // The link lies inside the folder but its target does not, so the sandbox has to judge the
  // resolved path and not the written one.
  stdfs::create_symlink(base_ / "outside.txt", root_ / "link");
  std::string sandbox = fmt("拒绝执行：路径越界沙盒（不在 {} 内）", root_.string());
  struct Case {
    std::string args;
    std::string text;
  };
  // An empty path means the folder itself, just like ".", and so fails as a directory.
  // ../outside.txt is refused by the sandbox, while ../missing.txt is reported as not found: a
  // path must exist to be resolved, and that comes before the sandbox comparison.
  for (const Case& c : {
           Case{R"({"path":"."})", "执行失败: 读文件失败: Is a directory (os error 21)"},
           Case{R"({"path":""})", "执行失败: 读文件失败: Is a directory (os error 21)"},
           Case{R"({"path":"../outside.txt"})", sandbox},
           Case{R"({"path":"link"})", sandbox},
           Case{R"({"path":"../missing.txt"})", "执行失败: 文件不存在: No such file or directory (os error 2)"},
           Case{"{}", "参数无效: read_file 参数: missing field `path`"},
           Case{R"({"path":"a","path":"b"})", "参数无效: read_file 参数: duplicate field `path`"},
           Case{R"({"path":7})", "参数无效: read_file 参数: invalid type: integer `7`, expected a string"},
       }) {
    auto r = read(c.args);
    ASSERT_FALSE(r) << c.args;
    EXPECT_EQ(r.error().display(), c.text) << c.args;
  }
  // A missing working folder gets its own message, ahead of any complaint about the file.
  context_.cwd = (base_ / "gone").string();
  EXPECT_EQ(display(read(R"({"path":"x"})")), "执行失败: cwd 不存在: No such file or directory (os error 2)");
}

// A FIFO without a writer would block a plain open or read for ever, and /dev/zero never ends:
// only regular files are read.
TEST_F(FileTools, ReadFileNeverHangsOnAFifoOrADevice) {
  // No process opens the other end, so a blocking open for reading would wait here without end.
  ASSERT_EQ(mkfifo((root_ / "pipe").c_str(), 0600), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(display(read(R"({"path":"pipe"})")), "执行失败: 读文件失败: 不是普通文件");
  // Moving the tool folder to /dev puts `zero` inside the sandbox, so the refusal has to come from
  // the file type check.
  context_.cwd = "/dev";
  EXPECT_EQ(display(read(R"({"path":"zero"})")), "执行失败: 读文件失败: 不是普通文件");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// API keys and credentials stay where they are even when the tool folder is the home folder.
TEST_F(FileTools, SecretFoldersAreRefusedAndNeverListed) {
  write(base_ / ".vorn" / "config.toml", "api_key = \"sk-test\"");
  write(base_ / ".vorn" / ".env", "OPENAI_API_KEY=sk-test");
  write(base_ / ".ssh" / "id_ed25519", "key");
  write(base_ / ".aws" / "credentials", "key");
  write(base_ / ".gnupg" / "secring", "key");
  write(base_ / "data" / "global.db", "db");
  write(base_ / "notes.txt", "hello");
  // Makes `data` the data root, so it is protected by its location although its name is nothing
  // special. The .vorn folder under HOME must remain refused as well.
  setenv("VORN_HOME", (base_ / "data").c_str(), 1);
  // With the home folder as tool folder, every path below is inside the sandbox, so the denials
  // come from the secret-folder rule alone.
  context_.cwd = base_.string();

  for (const char* path : {".vorn/config.toml", ".vorn/.env", ".ssh/id_ed25519", ".aws/credentials",
                           ".gnupg/secring", "data/global.db"}) {
    auto r = ReadFileTool().execute(json::Value{{"path", path}}, context_, cancel_);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().kind(), ToolError::Kind::Denied) << path;
  }
  EXPECT_EQ(display(read(R"({"path":"notes.txt"})")), "hello");
  auto listed = list(R"({"dir":".","max_depth":3})");
  ASSERT_TRUE(listed);
  // Depth 3 would reach all the secret files. What remains is the note and the empty `work` folder
  // that SetUp created.
  EXPECT_EQ(listed->content, "notes.txt\nwork/");
  EXPECT_FALSE(list(R"({"dir":".ssh"})"));
}

TEST_F(FileTools, ListFilesWalksDepthFirstInByteOrderAndSkipsBuildFolders) {
  write(root_ / "b.txt", "");
  write(root_ / "a" / "z.c", "");
  write(root_ / "a" / "deep" / "x", "");
  write(root_ / "B" / "y", "");
  // src/__pycache__ sits one level down, so it checks that names are skipped below the top folder
  // too.
  for (const char* skipped : {"build/x", "dist/x", "target/x", "node_modules/p/x", ".git/HEAD", "src/__pycache__/m"})
    write(root_ / skipped, "");
  write(root_ / "src" / "main.c", "");
  stdfs::create_symlink(root_ / "a", root_ / "link-to-a");

  // Without max_depth only direct children appear. Capital B (0x42) sorts before a (0x61), and the
  // link to a folder gets no slash.
  EXPECT_EQ(display(list(R"({"dir":"."})")), "B/\na/\nb.txt\nlink-to-a\nsrc/");
  // An empty `dir` means the tool folder. At depth 2 the contents of a/deep stay hidden, and
  // link-to-a is not entered.
  EXPECT_EQ(display(list(R"({"dir":"","max_depth":2})")),
            "B/\nB/y\na/\na/deep/\na/z.c\nb.txt\nlink-to-a\nsrc/\nsrc/main.c");
  // Paths are relative to the folder being listed, so the lines read deep/x and not a/deep/x.
  EXPECT_EQ(display(list(R"({"dir":"a","max_depth":5})")), "deep/\ndeep/x\nz.c");
  EXPECT_EQ(display(list(R"({"dir":".","max_depth":0})")), "");
  EXPECT_EQ(display(list(R"({"dir":"b.txt"})")), "") << "a file lists nothing";
  stdfs::create_directory(root_ / "empty");
  EXPECT_EQ(display(list(R"({"dir":"empty"})")), "");
}

TEST_F(FileTools, ListFilesStopsAtFiveHundredLines) {
  // The names run from f1000 to f1599. Equal length makes byte order match numeric order, so the
  // first 500 are exactly f1000 to f1499.
  for (int i = 0; i < 600; ++i) write(root_ / "many" / fmt("f{}", std::to_string(1000 + i)), "");
  auto r = list(R"({"dir":"many"})");
  ASSERT_TRUE(r);
  std::string expected;
  for (int i = 0; i < 500; ++i) expected += (i ? "\n" : "") + fmt("f{}", std::to_string(1000 + i));
  EXPECT_EQ(r->content, expected + "\n[已截断到前 500 项]");
}

TEST_F(FileTools, ListFilesErrors) {
  // The folder really exists, so ../outside is refused by the sandbox and not reported as missing.
  write(base_ / "outside" / "x", "");
  struct Case {
    std::string args;
    std::string text;
  };
  // A whole number outside the u32 range is an invalid value, while a fraction is an invalid type.
  for (const Case& c : {
           Case{R"({"dir":".","max_depth":-1})", "参数无效: list_files 参数: invalid value: integer `-1`, expected u32"},
           Case{R"({"dir":".","max_depth":1.5})", "参数无效: list_files 参数: invalid type: floating point `1.5`, expected u32"},
           Case{R"({"max_depth":1})", "参数无效: list_files 参数: missing field `dir`"},
           Case{R"({"dir":"../outside"})", fmt("拒绝执行：路径越界沙盒（不在 {} 内）", root_.string())},
           Case{R"({"dir":"nope"})", "执行失败: 目录不存在: No such file or directory (os error 2)"},
       }) {
    auto r = list(c.args);
    ASSERT_FALSE(r) << c.args;
    EXPECT_EQ(r.error().display(), c.text) << c.args;
  }
}

}  // namespace
}  // namespace vorn::tools
