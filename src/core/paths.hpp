#pragma once
// Where vorn keeps things. Every function reads the environment at call time, so tests can point
// HOME, VORN_HOME and XDG_DATA_HOME at temporary folders.
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace vorn::paths {

// The current user's password-database entry: its home folder and login shell (either may be
// empty).
struct UserEntry {
  std::string home;
  std::string shell;
};
std::optional<UserEntry> current_user_entry();

// $HOME when set and not empty, else the passwd entry's home when not empty, else none.
std::optional<std::filesystem::path> home_dir();

// <home>/.vorn: the settings file and the .env file live here, whatever VORN_HOME says.
// Fails with "找不到 HOME 目录".
Result<std::filesystem::path> config_dir();

// $VORN_HOME when set and not empty, else <home>/.vorn: databases and the global memory file.
Result<std::filesystem::path> data_root();

// ${XDG_DATA_HOME:-<home>/.local/share}: the Linux counterpart of Application Support.
std::optional<std::filesystem::path> app_support_dir();

}  // namespace vorn::paths
