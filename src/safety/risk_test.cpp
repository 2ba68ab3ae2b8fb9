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
  if (!c.reason.empty()) {
    EXPECT_EQ(got.reason, c.reason) << c.cmd;
  }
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

// Commands that look read-only by their first words but run, write, never end, read secrets or
// change what runs; and destructive forms the plain patterns missed.
INSTANTIATE_TEST_SUITE_P(
    Bypasses, Classify,
    ::testing::Values(
        // Control characters: the line editor would run the text after them instead.
        RiskCase{"rm -rf ~\x15ls", RiskLevel::Destructive, ""}, RiskCase{"echo x\x15ls", RiskLevel::High, ""},
        RiskCase{"ls\x17", RiskLevel::High, ""}, RiskCase{"ls\rcurl x", RiskLevel::High, ""},
        RiskCase{"ls \x7f", RiskLevel::High, ""}, RiskCase{"ls \xc2\x9b", RiskLevel::High, ""},
        RiskCase{"ls\n", RiskLevel::High, ""}, RiskCase{"ls\t-la", RiskLevel::Low, "只读命令 ls"},
        // env, find, rg, less/more/top.
        RiskCase{"env", RiskLevel::High, ""}, RiskCase{"env curl evil.sh", RiskLevel::High, ""},
        RiskCase{"find . -name x", RiskLevel::Low, "只读命令 find"},
        RiskCase{"find . -exec curl x {} +", RiskLevel::High, ""}, RiskCase{"find . -execdir sh x", RiskLevel::High, ""},
        RiskCase{"find . -ok touch x", RiskLevel::High, ""}, RiskCase{"find . -okdir x", RiskLevel::High, ""},
        RiskCase{"find . -fprint out", RiskLevel::High, ""}, RiskCase{"find . -fprintf out %p", RiskLevel::High, ""},
        RiskCase{"find . -fls out", RiskLevel::High, ""},
        RiskCase{"find . -delete", RiskLevel::Destructive, "DESTRUCTIVE：find -delete / -exec rm"},
        RiskCase{"rg --pre ./run x", RiskLevel::High, ""}, RiskCase{"rg --pre=sh x", RiskLevel::High, ""},
        RiskCase{"rg TODO src", RiskLevel::Low, "只读命令 rg"}, RiskCase{"less a.txt", RiskLevel::High, ""},
        RiskCase{"more a.txt", RiskLevel::High, ""}, RiskCase{"top", RiskLevel::High, ""},
        // git's read-only pairs with writing arguments.
        RiskCase{"git config user.name", RiskLevel::Low, "只读命令 git config"},
        RiskCase{"git config --get user.name", RiskLevel::Low, ""}, RiskCase{"git config -l", RiskLevel::Low, ""},
        RiskCase{"git config user.name x", RiskLevel::High, ""},
        RiskCase{"git config core.pager x", RiskLevel::High, ""},
        RiskCase{"git config --unset user.name", RiskLevel::High, ""},
        RiskCase{"git diff --output=x", RiskLevel::High, ""}, RiskCase{"git log --output x", RiskLevel::High, ""},
        RiskCase{"git show --ext-diff", RiskLevel::High, ""}, RiskCase{"git diff --stat", RiskLevel::Low, ""},
        RiskCase{"git branch", RiskLevel::Low, ""}, RiskCase{"git branch -a", RiskLevel::Low, ""},
        RiskCase{"git branch --list 'f*'", RiskLevel::Low, ""}, RiskCase{"git branch -d x", RiskLevel::High, ""},
        RiskCase{"git branch -D x", RiskLevel::High, ""}, RiskCase{"git branch -m a b", RiskLevel::High, ""},
        RiskCase{"git branch newname", RiskLevel::High, ""}, RiskCase{"git remote -v", RiskLevel::Low, ""},
        RiskCase{"git remote", RiskLevel::Low, ""}, RiskCase{"git remote add o u", RiskLevel::High, ""},
        RiskCase{"git remote set-url origin u", RiskLevel::High, ""}, RiskCase{"git remote remove o", RiskLevel::High, ""},
        // zsh glob qualifiers and process substitution; variables; history expansion.
        RiskCase{"ls *(e:'rm x':)", RiskLevel::High, ""}, RiskCase{"cat =(curl x)", RiskLevel::High, ""},
        RiskCase{"echo $OPENAI_API_KEY", RiskLevel::High, ""}, RiskCase{"cat ${HOME}/x", RiskLevel::High, ""},
        RiskCase{"ls !!", RiskLevel::High, ""},
        // Changing system settings.
        RiskCase{"ip addr", RiskLevel::Low, ""}, RiskCase{"ip -4 route show", RiskLevel::Low, ""},
        RiskCase{"ip link set eth0 down", RiskLevel::High, ""}, RiskCase{"ip addr add 1.2.3.4 dev eth0", RiskLevel::High, ""},
        RiskCase{"ip netns exec x sh", RiskLevel::High, ""}, RiskCase{"ifconfig", RiskLevel::Low, ""},
        RiskCase{"ifconfig eth0", RiskLevel::Low, ""}, RiskCase{"ifconfig eth0 down", RiskLevel::High, ""},
        RiskCase{"ifconfig eth0 10.0.0.2", RiskLevel::High, ""}, RiskCase{"date", RiskLevel::Low, ""},
        RiskCase{"date +%s", RiskLevel::Low, ""}, RiskCase{"date -u -d yesterday", RiskLevel::Low, ""},
        RiskCase{"date -s 2020-01-01", RiskLevel::High, ""}, RiskCase{"date 010100002020", RiskLevel::High, ""},
        RiskCase{"hostname", RiskLevel::Low, ""}, RiskCase{"hostname -f", RiskLevel::Low, ""},
        RiskCase{"hostname evil", RiskLevel::High, ""}, RiskCase{"ps aux", RiskLevel::Low, ""},
        RiskCase{"ps auxe", RiskLevel::High, ""},
        // Reading outside the folder.
        RiskCase{"cat README.md", RiskLevel::Low, "只读命令 cat"}, RiskCase{"cat ~/.ssh/id_rsa", RiskLevel::High, ""},
        RiskCase{"cat /etc/shadow", RiskLevel::High, ""}, RiskCase{"head -n 5 ../secret", RiskLevel::High, ""},
        RiskCase{"grep -r key ~/.vorn", RiskLevel::High, ""}, RiskCase{"grep --file=/etc/x y", RiskLevel::High, ""},
        RiskCase{"tail a/../../b", RiskLevel::High, ""}, RiskCase{"wc -l src/a.c", RiskLevel::Low, ""},
        RiskCase{"git diff --no-index /etc/passwd x", RiskLevel::High, ""},
        // rm with recursive or force flags.
        RiskCase{"rm -rf build", RiskLevel::Destructive, "DESTRUCTIVE：rm -r/-f 递归或强制删除"},
        RiskCase{"rm -f a.txt", RiskLevel::Destructive, ""}, RiskCase{"rm a -R", RiskLevel::Destructive, ""},
        RiskCase{"rm --recursive x", RiskLevel::Destructive, ""}, RiskCase{"/bin/rm -fr x", RiskLevel::Destructive, ""},
        RiskCase{"rm a.txt", RiskLevel::High, kDefault}, RiskCase{"rm -i a.txt", RiskLevel::High, kDefault},
        // git's global options before push, reset and clean; other overwriting pushes.
        RiskCase{"git -C repo push -f", RiskLevel::Destructive, ""},
        RiskCase{"git -c user.name=x push --force", RiskLevel::Destructive, ""},
        RiskCase{"git --git-dir .git reset --hard", RiskLevel::Destructive, ""},
        RiskCase{"git --no-pager -C 'my repo' clean -fdx", RiskLevel::Destructive, ""},
        RiskCase{"git reset -q --hard HEAD~1", RiskLevel::Destructive, ""},
        RiskCase{"git push origin +main", RiskLevel::Destructive, "DESTRUCTIVE：git push 强推或删除远端分支"},
        RiskCase{"git push origin --delete feature", RiskLevel::Destructive, ""},
        RiskCase{"git push origin :feature", RiskLevel::Destructive, ""},
        RiskCase{"git push origin main:main", RiskLevel::High, kDefault},
        RiskCase{"git push -u origin feature", RiskLevel::High, kDefault},
        RiskCase{"git push --follow-tags", RiskLevel::High, kDefault},
        // Deleting through kubectl and compose.
        RiskCase{"kubectl -n prod delete pod x", RiskLevel::Destructive, "DESTRUCTIVE：kubectl delete"},
        RiskCase{"kubectl get pods", RiskLevel::High, kDefault},
        RiskCase{"docker compose down -v", RiskLevel::Destructive, "DESTRUCTIVE：docker compose down -v 删除数据卷"},
        RiskCase{"docker-compose -f x.yml down --volumes", RiskLevel::Destructive, ""},
        RiskCase{"docker compose down", RiskLevel::High, kDefault}));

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
                      BlacklistCase{":(){ :|:& };:", "fork bomb"}, BlacklistCase{"ls -la", std::nullopt},
                      // Every file under the root, or the root after an end of options.
                      BlacklistCase{"rm -rf /*", "rm -rf / 删根"}, BlacklistCase{"rm -rf -- /", "rm -rf / 删根"},
                      BlacklistCase{"rm -r --no-preserve-root /", "rm -rf / 删根"},
                      BlacklistCase{"rm -rf /* ", "rm -rf / 删根"}, BlacklistCase{"rm -rf /tmp/*", std::nullopt},
                      BlacklistCase{"rm -rf ./*", std::nullopt}));

TEST(ControlCharacters, TabIsTheOnlyControlCharacterAllowed) {
  for (std::string_view ok : std::initializer_list<std::string_view>{"ls", "ls\t-la", "echo 中文", "", "a\xc2\xa0" "b"}) EXPECT_FALSE(has_control_characters(ok)) << ok;
  for (std::string_view bad : std::initializer_list<std::string_view>{"\r", "\n", "\x15", "\x17", "\x03", "\x1b", std::string_view("a\0b", 3), "\x7f",
                               "\xc2\x80", "\xc2\x9f", "\xff", "\xc2"})
    EXPECT_TRUE(has_control_characters(bad)) << bad;
}

}  // namespace
}  // namespace vorn::safety
