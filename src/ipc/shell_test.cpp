#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/utf8.hpp"
#include "ipc/commands.hpp"
#include "ipc/testing.hpp"
#include "platform/open_url.hpp"

namespace vorn::ipc {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

std::string utf8_trimmed(const char* s) { return std::string(utf8::trim(s)); }

// Puts a stand-in `xdg-open` first on PATH that writes its pid and its arguments, one per line,
// to a file, so a test sees exactly what the system opener would have been given.
class ShellOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vorn-shell-open-XXXXXX";
    dir_ = mkdtemp(tmpl);
    bin_ = dir_ / "bin";
    stdfs::create_directory(bin_);
    record_ = dir_ / "opened";
    // The script writes to "partial" and then renames it within the same folder, so a record that
    // exists is complete and a poll never reads half of it.
    std::ofstream(bin_ / "xdg-open") << "#!/bin/sh\n"
                                     << "{ echo $$; echo $#; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '"
                                     << (dir_ / "partial").string() << "'\n"
                                     << "mv '" << (dir_ / "partial").string() << "' '" << record_.string() << "'\n";
    // A file made by ofstream is not executable. The stream above was a temporary, so the script
    // is already flushed and closed here.
    chmod((bin_ / "xdg-open").c_str(), 0755);
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    setenv("PATH", (bin_.string() + ":/usr/bin:/bin").c_str(), 1);
    setenv("HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    stdfs::remove_all(dir_);
  }

  Result<json::Record> open(std::string_view args) {
    return testing::invoke(*testing::find(shell_commands(), "shell_open"), args, states_, app_);
  }

  // The recorded lines (pid, argument count, arguments), once the stand-in has run.
  std::vector<std::string> wait_for_record() {
    // Waits at most 1000 times 10 ms, about ten seconds. If no record appears the result is empty,
    // and the callers' check for three lines fails.
    for (int i = 0; i < 1000 && !stdfs::exists(record_); ++i) std::this_thread::sleep_for(10ms);
    std::ifstream in(record_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  stdfs::path dir_, bin_, record_;
  std::string old_path_;
  ManagedStates states_;
  testing::RecordingApp app_;
};

TEST_F(ShellOpen, PassesTheTrimmedAddressAsTheOnlyArgumentAndReapsTheChild) {
  // The spaces, semicolon and $(...) would be split or expanded if a shell ever parsed the
  // address. Arriving as one unchanged argument shows that none did; only the outer spaces are
  // trimmed, and the upper-case scheme is kept.
  auto r = open(R"({"url":"  HTTPS://Example.test/a b;$(touch x)  "})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->is_null());
  auto lines = wait_for_record();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "1");
  EXPECT_EQ(lines[2], "HTTPS://Example.test/a b;$(touch x)");
  EXPECT_FALSE(stdfs::exists(dir_ / "x"));

  // The opener's child must not stay behind as a zombie once it has ended.
  std::string proc = "/proc/" + lines[0];
  bool gone = false;
  for (int i = 0; i < 1000 && !gone; ++i) {
    // A child that has ended keeps its /proc entry as a zombie until its parent waits for it, so
    // the entry vanishing proves both the end and the reaping.
    gone = !stdfs::exists(proc);
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "opener child " << lines[0] << " was not reaped";
}

struct AddressCase {
  const char* url;
  const char* error;  // nullptr: accepted
};

class ShellOpenAddresses : public ShellOpen, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(ShellOpenAddresses, AcceptsWebMailFileAndAbsolutePathsOnly) {
  const auto& c = GetParam();
  // Building the arguments as JSON escapes the tab and newline of the last case, which may not
  // stand raw inside a JSON string.
  json::Record args = {{"url", c.url}};
  auto r = open(json::dump(args));
  if (c.error) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_FALSE(stdfs::exists(record_));
  } else {
    ASSERT_TRUE(r) << r.error().message();
    auto lines = wait_for_record();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], utf8_trimmed(c.url));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, ShellOpenAddresses,
    ::testing::Values(AddressCase{"http://x", nullptr}, AddressCase{"mailto:a@b.test", nullptr},
                      AddressCase{"FILE:///etc/hosts", nullptr}, AddressCase{"/tmp/some file", nullptr},
                      AddressCase{"javascript:alert(1)", "不支持的 URL scheme: javascript"},
                      AddressCase{"ftp://host/file", "不支持的 URL scheme: ftp"},
                      AddressCase{"plainword", "不支持的 URL scheme: plainword"},
                      AddressCase{"~/notes.txt", "不支持的 URL scheme: ~/notes.txt"},
                      AddressCase{"relative/path", "不支持的 URL scheme: relative/path"},
                      AddressCase{"http:/single", "不支持的 URL scheme: http"},
                      AddressCase{"", "不支持的 URL scheme: "}, AddressCase{" \t\n ", "不支持的 URL scheme: "}));

TEST_F(ShellOpen, MissingOpenerAndBadArgumentsAreErrors) {
  // This folder is never created, so no opener can be found on PATH.
  setenv("PATH", (dir_ / "empty").c_str(), 1);
  auto missing = open(R"({"url":"https://x.test"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "系统打开命令 spawn 失败");

  auto no_url = open("{}");
  ASSERT_FALSE(no_url);
  EXPECT_EQ(no_url.error().message(),
            "invalid args `url` for command `shell_open`: command shell_open missing required key url");
  auto not_text = open(R"({"url":5})");
  ASSERT_FALSE(not_text);
  EXPECT_TRUE(not_text.error().message().starts_with("invalid args `url` for command `shell_open`: "));
}

// The opener's argument is a C string: an address with a NUL would open only its first part.
TEST_F(ShellOpen, RefusesAnAddressHoldingANul) {
  for (const char* args : {R"({"url":"https://a.test/ok\u0000.evil/"})", R"({"url":"/tmp/file\u0000"})",
                           R"({"url":"\u0000"})"}) {
    auto r = open(args);
    ASSERT_FALSE(r) << args;
    EXPECT_EQ(r.error().message(), "不支持的 URL: 含有 NUL 字符") << args;
  }
  // The length is given because a plain C string would stop at the NUL: 15 characters before it,
  // the NUL and the b make 17. This checks that the platform call refuses such an address itself,
  // without the command in front.
  EXPECT_FALSE(platform::open_with_system(std::string("https://a.test/\0b", 17)));
  // Gives an opener started by mistake time to leave its record; checking at once could miss it.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(stdfs::exists(record_));
}

TEST_F(ShellOpen, RunsDirectlyOnTheDeliveringThread) {
  EXPECT_EQ(testing::find(shell_commands(), "shell_open")->mode, RunMode::Direct);
}

}  // namespace
}  // namespace vorn::ipc
