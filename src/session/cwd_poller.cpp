/*
 * Keeps the last known directory of each tracked shell and turns differences into events. track()
 * stores a starting value, poll() compares it with the process table, and the interval callback
 * sends what poll() returns. The mutex guards the map alone and is free again before an event goes
 * out, so a sink may call back into the poller.
 */
#include "session/cwd_poller.hpp"

#include "core/utf8.hpp"

namespace vorn::session {

std::optional<std::filesystem::path> shell_cwd(std::optional<uint32_t> pid) {
  if (!pid) return std::nullopt;
  platform::ProcessTable table;
  pid_t p = static_cast<pid_t>(*pid);
  table.refresh_pids(std::span<const pid_t>(&p, 1), platform::kCwd);
  const auto* info = table.find(p);
  if (!info || !info->cwd) return std::nullopt;
  return info->cwd;
}

void emit_cwd_changed(EventSink& sink, const std::string& session_id, const std::string& cwd) {
  json::Record payload = json::Record::object();
  payload["session_id"] = session_id;
  payload["cwd"] = cwd;
  sink.emit("pty:cwd-changed", std::move(payload));
}

// The starting directory becomes the baseline, so the first pass does not report it. After an
// unreadable start the baseline is empty, and the first readable directory counts as a change.
void CwdPoller::track(const std::string& session_id, uint32_t pid) {
  auto cwd = shell_cwd(pid);
  std::string text = cwd ? utf8::decode_lossy(cwd->string()) : std::string();
  std::lock_guard lock(mutex_);
  shells_[session_id] = TrackedShell{pid, std::move(text)};
}

void CwdPoller::untrack(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  shells_.erase(session_id);
}

bool CwdPoller::tracks(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  return shells_.contains(session_id);
}

std::vector<CwdPoller::Change> CwdPoller::poll(platform::ProcessTable& table) {
  std::vector<Change> changes;
  std::lock_guard lock(mutex_);
  if (shells_.empty()) return changes;
  std::vector<pid_t> pids;
  for (const auto& [_, shell] : shells_) pids.push_back(static_cast<pid_t>(shell.pid));
  // Sorting brings equal pids together, which unique() needs to drop the repeats.
  std::sort(pids.begin(), pids.end());
  pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
  table.refresh_pids(pids, platform::kCwd);
  for (auto& [id, shell] : shells_) {
    const auto* info = table.find(static_cast<pid_t>(shell.pid));
    // A failed look leaves last_cwd alone, so a passing failure is not reported as a change.
    if (!info || !info->cwd) continue;
    std::string text = utf8::decode_lossy(info->cwd->string());
    if (text != shell.last_cwd) {
      shell.last_cwd = text;
      changes.push_back({id, std::move(text)});
    }
  }
  return changes;
}

std::shared_ptr<CwdPoller> make_cwd_poller() { return std::make_shared<CwdPoller>(); }

std::shared_ptr<platform::Interval> start_cwd_poller(Runtime& runtime, EventSink& sink,
                                                     std::shared_ptr<CwdPoller> poller) {
  auto table = std::make_shared<platform::ProcessTable>();
  // The callback shares ownership of the table and the poller but holds the sink by reference, so
  // the sink must outlive the interval.
  return platform::Interval::start(runtime, std::chrono::seconds(1), platform::MissedTicks::Skip,
                                   [table, poller, &sink] {
                                     for (const auto& change : poller->poll(*table)) {
                                       emit_cwd_changed(sink, change.session_id, change.cwd);
                                     }
                                     return true;
                                   });
}

}  // namespace vorn::session
