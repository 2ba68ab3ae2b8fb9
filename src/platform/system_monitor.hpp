#pragma once
// The status bar's figures: memory and CPU of this process and all its descendants, and the
// number of open terminal sessions, sent as "system:metrics" every 1.5 s by one loop per process.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "core/events.hpp"
#include "core/json.hpp"
#include "platform/process_table.hpp"
#include "runtime/runtime.hpp"

namespace vorn::platform {

struct SystemMetrics {
  uint64_t rss_mb = 0;
  float cpu_pct = 0;
  uint64_t active_sessions = 0;
};

json::Record to_json(const SystemMetrics& m);

// Sums over `root` and its descendants; memory saturates instead of wrapping.
SystemMetrics measure_tree(const std::map<pid_t, ProcessInfo>& table, pid_t root, uint64_t active_sessions);

class SystemMonitorState {
 public:
  // Test-and-set: true for exactly one caller, the one that must start the loop.
  bool claim_start();

 private:
  std::mutex mutex_;
  bool started_ = false;
};

std::shared_ptr<SystemMonitorState> make_system_monitor_state();

// Starts the metrics loop unless it already runs. `session_count` is read once per pass, after the
// process work. EventSink::emit reports no failure, so the loop runs until the process ends.
void start_metrics_loop(Runtime& runtime, EventSink& sink, SystemMonitorState& state,
                        std::function<uint64_t()> session_count);

}  // namespace vorn::platform
