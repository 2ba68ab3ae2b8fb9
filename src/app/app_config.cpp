/*
 * Supplies the main window's fixed start values and decides, by exact string comparison, which
 * calls the app page and browser tabs may make.
 */
#include "app/app_config.hpp"

#include <array>

namespace vorn::app {

shell::WindowConfig main_window_config() {
  shell::WindowConfig c;
  c.label = std::string(kMainWindow);
  c.title = "vorn";
  c.width = 1440;
  c.height = 900;
  c.min_width = 1024;
  c.min_height = 720;
  c.maximized = true;
  c.dark = true;
  c.background = {9, 9, 11, 255};
  c.page = "index.html";
  return c;
}

bool page_may_call_shell_operation(std::string_view operation) {
  // A name added here also needs its branch in Application::shell_operation; without one the call
  // resolves with null and does nothing.
  static constexpr std::array<std::string_view, 4> granted = {
      "plugin:notification|is_permission_granted",
      "plugin:notification|request_permission",
      "plugin:notification|notify",
      "plugin:analytics|track",
  };
  for (auto g : granted)
    if (g == operation) return true;
  return false;
}

bool browser_tab_may_call(std::string_view command) {
  return command == "browser_snapshot_result" || command == "browser_forward_hotkey";
}

}  // namespace vorn::app
