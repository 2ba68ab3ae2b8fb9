#pragma once
// AppSettings: the one settings document. Sections and keys are declared in the order both stored
// forms (config.toml and the JSON form) write them.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "runtime/async_mutex.hpp"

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

// The live settings behind one lock whose waiters are served in arrival order.
//
// Thread rules (see runtime/async_mutex.hpp):
// - From a task on a runtime worker (command bodies): lock_then() or read_then(); the wait holds
//   no worker.
// - From the blocking pool or a thread of your own (the agent's loop): lock() or snapshot(),
//   which block the calling thread until its turn.
// - From the window's main thread: try_lock() only; it fails at once while anyone holds the lock
//   or waits for it.
// A holder keeps the lock only to copy what it needs, or for one read-modify-write that ends
// with the save, and waits for nothing else meanwhile.
class SettingsState {
 public:
  using Guard = AsyncMutex::Guard;

  explicit SettingsState(AppSettings initial) : settings_(std::move(initial)) {}

  Guard lock() { return mutex_.lock(); }
  Guard try_lock() { return mutex_.try_lock(); }
  // `then` runs on a runtime worker holding the lock.
  void lock_then(Runtime& runtime, std::function<void(Guard)> then) { mutex_.lock_async(runtime, std::move(then)); }

  // Needs the lock from one of the above.
  AppSettings& settingsLocked() { return settings_; }

  // A copy taken under the lock (blocking form).
  AppSettings snapshot() {
    auto l = lock();
    return settings_;
  }
  // A copy taken under the lock, handed to `then` on a runtime worker after the lock is let go.
  void read_then(Runtime& runtime, std::function<void(AppSettings)> then) {
    lock_then(runtime, [this, then = std::move(then)](Guard guard) {
      AppSettings copy = settings_;
      guard.unlock();
      then(std::move(copy));
    });
  }

  // How many wait for the lock now; for tests.
  size_t waiting() { return mutex_.waiting(); }

 private:
  AsyncMutex mutex_;
  AppSettings settings_;
};

}  // namespace vorn::settings
