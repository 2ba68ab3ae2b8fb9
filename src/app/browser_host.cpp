/*
 * Carries browser tab operations from calling threads to the shell's main thread, and brings the
 * shell's reports about child views back to the browser state. Operations whose outcome the caller
 * needs go through on_main, which blocks on an answer shared with the dispatched closure; the
 * others are dispatched and report success at once. Placement goes through a mutex-guarded map
 * that set_bounds fills, close prunes and apply_bounds drains.
 */
#include "app/browser_host.hpp"

#include <condition_variable>

#include <spdlog/spdlog.h>

namespace vorn::app {

namespace {

// Shared between the waiting caller and the dispatched closure through a shared_ptr, so a closure
// that runs after the caller has timed out still has somewhere to write. `value` stays empty until
// the operation has run.
struct Answer {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<Result<void>> value;
};

}  // namespace

void ShellWebviewHost::install(const std::shared_ptr<browser::BrowserState>& state) {
  // The callbacks hold the state weakly: they do not keep it alive, and reports that arrive after
  // it is gone are dropped.
  std::weak_ptr<browser::BrowserState> weak = state;
  shell_.on_child_url_changed([weak](const std::string& label, const std::string& url) {
    if (auto s = weak.lock()) s->url_changed(label, url);
  });
  shell_.on_child_load([weak](const std::string& label, shell::ChildLoad what, const std::string& detail) {
    auto s = weak.lock();
    if (!s) return;
    switch (what) {
      case shell::ChildLoad::Started: s->load_started(label); break;
      case shell::ChildLoad::Failed: s->load_failed(label, detail); break;
      case shell::ChildLoad::Crashed:
        spdlog::warn("the web process of browser tab {} ended; closing the tab", label);
        s->crashed(label);
        break;
    }
  });
}

Result<void> ShellWebviewHost::on_main(std::function<Result<void>()> fn) {
  auto answer = std::make_shared<Answer>();
  shell_.dispatch([answer, fn = std::move(fn)] {
    // Runs before the lock is taken; the waiter must reacquire the mutex to return, so a slow `fn`
    // under the lock would stretch the timeout.
    Result<void> r = fn();
    std::lock_guard lock(answer->mutex);
    answer->value = std::move(r);
    answer->cv.notify_all();
  });
  std::unique_lock lock(answer->mutex);
  // The predicate covers an answer stored before the wait began as well as spurious wake-ups. A
  // timeout does not cancel `fn`, which may still run later.
  if (!answer->cv.wait_for(lock, main_wait_, [&] { return answer->value.has_value(); }))
    return fail("the window did not answer in time");
  return std::move(*answer->value);
}

Result<void> ShellWebviewHost::create(const std::string& label, const std::string& url, browser::Rect b,
                                      const std::string& init_script) {
  auto& shell = shell_;
  // The arguments are captured by value because the closure can outlive this call after a timeout.
  return on_main([&shell, label, url, b, init_script] {
    return shell.create_child(label, url, shell::Bounds{b.x, b.y, b.w, b.h}, init_script);
  });
}

Result<void> ShellWebviewHost::close(const std::string& label) {
  {
    // Forgets a placement still waiting for this label, so the next batch does not address a
    // closed tab.
    std::lock_guard lock(bounds_mutex_);
    pending_bounds_.erase(label);
  }
  shell_.dispatch([&shell = shell_, label] {
    if (auto r = shell.close_child(label); !r) spdlog::warn("close of browser tab {}: {}", label, r.error().message());
  });
  return {};
}

Result<void> ShellWebviewHost::navigate(const std::string& label, const std::string& url) {
  auto& shell = shell_;
  return on_main([&shell, label, url] { return shell.navigate_child(label, url); });
}

Result<void> ShellWebviewHost::set_bounds(const std::string& label, browser::Rect bounds) {
  std::lock_guard lock(bounds_mutex_);
  pending_bounds_[label] = bounds;
  // One dispatch serves the whole batch: three calls for one label before the main thread gets to
  // it leave one entry, the third rectangle.
  if (bounds_scheduled_) return {};
  bounds_scheduled_ = true;
  // The shared pointer keeps the host alive until the closure has run, so the host must itself be
  // owned by a shared_ptr.
  shell_.dispatch([self = shared_from_this()] { self->apply_bounds(); });
  return {};
}

void ShellWebviewHost::apply_bounds() {
  std::map<std::string, browser::Rect> batch;
  {
    std::lock_guard lock(bounds_mutex_);
    // The swap and the flag reset share one lock, so bounds set afterwards schedule a new pass.
    // The shell is then called without the lock, and set_bounds callers do not wait for it.
    batch.swap(pending_bounds_);
    bounds_scheduled_ = false;
  }
  for (const auto& [label, b] : batch) (void)shell_.set_child_bounds(label, shell::Bounds{b.x, b.y, b.w, b.h});
}

Result<void> ShellWebviewHost::set_visible(const std::string& label, bool visible) {
  shell_.dispatch([&shell = shell_, label, visible] { (void)shell.set_child_visible(label, visible); });
  return {};
}

Result<void> ShellWebviewHost::eval(const std::string& label, const std::string& script, browser::World world,
                                    std::function<void(Result<std::string>)> done) {
  auto& shell = shell_;
  // `done` is moved out when the closure runs, so the closure is good for one call, which is what
  // on_main makes.
  return on_main([&shell, label, script, world, done = std::move(done)]() mutable {
    return shell.eval_child(label, script, world == browser::World::Isolated, std::move(done));
  });
}

}  // namespace vorn::app
