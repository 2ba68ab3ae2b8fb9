#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Outcome {
  int status = -1;
  std::string out, err;
};

std::string read_all(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

// Runs the built vorn with the given arguments and no display, so a path that opens the window
// fails fast instead of showing one.
Outcome run_vorn(std::vector<std::string> args) {
  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    std::string exe = std::string(VORN_BINARY_DIR) + "/bin/vorn";
    std::vector<char*> argv{exe.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  Outcome o;
  o.out = read_all(out[0]);
  o.err = read_all(err[0]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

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

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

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
  for (std::vector<std::string> args : {std::vector<std::string>{"--"}, {"--help"}, {"--Version"}}) {
    Outcome o = run_vorn(args);
    EXPECT_EQ(o.status, 101) << args[0];
    EXPECT_EQ(o.err.rfind("vorn 启动失败: ", 0), 0u) << o.err;
  }
}

}  // namespace
