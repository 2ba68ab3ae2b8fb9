#pragma once
// The fixed application configuration: identity, the one window, and what pages may call.
#include <string_view>

#include "shell/shell.hpp"

namespace vorn::app {

inline constexpr std::string_view kProductName = "vorn";
inline constexpr std::string_view kVersion = "0.9.0";
inline constexpr std::string_view kIdentifier = "com.vorn.app";
inline constexpr std::string_view kMainWindow = "main";

// Window "main": titled "vorn", 1440 x 900 when restored, at least 1024 x 720, opened maximized,
// dark, #09090B behind the page until it paints, showing the app page "index.html".
shell::WindowConfig main_window_config();

// The shell's own operations that the app page may call (notifications and event tracking);
// logging and every window-changing operation are not among them.
bool page_may_call_shell_operation(std::string_view operation);

// The only commands a page in a browser tab may call: the callbacks of the scripts the embedded
// browser injects into its pages.
bool browser_tab_may_call(std::string_view command);

}  // namespace vorn::app
