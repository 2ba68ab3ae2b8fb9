/*
 * Pins the median rule, the report texts and the parsing of resident sizes on fixed inputs, checks
 * the search for an executable in a temporary directory, and then runs the built checker as a
 * child process and reads its combined output and exit code.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "lumetra/checks.hpp"

using namespace vorn::lumetra;

TEST(Lumetra, MedianIsTheUpperMiddleOfTenRuns) {
  // Sorted, these are 5 to 14; index 5 holds 10, while the lower middle would be 9.
  EXPECT_EQ(median_ms({14, 5, 9, 12, 6, 13, 7, 11, 8, 10}), 10u);
  EXPECT_EQ(start_line(10), "[1/2] 冷启动中位数（10 次）：10 ms （预算 < 200 ms）");
  EXPECT_EQ(memory_line(50), "[2/2] 5 个 PTY session 空闲 RSS：50 MB （预算 < 80 MB）");
}

TEST(Lumetra, ResidentSizeReadingAndBudgetEdges) {
  struct Case {
    std::string text;
    std::optional<uint64_t> kb;
  };
  const Case cases[] = {
      {"  51200\n", 51200}, {"+7", 7}, {"", std::nullopt}, {"  \n", std::nullopt},
      {"12a", std::nullopt}, {"0", std::nullopt}, {"99999999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rss_kb(c.text), c.kb) << c.text;
  EXPECT_EQ(kb_to_mb(51200), 50u);
  EXPECT_EQ(kb_to_mb(81 * 1024), 81u);
  // 82943 KB is one short of 81 MB and is cut down to 80, not rounded up.
  EXPECT_EQ(kb_to_mb(81 * 1024 - 1), 80u);
}

TEST(Lumetra, FindsTheFirstExistingCandidateOrListsThemAll) {
  auto dir = std::filesystem::temp_directory_path() / ("lumetra-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto second = dir / "b";
  // An empty file is enough, since find_binary looks only at existence.
  std::ofstream(second) << "";
  EXPECT_EQ(*find_binary({dir / "a", second}), second);
  auto missing = find_binary({dir / "x\"y", dir / "z"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "找不到 vorn release 二进制；尝试过：[\"" + (dir / "x\\\"y").string() + "\", \"" + (dir / "z").string() +
                "\"]。先跑 `VORN_BUILD_TYPE=Release bash scripts/build.sh`。");
  std::filesystem::remove_all(dir);
}

// The real checker against the vorn of this build. In a release build both budgets must hold;
// other builds (sanitizers slow everything down) must still measure and report every line.
TEST(Lumetra, RunsAndReportsBothBudgets) {
  // Standard error is merged in so that a stop message shows up when an expectation fails.
  FILE* p = popen(VORN_LUMETRA_BINARY " 2>&1", "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  ASSERT_TRUE(WIFEXITED(status)) << out;
  int code = WEXITSTATUS(status);
  EXPECT_NE(out.find("二进制路径："), std::string::npos) << out;
  EXPECT_NE(out.find("[1/2] 冷启动中位数（10 次）："), std::string::npos) << out;
  EXPECT_NE(out.find("[2/2] 5 个 PTY session 空闲 RSS："), std::string::npos) << out;
#ifdef VORN_LUMETRA_RELEASE
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("\n全部通过 ✅\n"), std::string::npos) << out;
#else
  // Over budget (1) is accepted here, but 2, a failure to measure, is not.
  EXPECT_TRUE(code == 0 || code == 1) << out;
#endif
}
