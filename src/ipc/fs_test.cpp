#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ipc/commands.hpp"
#include "ipc/testing.hpp"
#include "store/testing.hpp"

namespace vorn::ipc {
namespace {

namespace stdfs = std::filesystem;
using store::testing::TempHome;
using store::testing::write_text;

class FsCommands : public ::testing::Test {
 protected:
  TempHome t;
  testing::RecordingApp app;
  ManagedStates states;

  std::string answer(std::string_view name, const json::Value& args) {
    const Command* command = testing::find(fs_commands(), name);
    EXPECT_NE(command, nullptr) << name;
    auto r = testing::invoke(*command, args.dump(), states, app);
    return r ? json::dump(*r) : "error: " + r.error().message();
  }
};

TEST_F(FsCommands, RunModes) {
  struct Mode {
    const char* name;
    RunMode mode;
  };
  for (Mode m : {Mode{"fs_tree", RunMode::Inline}, Mode{"fs_read_text", RunMode::Direct},
                 Mode{"fs_read_preview", RunMode::Inline}, Mode{"file_write", RunMode::Task}}) {
    const Command* c = testing::find(fs_commands(), m.name);
    ASSERT_NE(c, nullptr) << m.name;
    EXPECT_EQ(c->mode, m.mode) << m.name;
  }
}

TEST_F(FsCommands, ReadingCommandsAnswerJson) {
  auto d = t.dir("r");
  write_text(d / "a.md", "# x");
  std::string p = d.string();
  EXPECT_EQ(answer("fs_tree", {{"path", p}, {"maxDepth", 1}}),
            R"({"name":"r","path":")" + p + R"(","kind":"dir","children":[{"name":"a.md","path":")" + p +
                R"(/a.md","kind":"file","children":null}]})");
  EXPECT_EQ(answer("fs_read_text", {{"path", p + "/a.md"}, {"maxBytes", 2}}), R"("# ")");
  EXPECT_EQ(answer("fs_read_preview", {{"path", p + "/a.md"}}), R"({"kind":"markdown","content":"# x","truncated":false})");
  EXPECT_EQ(answer("fs_tree", {{"path", p}, {"maxDepth", -1}}),
            "error: invalid args `maxDepth` for command `fs_tree`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(answer("fs_read_text", {{"path", p + "/a.md"}}),
            "error: invalid args `maxBytes` for command `fs_read_text`: command fs_read_text missing required key maxBytes");
}

TEST_F(FsCommands, FileWriteRefusals) {
  auto d = t.dir("w");
  stdfs::create_directory_symlink("/etc", d / "etc-link");
  stdfs::create_symlink("/usr/vorn-test-not-there", d / "dangling");
  struct Case {
    std::string path;
    std::string message;
  };
  for (const Case& c : {
           Case{"notes.txt", "path 必须是绝对路径：notes.txt"},
           Case{"", "path 必须是绝对路径："},
           Case{"/etc/hosts", "禁止写入系统目录：/etc/hosts"},
           Case{"/tmp/../etc/x", "禁止写入系统目录：/tmp/../etc/x"},
           Case{"/System/x", "禁止写入系统目录：/System/x"},
           Case{"/Library/System/x", "禁止写入系统目录：/Library/System/x"},
           Case{(d / "etc-link/vorn-x").string(), "禁止写入系统目录：" + (d / "etc-link/vorn-x").string()},
           Case{(d / "dangling").string(), "禁止写入系统目录：" + (d / "dangling").string()},
           Case{(d / "missing/f").string(),
                "写文件失败：" + (d / "missing/f").string() + "：No such file or directory (os error 2)"},
           Case{d.string(), "写文件失败：" + d.string() + "：Is a directory (os error 21)"},
           Case{(d / "a").string() + std::string(1, '\0') + "b",
                "写文件失败：" + (d / "a").string() + std::string(1, '\0') + "b：Invalid argument (os error 22)"},
       }) {
    EXPECT_EQ(answer("file_write", {{"path", c.path}, {"content", "x"}}), "error: " + c.message) << c.path;
  }
  EXPECT_FALSE(stdfs::exists(d / "missing"));
  EXPECT_FALSE(stdfs::exists(d / "a"));
  EXPECT_FALSE(stdfs::exists("/usr/vorn-test-not-there"));
}

TEST_F(FsCommands, FileWriteSavesInPlace) {
  auto d = t.dir("s");
  auto file = d / "f.txt";
  write_text(file, "before");
  ::chmod(file.c_str(), 0600);
  EXPECT_EQ(answer("file_write", {{"path", (d / "./x/../f.txt").string()}, {"content", "after 中文"}}), "null");
  EXPECT_EQ(store::testing::read_text(file), "after 中文");
  EXPECT_EQ(stdfs::status(file).permissions(), stdfs::perms::owner_read | stdfs::perms::owner_write);
  // A link inside an ordinary folder writes through to its target.
  stdfs::create_symlink(file, d / "link.txt");
  EXPECT_EQ(answer("file_write", {{"path", (d / "link.txt").string()}, {"content", ""}}), "null");
  EXPECT_EQ(store::testing::read_text(file), "");
  EXPECT_TRUE(stdfs::is_symlink(d / "link.txt"));
  EXPECT_EQ(answer("file_write", {{"path", (d / "new.txt").string()}, {"content", "n"}}), "null");
  EXPECT_EQ(store::testing::read_text(d / "new.txt"), "n");
}

}  // namespace
}  // namespace vorn::ipc
