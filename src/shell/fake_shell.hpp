#pragma once
// A shell without a display for tests: it records events, notifications and child-webview
// operations, lets a test play the page (deliver a call) or the user (ask to close), and runs a
// small loop that executes dispatched work until exit() is called.
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "shell/shell.hpp"

namespace vorn::shell {

class FakeShell final : public Shell {
 public:
  struct Event {
    std::string name;
    json::Record payload;
  };

  void on_page_call(std::function<void(PageCall)> handler) override { page_call_ = std::move(handler); }
  void on_close_requested(std::function<CloseDecision(std::string_view)> handler) override {
    close_requested_ = std::move(handler);
  }
  void on_ready(std::function<void()> handler) override { ready_ = std::move(handler); }
  void on_exit(std::function<void()> handler) override { exit_ = std::move(handler); }
  void on_page_reloaded(std::function<void()> handler) override { page_reloaded_ = std::move(handler); }

  // Calls the ready handler, then runs dispatched work until exit(); calls the exit handler and
  // returns the code.
  int run() override;

  void dispatch(std::function<void()> fn) override;
  void emit(std::string_view event, json::Record payload) override;
  void exit(int code) override;
  void notify(std::string title, std::string body, NotificationSound sound) override;

  Result<void> create_child(const std::string& label, const std::string& url, Bounds bounds,
                            const std::string& init_script) override;
  Result<void> close_child(const std::string& label) override;
  Result<void> navigate_child(const std::string& label, const std::string& url) override;
  Result<void> set_child_bounds(const std::string& label, Bounds bounds) override;
  Result<void> set_child_visible(const std::string& label, bool visible) override;
  Result<void> eval_child(const std::string& label, const std::string& script, bool isolated_world,
                          std::function<void(Result<std::string>)> done) override;
  void on_child_url_changed(std::function<void(const std::string&, const std::string&)> handler) override {
    url_changed_ = std::move(handler);
  }
  void on_child_load(std::function<void(const std::string&, ChildLoad, const std::string&)> handler) override {
    child_load_ = std::move(handler);
  }
  void eval_main(const std::string& script) override;

  // --- test drivers ---
  // Plays the page: hands the call to the page-call handler on the calling thread.
  void deliver(PageCall call);
  // Plays the page loading again (a reload).
  void reload_page() {
    if (page_reloaded_) page_reloaded_();
  }
  // Plays the user clicking the window's close button; Allow when no handler is installed.
  CloseDecision request_close(std::string_view label);

  // Plays a tab's page: reports a load event of child `label`, on the calling thread.
  void child_load(const std::string& label, ChildLoad what, const std::string& detail = "");
  // Plays the pages' scripts: `page(label, script, isolated)` answers an evaluation (a value's
  // JSON text or an error); without one every evaluation answers "null".
  void set_page(std::function<Result<std::string>(const std::string&, const std::string&, bool)> page);

  struct Child {
    std::string url;
    Bounds bounds;
    bool visible = true;
    std::string init_script;
    std::vector<std::string> evaluated;
  };
  std::map<std::string, Child> children();
  // Makes create_child fail with `error` (empty: succeed again).
  void fail_create(std::string error);

  std::vector<Event> events();
  std::vector<std::pair<std::string, std::string>> notifications();
  std::vector<NotificationSound> notification_sounds();
  std::vector<std::string> scripts();
  std::optional<int> exit_code();
  // Waits until `pred(events)` holds or `timeout` passes; returns whether it held.
  bool wait_for_events(const std::function<bool(const std::vector<Event>&)>& pred,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  std::function<void(PageCall)> page_call_;
  std::function<CloseDecision(std::string_view)> close_requested_;
  std::function<void()> ready_;
  std::function<void()> exit_;
  std::function<void()> page_reloaded_;
  std::function<void(const std::string&, const std::string&)> url_changed_;
  std::function<void(const std::string&, ChildLoad, const std::string&)> child_load_;
  std::function<Result<std::string>(const std::string&, const std::string&, bool)> page_;
  std::string create_error_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  std::vector<Event> events_;
  std::vector<std::pair<std::string, std::string>> notifications_;
  std::vector<NotificationSound> notification_sounds_;
  std::vector<std::string> scripts_;
  std::map<std::string, Child> children_;
  std::optional<int> exit_code_;
};

}  // namespace vorn::shell
