/*
 * Records what the window reports about tabs and lets other threads wait for it. A SnapshotSlot
 * passes one text from a sender to a waiter, or tells the waiter that none will come. Load reports
 * are counted per tab: a caller that takes `started` from load_record before navigating can pass
 * it as `after` to wait_load_failure, which then ignores failures of older loads.
 */
#include "browser/state.hpp"

#include <chrono>

namespace vorn::browser {

void SnapshotSlot::send(std::string text) {
  std::lock_guard lock(mutex_);
  // The first answer wins: a second one, or one that comes after close, is dropped.
  if (value_ || closed_) return;
  value_ = std::move(text);
  cv_.notify_all();
}

void SnapshotSlot::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  cv_.notify_all();
}

SnapshotSlot::Outcome SnapshotSlot::wait(std::chrono::milliseconds timeout, std::string& out) {
  std::unique_lock lock(mutex_);
  // The condition is tested before sleeping, so an answer sent before this call is returned at
  // once.
  if (!cv_.wait_for(lock, timeout, [&] { return value_ || closed_; })) return Outcome::TimedOut;
  // An answer that was sent before the slot closed still counts as Answered.
  if (!value_) return Outcome::Closed;
  out = std::move(*value_);
  return Outcome::Answered;
}

void BrowserState::url_changed(const std::string& tab_id, const std::string& url) {
  std::lock_guard lock(webviews_mutex);
  // An unknown id is ignored, so a late report cannot bring back a closed tab.
  if (auto it = webviews.find(tab_id); it != webviews.end()) it->second.url = url;
}

void BrowserState::load_started(const std::string& tab_id) {
  std::lock_guard lock(loads_mutex_);
  loads_[tab_id].started += 1;
  loads_cv_.notify_all();
}

void BrowserState::load_failed(const std::string& tab_id, const std::string& text) {
  std::lock_guard lock(loads_mutex_);
  auto& record = loads_[tab_id];
  // If the third load fails, `failed_at` becomes 3: a waiter with `after` 2 wakes with the text,
  // one with 3 keeps waiting.
  record.failed_at = record.started;
  record.failure = text;
  loads_cv_.notify_all();
}

LoadRecord BrowserState::load_record(const std::string& tab_id) {
  std::lock_guard lock(loads_mutex_);
  auto it = loads_.find(tab_id);
  return it == loads_.end() ? LoadRecord{} : it->second;
}

std::optional<std::string> BrowserState::wait_load_failure(const std::string& tab_id, uint64_t after,
                                                           std::chrono::milliseconds timeout) {
  std::unique_lock lock(loads_mutex_);
  std::optional<std::string> failure;
  loads_cv_.wait_for(lock, timeout, [&] {
    auto it = loads_.find(tab_id);
    if (it != loads_.end() && it->second.failed_at > after) failure = it->second.failure;
    return failure.has_value();
  });
  return failure;
}

void BrowserState::crashed(const std::string& tab_id) {
  bool removed = false;
  {
    std::lock_guard lock(webviews_mutex);
    removed = webviews.erase(tab_id) > 0;
  }
  {
    std::lock_guard lock(active_mutex);
    if (active_tab_id == tab_id) active_tab_id.reset();
  }
  {
    std::lock_guard lock(loads_mutex_);
    loads_.erase(tab_id);
  }
  // A tab that was already removed is not announced as crashed.
  if (!removed) return;
  if (host_) (void)host_->close(tab_id);
  json::Record payload = json::Record::object();
  payload["tab_id"] = tab_id;
  events().emit("browser:tab_crashed", std::move(payload));
}

}  // namespace vorn::browser
