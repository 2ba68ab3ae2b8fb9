#pragma once
// The application behind the window: the managed states, the command router, the handlers the
// shell calls (page calls, close requests, ready, exit) and the application handle commands use.
#include <memory>
#include <mutex>

#include "app/router.hpp"
#include "ipc/command.hpp"
#include "runtime/runtime.hpp"
#include "settings/settings.hpp"
#include "shell/analytics.hpp"
#include "shell/shell.hpp"

namespace vorn::app {

// Creates the managed states in their fixed order (sessions, settings, AI, store, system monitor,
// browser, directory poller). An area that is not part of this build stays null, and so do its
// commands' tables. `first` is the first settings value read at start, which feeds the provider
// registry; the settings state holds a second, independent read.
ipc::ManagedStates create_managed_states(const settings::AppSettings& first);

// The application handle over the shell. Its runtime (the shell's async facility) is built on
// first use.
class ShellAppHandle final : public ipc::AppHandle {
 public:
  explicit ShellAppHandle(shell::Shell& shell) : shell_(shell) {}
  void emit(std::string_view event, json::Record payload) override { shell_.emit(event, std::move(payload)); }
  void emit_bytes(std::string_view event, json::Record payload, std::string bytes) override {
    shell_.emit_bytes(event, std::move(payload), std::move(bytes));
  }
  Runtime& runtime() override;
  void exit(int code) override { shell_.exit(code); }

 private:
  shell::Shell& shell_;
  std::once_flag runtime_once_;
  std::unique_ptr<Runtime> runtime_;
};

class Application {
 public:
  // `exit_runtime`, when given, runs the exit flush (the start-up runtime); otherwise it runs on
  // the calling thread.
  Application(shell::Shell& shell, ipc::ManagedStates states, shell::Analytics& analytics,
              Runtime* exit_runtime = nullptr);
  ~Application();

  // Registers the handlers with the shell. Call once, before the shell runs.
  void install();

  // --- the handlers, public for tests ---
  // Delivery thread: the origin rule, the shell's own page operations, then the router.
  void handle_page_call(shell::PageCall call);
  // Main thread: let the close through only when confirmation is off and the settings are free.
  shell::CloseDecision on_close_requested(std::string_view window_label);
  // Main thread, once the window exists: start the background loops, record "app_started".
  void setup();
  // Main thread, after the event loop decided to end: record "app_exited" and flush, bounded.
  void on_exit();
  // Main thread, when the app page has loaded again: closes the sessions the old page held.
  void on_page_reloaded();

  ipc::AppHandle& handle() { return handle_; }
  ipc::ManagedStates& states() { return states_; }
  Router& router() { return router_; }

 private:
  void shell_operation(ipc::Invocation invocation);
  // Gives the browser state its webview seam over this shell.
  void attach_browser();

  shell::Shell& shell_;
  ShellAppHandle handle_;
  ipc::ManagedStates states_;
  shell::Analytics& analytics_;
  Runtime* exit_runtime_;
  Router router_;
  std::shared_ptr<void> notification_feed_;
  std::shared_ptr<void> browser_host_;
};

}  // namespace vorn::app
