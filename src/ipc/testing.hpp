#pragma once
// Test helpers: run one command body the way the router would, without a window, and record
// the events it emits.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ipc/command.hpp"
#include "runtime/runtime.hpp"

namespace vorn::ipc::testing {

struct RecordedEvent {
  std::string name;
  json::Record payload;
};

class RecordingApp final : public AppHandle {
 public:
  RecordingApp() : runtime_(2, 4) {}
  void emit(std::string_view event, json::Record payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload)});
    changed_.notify_all();
  }
  Runtime& runtime() override { return runtime_; }
  void exit(int code) override {
    std::lock_guard lock(mutex_);
    exit_code_ = code;
  }

  std::vector<RecordedEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::optional<int> exit_code() {
    std::lock_guard lock(mutex_);
    return exit_code_;
  }
  // Waits until `pred(events)` holds or `timeout` passes; returns whether it held.
  template <class Pred>
  bool wait_for(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return pred(events_); });
  }

 private:
  Runtime runtime_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
  std::optional<int> exit_code_;
};

class NullResponder final : public Responder {
 public:
  void resolve(json::Record) override {}
  void reject(json::Record) override {}
};

// Keeps the one answer a call gets, for a test to wait on.
class CapturingResponder final : public Responder {
 public:
  void resolve(json::Record value) override { set(std::move(value)); }
  void reject(json::Record value) override {
    set(std::unexpected(Error(value.is_string() ? value.get<std::string>() : value.dump())));
  }
  // The answer, or none when it did not come within `timeout`.
  std::optional<Result<json::Record>> wait(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return answer_.has_value(); });
    return answer_;
  }

 private:
  void set(Result<json::Record> answer) {
    std::lock_guard lock(mutex_);
    if (!answer_) answer_ = std::move(answer);
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Result<json::Record>> answer_;
};

// Runs `command`'s body with the arguments given as JSON text; a rejection comes back as an
// Error whose message is the text the page would get. A body that defers its answer is waited for.
inline Result<json::Record> invoke(const Command& command, std::string_view args_json, ManagedStates& states,
                                   AppHandle& app) {
  Invocation inv;
  inv.command = std::string(command.name);
  auto args = json::parse_args(args_json);
  if (!args) return std::unexpected(std::move(args).error());
  inv.args = std::move(*args);
  auto responder = std::make_shared<CapturingResponder>();
  inv.responder = responder;
  Call call(std::move(inv), app, states);
  auto result = command.body(call);
  if (!call.deferred()) return result;
  auto answer = responder->wait();
  if (!answer) return fail(fmt("command {} gave no answer", command.name));
  return std::move(*answer);
}

inline const Command* find(std::span<const Command> table, std::string_view name) {
  for (const auto& c : table)
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace vorn::ipc::testing
