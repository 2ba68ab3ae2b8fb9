#pragma once
// A responder for tests that send calls through the router: it records the one answer a call
// gets and notices a second one, which would mean the page was answered twice.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "ipc/command.hpp"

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

}  // namespace vorn::app::testing
