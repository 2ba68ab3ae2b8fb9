#include "settings/settings_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "core/fs.hpp"
#include "core/paths.hpp"
#include "core/utf8.hpp"

namespace vorn::settings {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* kFileName = "config.toml";
constexpr const char* kTempName = ".config.toml.tmp";

// Renames `file` to config.toml.broken-<seconds> beside it, replacing a file of that name. The
// copy may hold API keys, so it is kept owner-only whatever mode the original had; a symbolic
// link is moved as it is and its target left untouched.
Result<void> set_aside(const stdfs::path& dir, int64_t seconds) {
  const stdfs::path from = dir / kFileName;
  const stdfs::path to = dir / (std::string(kFileName) + ".broken-" + std::to_string(seconds));
  if (::rename(from.c_str(), to.c_str()) != 0) return fail_errno(errno);
  ::fchmodat(AT_FDCWD, to.c_str(), 0600, AT_SYMLINK_NOFOLLOW);
  return {};
}

// Whether config.toml is a regular file whose settings could not have been loaded at all: it
// cannot be read, or it is not UTF-8. Such a file was left in place at start-up; replacing it
// unread would lose whatever it held.
bool holds_unreadable_settings(const stdfs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  auto text = fs::read_file(file);
  return !text || !utf8::is_valid(*text);
}

Error step_failure(int err, const char* message) { return Error::from_errno(err).wrap(message); }

}  // namespace

AppSettings load_settings() { return load_settings(&fs::unix_seconds); }

AppSettings load_settings(int64_t (*unix_seconds)()) {
  auto dir = paths::config_dir();
  if (!dir) return default_settings();
  const stdfs::path file = *dir / kFileName;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return default_settings();
  auto text = fs::read_file(file);
  if (!text || !utf8::is_valid(*text)) return default_settings();
  auto parsed = settings_from_toml(*text);
  if (parsed) return std::move(*parsed);
  // A failed rename is dropped: the broken file stays and is met again at the next start.
  (void)set_aside(*dir, unix_seconds());
  return default_settings();
}

Result<void> save_settings(const AppSettings& settings) {
  auto dir = paths::config_dir();
  if (!dir) return std::unexpected(std::move(dir).error());

  std::error_code ec;
  stdfs::create_directories(*dir, ec);
  if (ec) return std::unexpected(step_failure(ec.value(), "创建配置目录失败"));

  auto text = settings_to_toml(settings);
  if (!text) return std::unexpected(std::move(text).error().wrap("序列化设置失败"));

  const stdfs::path temp = *dir / kTempName;
  const stdfs::path file = *dir / kFileName;
  // The fixed temporary name may already exist from a failed save: it is reused, but never
  // through a symbolic link, and it is made owner-only even if it was created otherwise.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(step_failure(errno, "创建临时配置文件失败"));
  if (::fchmod(fd, 0600) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(step_failure(err, "创建临时配置文件失败"));
  }
  if (auto w = fs::write_all(fd, *text); !w) {
    ::close(fd);
    return std::unexpected(std::move(w).error().wrap("写入临时配置文件失败"));
  }
  if (auto s = fs::sync_fd(fd); !s) {
    ::close(fd);
    return std::unexpected(std::move(s).error().wrap("sync 临时配置文件失败"));
  }
  ::close(fd);

  if (holds_unreadable_settings(file)) {
    if (auto moved = set_aside(*dir, fs::unix_seconds()); !moved)
      return std::unexpected(std::move(moved).error().wrap("rename 临时配置文件失败"));
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) return std::unexpected(step_failure(errno, "rename 临时配置文件失败"));
  return {};
}

}  // namespace vorn::settings
