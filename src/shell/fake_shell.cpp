/*
 * Stands in for a window by keeping everything in memory. run() executes queued work on the thread
 * that called it, while other threads queue work, record output or change child webviews under one
 * mutex; one condition variable wakes both run() and wait_for_events(). Handlers and the page
 * function are called with the mutex released, so they can call back into the shell. The handlers
 * themselves are read without the lock, so they have to be installed before other threads use the
 * shell.
 */
#include "shell/fake_shell.hpp"

namespace vorn::shell {

int FakeShell::run() {
  if (ready_) ready_();
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return !queue_.empty() || exit_code_; });
    // An exit code alone does not end the loop: work still queued, including work queued by that
    // work, runs first.
    if (exit_code_ && queue_.empty()) break;
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    // fn may call dispatch(), emit() or exit(), which take the same non-recursive mutex, so it has
    // to run unlocked.
    lock.unlock();
    fn();
    lock.lock();
  }
  int code = *exit_code_;
  lock.unlock();
  if (exit_) exit_();
  return code;
}

void FakeShell::dispatch(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(fn));
  changed_.notify_all();
}

void FakeShell::emit(std::string_view event, json::Record payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), std::move(payload)});
  changed_.notify_all();
}

void FakeShell::exit(int code) {
  std::lock_guard lock(mutex_);
  // The first code wins: exit(3) followed by exit(0) makes run() return 3.
  if (!exit_code_) exit_code_ = code;
  changed_.notify_all();
}

void FakeShell::notify(std::string title, std::string body, NotificationSound sound) {
  std::lock_guard lock(mutex_);
  // Both lists grow under one lock, so the same index in each describes the same notification.
  notifications_.emplace_back(std::move(title), std::move(body));
  notification_sounds_.push_back(sound);
  changed_.notify_all();
}

Result<void> FakeShell::create_child(const std::string& label, const std::string& url, Bounds bounds,
                                     const std::string& init_script) {
  std::lock_guard lock(mutex_);
  if (!create_error_.empty()) return fail(create_error_);
  if (children_.contains(label)) return fail("webview `" + label + "` already exists");
  children_[label] = Child{url, bounds, true, init_script, {}};
  changed_.notify_all();
  return {};
}

Result<void> FakeShell::close_child(const std::string& label) {
  std::lock_guard lock(mutex_);
  if (!children_.erase(label)) return fail("webview `" + label + "` not found");
  changed_.notify_all();
  return {};
}

Result<void> FakeShell::navigate_child(const std::string& label, const std::string& url) {
  {
    std::lock_guard lock(mutex_);
    auto it = children_.find(label);
    if (it == children_.end()) return fail("webview `" + label + "` not found");
    it->second.url = url;
  }
  // The new URL is already stored and the lock released, so a handler that calls children() sees
  // it. Only the start is reported here; a test plays later load events through child_load().
  if (child_load_) child_load_(label, ChildLoad::Started, "");
  if (url_changed_) url_changed_(label, url);
  return {};
}

Result<void> FakeShell::set_child_bounds(const std::string& label, Bounds bounds) {
  std::lock_guard lock(mutex_);
  auto it = children_.find(label);
  if (it == children_.end()) return fail("webview `" + label + "` not found");
  it->second.bounds = bounds;
  changed_.notify_all();
  return {};
}

Result<void> FakeShell::set_child_visible(const std::string& label, bool visible) {
  std::lock_guard lock(mutex_);
  auto it = children_.find(label);
  if (it == children_.end()) return fail("webview `" + label + "` not found");
  it->second.visible = visible;
  changed_.notify_all();
  return {};
}

Result<void> FakeShell::eval_child(const std::string& label, const std::string& script, bool isolated_world,
                                   std::function<void(Result<std::string>)> done) {
  // Copied under the lock so that a concurrent set_page() cannot replace the function while it
  // runs.
  decltype(page_) page;
  {
    std::lock_guard lock(mutex_);
    auto it = children_.find(label);
    if (it == children_.end()) return fail("webview `" + label + "` not found");
    it->second.evaluated.push_back(script);
    page = page_;
    changed_.notify_all();
  }
  Result<std::string> value = page ? page(label, script, isolated_world) : Result<std::string>(std::string("null"));
  // done runs before eval_child returns, and a page error reaches it while the call itself still
  // succeeds. For an unknown label done is never called.
  if (done) done(std::move(value));
  return {};
}

void FakeShell::child_load(const std::string& label, ChildLoad what, const std::string& detail) {
  if (child_load_) child_load_(label, what, detail);
}

void FakeShell::set_page(std::function<Result<std::string>(const std::string&, const std::string&, bool)> page) {
  std::lock_guard lock(mutex_);
  page_ = std::move(page);
}

std::map<std::string, FakeShell::Child> FakeShell::children() {
  std::lock_guard lock(mutex_);
  return children_;
}

void FakeShell::fail_create(std::string error) {
  std::lock_guard lock(mutex_);
  create_error_ = std::move(error);
}

void FakeShell::eval_main(const std::string& script) {
  std::lock_guard lock(mutex_);
  scripts_.push_back(script);
}

void FakeShell::deliver(PageCall call) {
  if (page_call_) page_call_(std::move(call));
}

CloseDecision FakeShell::request_close(std::string_view label) {
  return close_requested_ ? close_requested_(label) : CloseDecision::Allow;
}

std::vector<FakeShell::Event> FakeShell::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<NotificationSound> FakeShell::notification_sounds() {
  std::lock_guard lock(mutex_);
  return notification_sounds_;
}

std::vector<std::pair<std::string, std::string>> FakeShell::notifications() {
  std::lock_guard lock(mutex_);
  return notifications_;
}

std::vector<std::string> FakeShell::scripts() {
  std::lock_guard lock(mutex_);
  return scripts_;
}

std::optional<int> FakeShell::exit_code() {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

// pred runs with the mutex held, so it must use the list it is given and not call events() or
// other locking methods. It is checked before waiting, so events already recorded count.
bool FakeShell::wait_for_events(const std::function<bool(const std::vector<Event>&)>& pred,
                                std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return pred(events_); });
}

}  // namespace vorn::shell
