// Runs the built `vorn init` as a user would, against a temporary HOME and VORN_HOME.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "app/testing/run_vorn.hpp"
#include "scope/marker.hpp"
#include "store/testing.hpp"

namespace {

namespace stdfs = std::filesystem;
using vorn::store::testing::read_text;
using vorn::store::testing::TempHome;
using vorn::store::testing::write_text;

// A separate copy of the command's help text, so that a change to the wording there fails these
// tests until it is repeated here.
const std::string kUsage =
    "用法: vorn init [path] [--name NAME]\n"
    "\n"
    "  在 path（默认当前目录）下创建 .vorn/project.json + .gitignore，\n"
    "  并把项目注册到全局 db。已存在 marker 时幂等返回。\n"
    "\n"
    "选项:\n"
    "  --name NAME    项目展示名（默认取 path 末段目录名）\n"
    "  -h, --help     显示此帮助\n";

using vorn::app::testing::Outcome;

// Puts the subcommand in front, so the cases list only what follows `vorn init`.
Outcome run_init(std::vector<std::string> args, const stdfs::path& cwd) {
  args.insert(args.begin(), "init");
  return vorn::app::testing::run_vorn(std::move(args), cwd);
}

// Pins this copy itself. The size counts UTF-8 bytes, in which each Chinese character takes three,
// not characters.
TEST(InitUsageText, IsByteExact) { EXPECT_EQ(kUsage.size(), 301u); }

// `message` is the part between the fixed error prefix and the help text that follows it on
// stderr.
struct UsageCase {
  std::vector<std::string> args;
  std::string message;
};

class InitUsageErrors : public ::testing::TestWithParam<UsageCase> {};

TEST_P(InitUsageErrors, ExitTwoWithMessageAndUsageOnStderr) {
  TempHome t;
  Outcome o = run_init(GetParam().args, t.dir("cwd"));
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "用法错误: " + GetParam().message + "\n" + kUsage);
  EXPECT_FALSE(stdfs::exists(t.data())) << "a usage error writes nothing";
}

// The mixed "--name=a --name b" case shows that both spellings share one limit. "a b -h" shows
// that an earlier error wins over a later help flag. "--names" is neither "--name" nor begins with
// "--name=", so it counts as unknown.
INSTANTIATE_TEST_SUITE_P(
    Parse, InitUsageErrors,
    ::testing::Values(UsageCase{{"--name"}, "--name 后缺少值"}, UsageCase{{"--name", ""}, "--name 值不能为空"},
                      UsageCase{{"--name="}, "--name 值不能为空"},
                      UsageCase{{"--name", "a", "--name", "b"}, "--name 只能指定一次"},
                      UsageCase{{"--name=a", "--name=b"}, "--name 只能指定一次"},
                      UsageCase{{"--name=a", "--name", "b"}, "--name 只能指定一次"},
                      UsageCase{{"a", "b"}, "多余的位置参数：b"}, UsageCase{{"a", "b", "-h"}, "多余的位置参数：b"},
                      UsageCase{{"--force"}, "未知参数：--force"}, UsageCase{{"--"}, "未知参数：--"},
                      UsageCase{{"--help=x"}, "未知参数：--help=x"}, UsageCase{{"--names"}, "未知参数：--names"}));

TEST(Init, HelpGoesToStdoutAndStopsTheParse) {
  TempHome t;
  // Each list has something after or before the flag that must not matter: the surplus "b" is
  // never reached after "-h", and "--bad" is never reached after "x --help".
  for (std::vector<std::string> args : {std::vector<std::string>{"-h", "a", "b"}, {"--help"}, {"x", "--help", "--bad"}}) {
    Outcome o = run_init(args, t.dir("cwd"));
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, kUsage);
    EXPECT_EQ(o.err, "");
  }
}

TEST(Init, PathsThatAreNotDirectories) {
  TempHome t;
  auto cwd = t.dir("cwd");
  write_text(cwd / "file.txt", "x");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // "-x" is looked up as a path because only double dashes are refused as options. The empty
  // argument leaves two spaces in its message, where the path would stand.
  for (const Case& c : {Case{{"-x"}, "初始化失败: -x 不存在\n"}, Case{{""}, "初始化失败:  不存在\n"},
                        Case{{"file.txt"}, "初始化失败: file.txt 不是目录\n"},
                        Case{{"no/such", "--name", "n"}, "初始化失败: no/such 不存在\n"}}) {
    Outcome o = run_init(c.args, cwd);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.err);
  }
}

