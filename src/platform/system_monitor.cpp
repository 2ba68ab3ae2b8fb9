/*
 * Sums memory and CPU over this process and its descendants and emits the figures as an event on a
 * repeating timer. start_metrics_loop claims the shared state first, so a second call with the
 * same state does nothing. Each tick refreshes one process table, asks for the session count, sums
 * the tree and sends the record.
 */
#include "platform/system_monitor.hpp"

#include <unistd.h>

#include <limits>

#include "platform/interval.hpp"

namespace vorn::platform {

json::Record to_json(const SystemMetrics& m) {
  json::Record r = json::Record::object();
  r["rss_mb"] = m.rss_mb;
  r["cpu_pct"] = m.cpu_pct;
  r["active_sessions"] = m.active_sessions;
  return r;
}

SystemMetrics measure_tree(const std::map<pid_t, ProcessInfo>& table, pid_t root, uint64_t active_sessions) {
  uint64_t bytes = 0;
  float cpu = 0;
  for (pid_t pid : descendants_of(table, root)) {
    auto it = table.find(pid);
    if (it == table.end()) continue;
    uint64_t add = it->second.rss_bytes;
    // The room left is compared before adding, since the sum itself would wrap: with bytes 5 below
    // the maximum and add at 9, the result is the maximum.
    bytes = bytes > std::numeric_limits<uint64_t>::max() - add ? std::numeric_limits<uint64_t>::max() : bytes + add;
    cpu += it->second.cpu_pct;
  }
  return SystemMetrics{bytes >> 20, cpu, active_sessions};
}

bool SystemMonitorState::claim_start() {
  std::lock_guard lock(mutex_);
  if (started_) return false;
  started_ = true;
  return true;
}

std::shared_ptr<SystemMonitorState> make_system_monitor_state() { return std::make_shared<SystemMonitorState>(); }

void start_metrics_loop(Runtime& runtime, EventSink& sink, SystemMonitorState& state,
                        std::function<uint64_t()> session_count) {
  if (!state.claim_start()) return;
  // One table lives across ticks because CPU percentages are measured from the last time it saw a
  // process.
  auto table = std::make_shared<ProcessTable>();
  const pid_t self = ::getpid();
  Interval::start(runtime, std::chrono::milliseconds(1500), MissedTicks::Burst,
                  [table, self, &sink, session_count = std::move(session_count)] {
                    table->refresh_all(kMemory | kCpu);
                    auto metrics = measure_tree(table->processes(), self, session_count ? session_count() : 0);
                    sink.emit("system:metrics", to_json(metrics));
                    return true;
                  });
}

}  // namespace vorn::platform
