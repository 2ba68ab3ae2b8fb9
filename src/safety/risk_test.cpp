// The classifier and the blacklist as case tables: each row is a command exactly as the model
// would send it and the level (or label) it must get.
#include <gtest/gtest.h>

#include <string>

#include "safety/blacklist.hpp"
#include "safety/risk.hpp"

namespace vorn::safety {
namespace {

struct RiskCase {
  std::string cmd;
  RiskLevel level;
  std::string reason;  // empty: not checked
};

void PrintTo(const RiskCase& c, std::ostream* os) { *os << "\"" << c.cmd << "\""; }

class Classify : public ::testing::TestWithParam<RiskCase> {};

TEST_P(Classify, RatesTheCommand) {
  const RiskCase& c = GetParam();
  RiskAssessment got = classify_command(c.cmd);
  EXPECT_EQ(got.level, c.level) << c.cmd << " -> " << got.reason;
  if (!c.reason.empty()) EXPECT_EQ(got.reason, c.reason) << c.cmd;
}

const std::string kDefault(kDefaultReason);

INSTANTIATE_TEST_SUITE_P(
    PinnedCases, Classify,
    ::testing::Values(
        RiskCase{"", RiskLevel::High, kDefault}, RiskCase{"   \t ", RiskLevel::High, kDefault},
        RiskCase{"  sudo ls  ", RiskLevel::Destructive, "DESTRUCTIVE：sudo 提权"},
        RiskCase{"ls; rm x", RiskLevel::High, kDefault}, RiskCase{"cat a | grep b", RiskLevel::High, kDefault},
        RiskCase{"echo hi > /etc/x", RiskLevel::Destructive, "DESTRUCTIVE：重定向到系统目录"},
        RiskCase{"git status -sb", RiskLevel::Low, "只读命令 git status"},
        RiskCase{"git  status -sb", RiskLevel::Low, "只读命令 git status"},
        RiskCase{"git\tstatus -sb", RiskLevel::Low, "只读命令 git status"},
        RiskCase{"ls", RiskLevel::Low, "只读命令 ls"}, RiskCase{"LS", RiskLevel::High, kDefault},
        RiskCase{"ls -la /tmp", RiskLevel::Low, "只读命令 ls"},
        RiskCase{"git status --short", RiskLevel::Low, "只读命令 git status"},
        RiskCase{"git push", RiskLevel::High, kDefault},
        RiskCase{"DROP TABLE users", RiskLevel::Destructive, "DESTRUCTIVE：SQL drop 删表/库"},
        RiskCase{"SUDO ls", RiskLevel::High, kDefault},
        RiskCase{"git push origin main -f", RiskLevel::Destructive, "DESTRUCTIVE：git push --force 强推"},
        RiskCase{"git push --force-with-lease", RiskLevel::Destructive, "DESTRUCTIVE：git push --force 强推"},
        RiskCase{"echo 'sudo'", RiskLevel::Destructive, "DESTRUCTIVE：sudo 提权"},
        RiskCase{"cargo --version", RiskLevel::Low, "只读命令 cargo --version"}));

struct BlacklistCase {
  std::string cmd;
  std::optional<std::string> label;
};

void PrintTo(const BlacklistCase& c, std::ostream* os) { *os << "\"" << c.cmd << "\""; }

class Blacklist : public ::testing::TestWithParam<BlacklistCase> {};

TEST_P(Blacklist, RefusesOnlyTheListedCommands) {
  EXPECT_EQ(match_blacklist(GetParam().cmd), GetParam().label) << GetParam().cmd;
}

INSTANTIATE_TEST_SUITE_P(
    PinnedCases, Blacklist,
    ::testing::Values(BlacklistCase{"rm -rf /", "rm -rf / 删根"}, BlacklistCase{"rm -rf /tmp/x", std::nullopt},
                      BlacklistCase{"sudo rm -r -f / ", "rm -rf / 删根"},
                      BlacklistCase{"dd if=/dev/zero of=/dev/sda", "dd 写设备文件"},
                      BlacklistCase{"mkfs.ext4 /dev/sdb1", "mkfs 格式化"},
                      BlacklistCase{":(){ :|:& };:", "fork bomb"}, BlacklistCase{"ls -la", std::nullopt}));

}  // namespace
}  // namespace vorn::safety
