#pragma once
// The browser's webview seam over the window shell: each operation is handed to the main thread.
// Create, navigate and evaluate wait for the main thread's answer a bounded time (the window
// answers at once unless it is stuck); close, place and show/hide are handed over and not awaited.
// Bounds are coalesced: however often they arrive, the window applies the latest once per turn
// of its loop.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include "browser/host.hpp"
#include "browser/state.hpp"
#include "shell/shell.hpp"

namespace vorn::app {

class ShellWebviewHost final : public browser::WebviewHost,
                               public std::enable_shared_from_this<ShellWebviewHost> {
 public:
  explicit ShellWebviewHost(shell::Shell& shell, std::chrono::milliseconds main_wait = std::chrono::seconds(3))
      : shell_(shell), main_wait_(main_wait) {}

  // Routes the shell's reports about child webviews to `state`. Before the shell runs.
  void install(const std::shared_ptr<browser::BrowserState>& state);
  // The window exists (main thread, from the set-up step).
  void window_ready() { ready_ = true; }

  bool has_window() override { return ready_; }
  Result<void> create(const std::string& label, const std::string& url, browser::Rect bounds,
                      const std::string& init_script) override;
  Result<void> close(const std::string& label) override;
  Result<void> navigate(const std::string& label, const std::string& url) override;
  Result<void> set_bounds(const std::string& label, browser::Rect bounds) override;
  Result<void> set_visible(const std::string& label, bool visible) override;
  Result<void> eval(const std::string& label, const std::string& script, browser::World world,
                    std::function<void(Result<std::string>)> done) override;

 private:
  // Runs `fn` on the main thread and waits at most `main_wait_` for its answer.
  Result<void> on_main(std::function<Result<void>()> fn);
  void apply_bounds();

  shell::Shell& shell_;
  std::chrono::milliseconds main_wait_;
  std::atomic<bool> ready_{false};

  std::mutex bounds_mutex_;
  std::map<std::string, browser::Rect> pending_bounds_;
  bool bounds_scheduled_ = false;
};

}  // namespace vorn::app