TEST(Init, InitialisesOnceThenReportsTheExistingProject) {
  TempHome t;
  auto dir = t.dir("我的项目");
  // With no arguments the path is the working directory and the name is its last component, here a
  // non-ASCII one.
  Outcome first = run_init({}, dir);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  std::smatch m;
  std::regex line("已在 (.*) 初始化项目\"(.*)\"，UUID=([0-9a-f-]{36})\n");
  ASSERT_TRUE(std::regex_match(first.out, m, line)) << first.out;
  EXPECT_EQ(m[1].str(), dir.string());
  EXPECT_EQ(m[2].str(), "我的项目");
  std::string id = m[3].str();
  // The version digit of the printed id must be 7, which the pattern above does not check.
  EXPECT_EQ(vorn::parse_uuid(id)->version(), 7);
  EXPECT_TRUE(stdfs::exists(t.data() / "global.db"));
  EXPECT_TRUE(stdfs::exists(t.data() / "projects" / id / "data.db"));
  EXPECT_EQ(read_text(dir / ".vorn/.gitignore"), std::string(vorn::scope::kProjectGitignore));

  // The marker's text and write time are taken before the second run, to compare with afterwards.
  std::string marker = read_text(dir / ".vorn/project.json");
  auto before = stdfs::last_write_time(dir / ".vorn/project.json");
  // Passes a different name on purpose: the reply must still carry the first name and id.
  Outcome second = run_init({".", "--name", "other"}, dir);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, dir.string() + " 已是 vorn 项目（\"我的项目\"，UUID=" + id + "）\n");
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(read_text(dir / ".vorn/project.json"), marker);
  // Catches a rewrite with identical bytes, which the text comparison would miss.
  EXPECT_EQ(stdfs::last_write_time(dir / ".vorn/project.json"), before);
}

// A folder whose name is not UTF-8 used to get a new sibling folder named with U+FFFD set up in
// its place, reported as success, with a new project id on every run.
TEST(Init, WorksOnTheFolderItselfWhenItsNameIsNotUtf8) {
  TempHome t;
  // In UTF-8 the byte E9 opens a three-byte sequence; with nothing after it the name is invalid,
  // and lossy decoding turns that byte into U+FFFD, the bytes EF BF BD.
  auto dir = t.dir("cwd") / "caf\xe9";
  stdfs::create_directory(dir);
  Outcome first = run_init({dir.string()}, t.dir("cwd"));
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(stdfs::exists(dir / ".vorn/project.json"));
  EXPECT_FALSE(stdfs::exists(t.dir("cwd") / "caf\xef\xbf\xbd")) << "no look-alike folder is made";
  // Only the printed path and the default name carry the replacement character; the marker is in
  // the folder with the raw byte.
  EXPECT_TRUE(first.out.starts_with("已在 " + (t.dir("cwd") / "caf\xef\xbf\xbd").string() + " 初始化项目\"caf\xef\xbf\xbd\"，UUID="))
      << first.out;

  // The second run must find the marker through the same raw path, or it would set the project up
  // again.
  Outcome second = run_init({dir.string()}, t.dir("cwd"));
  EXPECT_EQ(second.status, 0);
  EXPECT_NE(second.out.find(" 已是 vorn 项目"), std::string::npos) << second.out;
}

TEST(Init, NamesLinksAndBrokenMarkers) {
  TempHome t;
  auto target = t.dir("target");
  auto link = t.root() / "link";
  stdfs::create_directory_symlink(target, link);
  // Covers two rules at once: "--x" is accepted as a value after --name, and the reported path is
  // the link's target rather than the link.
  Outcome o = run_init({link.string(), "--name", "--x"}, t.dir("cwd"));
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(o.out.starts_with("已在 " + target.string() + " 初始化项目\"--x\"，UUID=")) << o.out;

  auto named = t.dir("named");
  o = run_init({named.string(), "--name=显示 名"}, t.dir("cwd"));
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("初始化项目\"显示 名\""), std::string::npos);

  auto broken = t.dir("broken");
  // A lone brace makes a marker that exists but does not parse, so the run must stop with an error
  // instead of starting a new project.
  write_text(broken / ".vorn/project.json", "{");
  o = run_init({broken.string()}, t.dir("cwd"));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "初始化失败: 解析既有 marker 失败: 解析 marker JSON 失败: " + (broken / ".vorn/project.json").string() + "\n");

  // A project folder that cannot get its .vorn folder fails with the set-up's own text.
  auto blocked = t.dir("blocked");
  // An ordinary file takes the place of the .vorn folder. The expected text has no marker-parsing
  // prefix, so the marker read found nothing and the failure comes from init_project.
  write_text(blocked / ".vorn", "");
  o = run_init({blocked.string()}, t.dir("cwd"));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "初始化失败: 写 marker 失败: 创建 .vorn/ 失败: " + (blocked / ".vorn").string() + "\n");
}

}  // namespace
