#pragma once
// A responder for tests that send calls through the router: it records the one answer a call
// gets and notices a second one, which would mean the page was answered twice.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "ipc/command.hpp"
#include "shell/fake_shell.hpp"

namespace vorn::app::testing {

class Answer final : public ipc::Responder {
 public:
  void resolve(json::Record v) override { set(true, std::move(v)); }
  void reject(json::Record v) override { set(false, std::move(v)); }

  bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return count_ > 0; });
  }
  bool ok() {
    std::lock_guard lock(mutex_);
    return ok_;
  }
  json::Record value() {
    std::lock_guard lock(mutex_);
    return value_;
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  void set(bool ok, json::Record v) {
    std::lock_guard lock(mutex_);
    ++count_;
    ok_ = ok;
    value_ = std::move(v);
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
  bool ok_ = false;
  json::Record value_;
};

// Delivers a page call to the fake shell, as the window's page would send it, and gives the
// responder that records its answer.
inline std::shared_ptr<Answer> deliver_page_call(shell::FakeShell& fake, std::string cmd, std::string args,
                                                 shell::Origin origin = shell::Origin::AppPage,
                                                 std::string webview = "main") {
  auto answer = std::make_shared<Answer>();
  shell::PageCall call;
  call.origin = origin;
  call.invocation.command = std::move(cmd);
  call.invocation.args = *json::parse_args(args);
  call.invocation.responder = answer;
  call.invocation.webview = std::move(webview);
  fake.deliver(std::move(call));
  return answer;
}

}  // namespace vorn::app::testing
