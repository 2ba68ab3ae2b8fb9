// config.toml on disk: loading with its fallbacks and set-aside copies, and the atomic save with
// its failure texts. Every test runs with HOME pointing at a fresh temporary folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/fs.hpp"
#include "settings/settings_file.hpp"

namespace vorn::settings {
namespace {

namespace stdfs = std::filesystem;

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vorn-settings-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    if (const char* h = std::getenv("HOME")) saved_home_ = h;
    if (const char* v = std::getenv("VORN_HOME")) saved_vorn_home_ = v;
    setenv("HOME", home_.c_str(), 1);
    // The data root moves with VORN_HOME; the settings must not.
    setenv("VORN_HOME", (home_ / "data").c_str(), 1);
  }
  void TearDown() override {
    if (saved_home_) setenv("HOME", saved_home_->c_str(), 1);
    else unsetenv("HOME");
    if (saved_vorn_home_) setenv("VORN_HOME", saved_vorn_home_->c_str(), 1);
    else unsetenv("VORN_HOME");
    std::error_code ec;
    stdfs::remove_all(home_, ec);
  }

  stdfs::path dir() const { return home_ / ".vorn"; }
  stdfs::path file() const { return dir() / "config.toml"; }
  stdfs::path temp() const { return dir() / ".config.toml.tmp"; }

  void write(const stdfs::path& p, std::string_view bytes, mode_t mode = 0644) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    ::chmod(p.c_str(), mode);
  }
  static std::string read(const stdfs::path& p) {
    auto r = fs::read_file(p);
    return r ? *r : "<unreadable>";
  }
  static mode_t mode_of(const stdfs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(dir())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  static AppSettings changed() {
    AppSettings s;
    s.ui.confirm_quit = false;
    s.providers["anthropic"] = {true, "sk-secret", ""};
    return s;
  }

  stdfs::path home_;
  std::optional<std::string> saved_home_, saved_vorn_home_;
};

int64_t fixed_clock() { return 1700000000; }

TEST_F(SettingsFile, MissingFileGivesDefaultsAndCreatesNothing) {
  EXPECT_EQ(load_settings(), default_settings());
  EXPECT_FALSE(stdfs::exists(dir()));
}

TEST_F(SettingsFile, SavingDefaultsWritesTheDefaultFileOwnerOnly) {
  ASSERT_TRUE(save_settings(default_settings()));
  EXPECT_EQ(read(file()), *fs::read_file(std::string(VORN_SOURCE_DIR) + "/src/settings/testdata/default.toml"));
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(names(), std::vector<std::string>{"config.toml"});
  EXPECT_FALSE(stdfs::exists(home_ / "data"));

  ASSERT_TRUE(save_settings(changed()));
  EXPECT_EQ(load_settings(), changed());
}

TEST_F(SettingsFile, EmptyFileGivesDefaultsAndIsLeftAlone) {
  write(file(), "");
  EXPECT_EQ(load_settings(fixed_clock), default_settings());
  EXPECT_EQ(names(), std::vector<std::string>{"config.toml"});
  EXPECT_EQ(read(file()), "");
}

TEST_F(SettingsFile, BrokenFilesAreSetAsideOwnerOnlyAndDefaultsUsed) {
  const std::string broken[] = {
      "[terminal\n",
      "[terminal]\nfont_size = \"13\"\n",
      "[ui]\ntheme_mode = \"Dark\"\n",
      // Loaded, nan would be written back as nan and every later start would refuse it.
      "[providers.anthropic]\napi_key = \"sk-keep\"\n[terminal]\nline_height = nan\n",
  };
  for (const auto& text : broken) {
    write(file(), text, 0644);
    EXPECT_EQ(load_settings(fixed_clock), default_settings()) << text;
    EXPECT_EQ(names(), std::vector<std::string>{"config.toml.broken-1700000000"}) << text;
    EXPECT_EQ(read(dir() / "config.toml.broken-1700000000"), text);
    EXPECT_EQ(mode_of(dir() / "config.toml.broken-1700000000"), 0600u);
    // The second load of the same start finds no file.
    EXPECT_EQ(load_settings(fixed_clock), default_settings());
  }
}

TEST_F(SettingsFile, FileThatIsNotUtf8IsKeptAtStartAndSetAsideBeforeASaveReplacesIt) {
  // A save used to rename its temporary file straight over a config.toml that had never been
  // read, losing the API keys in it for good.
  const std::string bytes = "[providers.anthropic]\napi_key = \"sk-\xFF\"\n";
  write(file(), bytes, 0644);
  EXPECT_EQ(load_settings(fixed_clock), default_settings());
  EXPECT_EQ(names(), std::vector<std::string>{"config.toml"});
  EXPECT_EQ(read(file()), bytes);

  const int64_t before = fs::unix_seconds();
  ASSERT_TRUE(save_settings(changed()));
  const int64_t after = fs::unix_seconds();
  auto listed = names();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], "config.toml");
  ASSERT_TRUE(listed[1].starts_with("config.toml.broken-"));
  const int64_t stamp = std::stoll(listed[1].substr(std::string("config.toml.broken-").size()));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_EQ(read(dir() / listed[1]), bytes);
  EXPECT_EQ(mode_of(dir() / listed[1]), 0600u);
  EXPECT_EQ(load_settings(), changed());
}

TEST_F(SettingsFile, FolderInPlaceOfTheFile) {
  stdfs::create_directories(file());
  EXPECT_EQ(load_settings(fixed_clock), default_settings());
  EXPECT_TRUE(stdfs::is_directory(file()));

  auto r = save_settings(default_settings());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "rename 临时配置文件失败");
  EXPECT_THAT(r.error().chain_text(), ::testing::HasSubstr("(os error"));
  EXPECT_TRUE(stdfs::is_directory(file()));
  EXPECT_TRUE(stdfs::exists(temp()));
}

TEST_F(SettingsFile, TemporaryFileIsNeverFollowedAndAlwaysOwnerOnly) {
  stdfs::create_directories(dir());
  write(home_ / "elsewhere", "keep me");
  stdfs::create_symlink(home_ / "elsewhere", temp());
  auto r = save_settings(default_settings());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "创建临时配置文件失败");
  EXPECT_EQ(read(home_ / "elsewhere"), "keep me");
  EXPECT_FALSE(stdfs::exists(file()));

  // A leftover temporary file made world-readable is reused, truncated and made owner-only.
  stdfs::remove(temp());
  write(temp(), std::string(5000, 'x'), 0666);
  ASSERT_TRUE(save_settings(changed()));
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(load_settings(), changed());
  EXPECT_FALSE(stdfs::exists(temp()));
}

TEST_F(SettingsFile, FailedWriteLeavesOldFileAndTemporaryFile) {
  ASSERT_TRUE(save_settings(default_settings()));
  const std::string before = read(file());

  // A file-size limit makes the write of the temporary file fail part way.
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = save_settings(changed());
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "写入临时配置文件失败");
  EXPECT_EQ(read(file()), before);
  EXPECT_EQ(read(temp()).size(), 16u);

  ASSERT_TRUE(save_settings(changed()));
  EXPECT_FALSE(stdfs::exists(temp()));
  EXPECT_EQ(load_settings(), changed());
}

TEST_F(SettingsFile, FolderThatCannotBeCreated) {
  write(dir(), "a file where the folder belongs");
  auto r = save_settings(default_settings());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "创建配置目录失败");
  EXPECT_EQ(load_settings(), default_settings());
}

}  // namespace
}  // namespace vorn::settings
