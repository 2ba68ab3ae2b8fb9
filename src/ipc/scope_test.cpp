#include <gtest/gtest.h>

#include "ipc/commands.hpp"
#include "ipc/store_commands_fixture.hpp"
#include "scope/marker.hpp"

namespace vorn::ipc {
namespace {

namespace stdfs = std::filesystem;

class ScopeCommands : public testing::StoreCommandsTest<scope_commands> {
 protected:
  Result<json::Record> call(std::string_view name, const json::Value& args) {
    return StoreCommandsTest::call(name, args.dump());
  }
  std::string answer(std::string_view name, const json::Value& args) {
    auto r = call(name, args);
    return r ? json::dump(*r) : "error: " + r.error().message();
  }
};

TEST_F(ScopeCommands, InitResolveAndIgnore) {
  auto dir = t.dir("proj");
  std::string d = dir.string();
  EXPECT_EQ(answer("scope_resolve", {{"cwd", d}}), R"({"kind":"needs_init","cwd":")" + d + "\"}");

  auto created = call("project_init", {{"cwd", d}, {"name", "  名 "}});
  ASSERT_TRUE(created) << created.error().message();
  std::string uuid = (*created)["uuid"];
  EXPECT_EQ(json::dump(*created), R"({"uuid":")" + uuid + R"(","root_path":")" + d + R"(","name":"  名 "})");
  EXPECT_EQ(answer("scope_resolve", {{"cwd", (dir / "sub/missing").string()}}),
            R"({"kind":"project","uuid":")" + uuid + R"(","root_path":")" + d + "\"}");

  // The object project_init returns, with a kind added, is a valid scope for the conv_ commands.
  json::Value scope = json::Value::parse(json::dump(*created));
  scope["kind"] = "project";
  const Command* create = testing::find(conversations_commands(), "conv_create");
  ASSERT_TRUE(testing::invoke(*create, json::Value{{"scope", scope}, {"title", "t"}}.dump(), states, app));

  auto other = t.dir("other");
  EXPECT_EQ(answer("mark_ignored", {{"cwd", other.string()}}), "null");
  EXPECT_EQ(answer("mark_ignored", {{"cwd", other.string()}}), "null");
  EXPECT_EQ(answer("scope_resolve", {{"cwd", other.string()}}), R"({"kind":"global"})");
}

TEST_F(ScopeCommands, ErrorTexts) {
  // global.db cannot be opened: a folder stands in its place.
  stdfs::create_directories(t.data() / "global.db");
  std::string opening = "打开全局 db 失败: " + (t.data() / "global.db").string();
  auto cwd = t.dir("c").string();
  EXPECT_EQ(answer("scope_resolve", {{"cwd", cwd}}), "error: 解析作用域失败: " + opening);
  EXPECT_EQ(answer("mark_ignored", {{"cwd", cwd}}), "error: 加入 ignored_paths 失败: " + opening);
  EXPECT_EQ(answer("project_init", {{"cwd", cwd}, {"name", "n"}}), "error: 注册全局 projects 失败: " + opening);

  std::string nul = (t.root() / "a").string() + std::string(1, '\0') + "b";
  EXPECT_EQ(answer("scope_resolve", {{"cwd", nul}}), "error: 解析作用域失败: 路径含有 NUL 字节");
  EXPECT_EQ(answer("mark_ignored", {{"cwd", nul}}), "error: 加入 ignored_paths 失败: 路径含有 NUL 字节");
  EXPECT_EQ(answer("project_init", {{"cwd", nul}, {"name", "n"}}), "error: 写 marker 失败: 路径含有 NUL 字节");
  EXPECT_FALSE(stdfs::exists(t.root() / "a")) << "nothing was created at the cut-short path";

  EXPECT_EQ(answer("project_init", {{"cwd", cwd}}),
            "error: invalid args `name` for command `project_init`: command project_init missing required key name");
}

}  // namespace
}  // namespace vorn::ipc
