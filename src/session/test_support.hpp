/*
 * Collects events under one mutex and lets a test wait until the collected list meets a condition.
 * Notifications become JSON records and join the same list, which keeps arrival order. Code that
 * derives paths from HOME must run after the temporary home is built.
 */
#pragma once
// Helpers for tests that run real shells: a recording event sink, a temporary home folder and
// waits on conditions (never fixed sleeps).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.hpp"
#include "core/events.hpp"
#include "session/notification.hpp"

namespace vorn::session::testing {

struct Event {
  std::string name;
  json::Record payload;
};

class RecordingSink final : public EventSink, public NotificationSink {
 public:
  void emit(std::string_view name, json::Record payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(name), std::move(payload)});
    changed_.notify_all();
  }
  void notify(const Notification& n) override {
    json::Record r = json::Record::object();
    r["session_id"] = n.session_id;
    r["level"] = to_word(n.level);
    r["message"] = n.message;
    r["source"] = to_word(n.source);
    // emit() takes the mutex itself, so it must not be held here.
    emit("notification:received", std::move(r));
  }
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // pred runs with the mutex held, so it must use its argument: calling events() or data_of() from
  // it would lock the same mutex twice. On timeout the result is pred's last value.
  bool wait_for(const std::function<bool(const std::vector<Event>&)>& pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return pred(events_); });
  }
  // All "session:data" bytes of one session, decoded, in order.
  std::string data_of(const std::string& id) {
    std::string out;
    // events() returns a copy, so decoding does not hold up emitters.
    for (const auto& e : events()) {
      if (e.name == "session:data" && e.payload["session_id"] == id) {
        out += *base64::decode(e.payload["bytes_base64"].get<std::string>());
      }
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // This last check counts a condition that came true during the final sleep.
  return pred();
}

// A fresh temporary folder set as HOME (and XDG_DATA_HOME under it) for the test's lifetime.
class TempHome {
 public:
  TempHome() {
    // mkdtemp fills in the X's in place, so it needs a writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "vorn-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
    // Copied because the setenv below may invalidate the pointer getenv returned.
    old_home_ = getenv("HOME") ? std::optional<std::string>(getenv("HOME")) : std::nullopt;
    ::setenv("HOME", path_.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("ZDOTDIR");
  }
  ~TempHome() {
    if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::optional<std::string> old_home_;
};

}  // namespace vorn::session::testing
