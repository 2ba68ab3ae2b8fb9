/*
 * Runs the built program with a table of arguments and compares exit status, stdout and stderr
 * exactly. The table holds the answers given without a window; a separate test covers arguments
 * that go on to the window, where only the status and the start of the error are fixed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/testing/run_vorn.hpp"

namespace {

using vorn::app::testing::Outcome;
using vorn::app::testing::run_vorn;

// `name` becomes part of the test's name; `out` and `err` are whole streams, final newline
// included.
struct Case {
  std::string name;
  std::vector<std::string> args;
  int status;
  std::string out, err;
};

class CommandLine : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLine, AnswersWithExactTextAndStatus) {
  const Case& c = GetParam();
  Outcome o = run_vorn(c.args);
  EXPECT_EQ(o.status, c.status);
  EXPECT_EQ(o.out, c.out);
  EXPECT_EQ(o.err, c.err);
}

// GoogleTest finds this by argument type and prints the case's name in place of its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The closing lambda builds test names from `name`, so names must be unique and free of spaces or
// dashes.
INSTANTIATE_TEST_SUITE_P(
    Dispatch, CommandLine,
    ::testing::Values(Case{"Version", {"--version"}, 0, "vorn 0.9.0\n", ""},
                      Case{"ShortVersionIgnoresTheRest", {"-V", "x", "y"}, 0, "vorn 0.9.0\n", ""},
                      Case{"Doctor", {"doctor"}, 2, "", "vorn doctor: 尚未实现\n"},
                      Case{"DoctorIgnoresTheRest", {"doctor", "anything"}, 2, "", "vorn doctor: 尚未实现\n"},
                      Case{"LowerCaseShortVersionRefused", {"-v"}, 2, "", "未知子命令：-v\n"},
                      Case{"UpperCaseInitRefused", {"INIT"}, 2, "", "未知子命令：INIT\n"},
                      Case{"CapitalisedDoctorRefused", {"Doctor"}, 2, "", "未知子命令：Doctor\n"},
                      Case{"EmptyArgumentRefused", {""}, 2, "", "未知子命令：\n"},
                      Case{"SingleDashRefused", {"-"}, 2, "", "未知子命令：-\n"},
                      Case{"NonAsciiRefusedAsGiven", {"初始化", "--version"}, 2, "", "未知子命令：初始化\n"}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// Arguments that start the application must reach the window path; without a display it ends
// with the start-up failure status rather than being refused as a subcommand.
TEST(CommandLineWindowPath, DoubleDashArgumentsStartTheApplication) {
  // "--Version" belongs here because dispatch compares case-sensitively, and top-level "--help"
  // has no branch of its own.
  for (std::vector<std::string> args : {std::vector<std::string>{"--"}, {"--help"}, {"--Version"}}) {
    Outcome o = run_vorn(args);
    EXPECT_EQ(o.status, 101) << args[0];
    // Searching backwards from position 0 tests the prefix only; the cause after it is left open.
    EXPECT_EQ(o.err.rfind("vorn 启动失败: ", 0), 0u) << o.err;
  }
}

}  // namespace
