#pragma once
// The process-information probe: pids with parent links, and on request the working directory,
// resident memory and CPU use. Read from /proc here; a macOS build would use libproc.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>

namespace vorn::platform {

enum ProcessAttr : unsigned {
  kParentsOnly = 0,
  kCwd = 1u << 0,
  kMemory = 1u << 1,
  kCpu = 1u << 2,
};

struct ProcessInfo {
  pid_t pid = 0;
  std::optional<pid_t> parent;  // none for pid 1 and kernel roots
  std::optional<std::filesystem::path> cwd;
  uint64_t rss_bytes = 0;
  float cpu_pct = 0;  // percent of one core since this table last saw the process
};

// Not thread-safe: one owner refreshes and reads it. A refresh drops processes that ended.
class ProcessTable {
 public:
  void refresh_all(unsigned attrs);
  // Refreshes only `pids`; every other entry is dropped.
  void refresh_pids(std::span<const pid_t> pids, unsigned attrs);

  const ProcessInfo* find(pid_t pid) const;
  const std::map<pid_t, ProcessInfo>& processes() const { return processes_; }

 private:
  struct CpuSample {
    uint64_t ticks = 0;
    std::chrono::steady_clock::time_point at;
  };
  bool read_one(pid_t pid, unsigned attrs, ProcessInfo& out);

  std::map<pid_t, ProcessInfo> processes_;
  std::unordered_map<pid_t, CpuSample> cpu_;
};

// `root` and every process descended from it, however deep, by repeated passes over the parent
// links until a pass adds nothing.
std::unordered_set<pid_t> descendants_of(const std::map<pid_t, ProcessInfo>& table, pid_t root);

// The working directory of one process from a fresh look; none when it is gone or unreadable.
std::optional<std::filesystem::path> process_cwd(pid_t pid);

}  // namespace vorn::platform
