/*
 * Resolves the folders for settings, data and support files from environment variables, with the
 * password database as the fallback for the home folder. data_root and app_support_dir try their
 * own variable before home_dir, so an override works even where no home can be found.
 */
#include "core/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace vorn::paths {

namespace {
std::optional<std::string> env_nonempty(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}
}  // namespace

std::optional<UserEntry> current_user_entry() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no limit to suggest.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // A user without an entry is a zero return with `found` left null, so both are tested.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
  // The fields point into `buf`, so they are copied before it goes away.
  return UserEntry{found->pw_dir ? found->pw_dir : "", found->pw_shell ? found->pw_shell : ""};
}

std::optional<std::filesystem::path> home_dir() {
  if (auto h = env_nonempty("HOME")) return std::filesystem::path(*h);
  if (auto entry = current_user_entry(); entry && !entry->home.empty()) return std::filesystem::path(entry->home);
  return std::nullopt;
}

Result<std::filesystem::path> config_dir() {
  auto home = home_dir();
  if (!home) return fail("找不到 HOME 目录");
  return *home / ".vorn";
}

Result<std::filesystem::path> data_root() {
  if (auto v = env_nonempty("VORN_HOME")) return std::filesystem::path(*v);
  return config_dir();
}

std::optional<std::filesystem::path> app_support_dir() {
  if (auto x = env_nonempty("XDG_DATA_HOME")) return std::filesystem::path(*x);
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".local" / "share";
}

}  // namespace vorn::paths
