#pragma once
// config.toml in the settings folder (<home>/.vorn, whatever VORN_HOME says): read once at
// start-up, replaced atomically by every save. Callers of save_settings hold the SettingsState
// lock, which keeps two saves (and their one fixed temporary name) from overlapping.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "settings/settings.hpp"

namespace vorn::settings {

// Never fails: no home folder, no file, an unreadable file or one that is not UTF-8 all give the
// defaults and leave the file alone. A file that is not valid settings (TOML syntax or a broken
// reading rule) is renamed to config.toml.broken-<unix seconds> first. Creates no file.
AppSettings load_settings();
// The same with the clock that names a set-aside file given, for tests.
AppSettings load_settings(int64_t (*unix_seconds)());

// Replaces config.toml by way of .config.toml.tmp (0600, flushed, renamed). The outermost
// message of a failure names the step: "找不到 HOME 目录", "创建配置目录失败", "序列化设置失败",
// "创建临时配置文件失败", "写入临时配置文件失败", "sync 临时配置文件失败", "rename 临时配置文件失败".
// A config.toml that could not be read at all is set aside as at start-up before it is
// replaced, so settings that were never loaded are never lost.
Result<void> save_settings(const AppSettings& settings);

Result<AppSettings> settings_from_toml(std::string_view text);
// Fails only for a text that is not UTF-8, which no reader of a stored form produces.
Result<std::string> settings_to_toml(const AppSettings& settings);

}  // namespace vorn::settings
