#pragma once
// AppSettings: the one settings document. Sections and keys are declared in the order both stored
// forms (config.toml and the JSON form) write them.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace vorn::settings {

enum class CursorStyle { Block, Underline, Bar };
enum class ThemeMode { Auto, Dark, Light };
enum class ActivityBarPosition { Right, Left, Top, Bottom };
enum class PanelSide { Left, Right };

struct TerminalSettings {
  std::string font_family =
      "'JetBrains Mono', 'SF Mono', Menlo, Consolas, 'Cascadia Code', 'Courier New', monospace";
  uint16_t font_size = 13;
  float line_height = 1.5f;
  CursorStyle cursor_style = CursorStyle::Block;
  std::string theme = "default";
  bool operator==(const TerminalSettings&) const = default;
};

struct ShellSettings {
  std::string default_shell;  // empty: session opening chooses
  bool operator==(const ShellSettings&) const = default;
};

struct ProviderConfig {
  bool enabled = true;
  std::string api_key;
  std::string base_url;
  bool operator==(const ProviderConfig&) const = default;
};

struct SafetySettings {
  std::vector<std::string> whitelist;
  bool show_low_auto_approved = false;
  bool operator==(const SafetySettings&) const = default;
};

struct BrowserSettings {
  uint32_t max_active_tabs = 3;
  uint32_t suspend_timer_minutes = 5;
  bool operator==(const BrowserSettings&) const = default;
};

struct DialogRect {
  float x = 0, y = 0, w = 0, h = 0;
  bool operator==(const DialogRect&) const = default;
};

struct UiSettings {
  ActivityBarPosition activity_bar_position = ActivityBarPosition::Right;
  ThemeMode theme_mode = ThemeMode::Dark;
  PanelSide ai_sidebar_position = PanelSide::Right;
  PanelSide file_tree_position = PanelSide::Left;
  uint32_t file_tree_width = 240;
  uint32_t ai_sidebar_width = 360;
  std::optional<DialogRect> file_preview_dialog;
  bool confirm_quit = true;
  bool operator==(const UiSettings&) const = default;
};

struct NotificationSettings {
  bool sound = true;
  bool operator==(const NotificationSettings&) const = default;
};

struct PrivacySettings {
  bool analytics_opt_in = true;
  bool operator==(const PrivacySettings&) const = default;
};

struct EditorSettings {
  std::vector<std::string> open_files;
  std::optional<std::string> active_file;
  bool operator==(const EditorSettings&) const = default;
};

// The provider map has no defined order in either stored form; std::map keeps writes stable.
using ProviderMap = std::map<std::string, ProviderConfig>;

struct AppSettings {
  TerminalSettings terminal;
  ShellSettings shell;
  ProviderMap providers;
  SafetySettings safety;
  BrowserSettings browser;
  UiSettings ui;
  NotificationSettings notifications;
  PrivacySettings privacy;
  EditorSettings editor;
  bool operator==(const AppSettings&) const = default;
};

AppSettings default_settings();

// Enumeration words, lower case exactly as stored.
const char* to_word(CursorStyle v);
const char* to_word(ThemeMode v);
const char* to_word(ActivityBarPosition v);
const char* to_word(PanelSide v);

// The live settings. One holder at a time, served in arrival order is not promised by
// std::mutex, but holders keep it only for a copy or one read-modify-write-save.
class SettingsState {
 public:
  explicit SettingsState(AppSettings initial) : settings_(std::move(initial)) {}

  // Waits for the lock. Worker threads only, never the window's main thread.
  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }
  // Fails at once while another holder has it: the close handler must not wait.
  std::unique_lock<std::mutex> try_lock() { return std::unique_lock(mutex_, std::try_to_lock); }

  // Needs the lock from lock()/try_lock().
  AppSettings& settingsLocked() { return settings_; }

  AppSettings snapshot() {
    auto l = lock();
    return settings_;
  }

 private:
  std::mutex mutex_;
  AppSettings settings_;
};

}  // namespace vorn::settings
