#pragma once
// The logging plugin: every level from trace up, to standard output and to a log file of at most
// 40000 bytes in ${XDG_DATA_HOME:-~/.local/share}/com.vorn.app/logs. API keys and auth headers are
// never passed to the logger by any caller.
#include <filesystem>

#include "core/error.hpp"

namespace vorn::shell {

// The application's log folder; fails without a home folder.
Result<std::filesystem::path> log_dir();

// Installs the default logger. Without a usable log folder, logging goes to standard output only
// and the failure is returned for the caller to report; nothing else depends on it.
Result<void> init_logging();

}  // namespace vorn::shell
