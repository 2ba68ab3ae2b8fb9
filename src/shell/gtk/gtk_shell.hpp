#pragma once
// The GTK 3 + WebKitGTK 4.1 shell: one GtkApplication window holding the app page, browser-tab
// webviews laid over it, the vorn:// scheme serving the asset table, and page calls through a
// WebKit script message handler with reply.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "shell/assets.hpp"
#include "shell/shell.hpp"

namespace vorn::shell::gtk {

struct Options {
  WindowConfig window;
  AssetTable assets;
  std::string app_id;
  // Test mode: WebDriver automation, honoured only while WEBKIT_INSPECTOR_SERVER is set.
  bool automation = false;
  // The only argument GTK and GLib get: the program's own arguments are not theirs to parse
  // (`vorn --help` must open the window, not print GLib's help).
  std::string program_name = "vorn";
  // The commands a page in a browser tab may call, checked before its message is read; without
  // it the shell passes every tab call on (the application checks again).
  std::function<bool(std::string_view)> browser_tab_may_call;
  // The folder WebKit loads the page extension from; web-extensions/ beside the executable when
  // empty. Without the extension the app page takes its events as messages' answers.
  std::string page_extensions;
};

// Makes the engine's start-up choices that depend on this machine. They are read from the
// environment, so this runs first, before any thread of the process starts.
void prepare_engine();

// Fails, without touching anything else, when no display can be opened.
Result<std::unique_ptr<Shell>> create(Options options);

}  // namespace vorn::shell::gtk
