#pragma once
// What the real-window tests share: a home of their own for WebKit, the window's options with the
// test pages, and a watchdog that ends a run a broken page would otherwise hang.
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "shell/assets.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "store/testing.hpp"

namespace vorn::shell::testing {

// WebKit keeps caches and data under the home folder: the test's own, with the XDG folders unset
// so that they follow it.
class TempHome : public store::testing::TempHome {
 public:
  TempHome() {
    for (const char* var : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) unsetenv(var);
  }
};

// A window of 800×600 showing `page` from the test pages, with the page extension built beside
// the tests; `name` tells the tests' applications apart.
inline gtk::Options window_options(const std::string& name, const std::string& page) {
  gtk::Options options;
  options.window = {"main", name, 800, 600, 400, 300, false, true, {9, 9, 11, 255}, page};
  options.assets = embedded_assets();
  options.app_id = "com.vorn." + name;
  options.program_name = name;
  options.page_extensions = VORN_PAGE_EXTENSIONS;
  return options;
}

// Ends the shell's run with 99 unless finish() comes within a minute.
class Watchdog {
 public:
  explicit Watchdog(Shell& shell)
      : thread_([this, &shell] {
          for (int i = 0; i < 600 && !finished_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
          if (!finished_) shell.exit(99);
        }) {}
  ~Watchdog() { finish(); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  void finish() {
    finished_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

}  // namespace vorn::shell::testing
