#pragma once
// Follows the working directory of every tab's shell from the process table, once a second, and
// reports changes as "pty:cwd-changed" (shells that never send OSC 7 are followed too).
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/events.hpp"
#include "platform/interval.hpp"
#include "platform/process_table.hpp"
#include "runtime/runtime.hpp"

namespace vorn::session {

// The working directory of `pid` from a fresh one-process look; none when the pid is absent, gone
// or unreadable.
std::optional<std::filesystem::path> shell_cwd(std::optional<uint32_t> pid);

// Sends "pty:cwd-changed" {session_id, cwd}.
void emit_cwd_changed(EventSink& sink, const std::string& session_id, const std::string& cwd);

class CwdPoller {
 public:
  struct Change {
    std::string session_id;
    std::string cwd;
  };
  // Reads the shell's directory before taking the lock; an unreadable one is kept as "".
  void track(const std::string& session_id, uint32_t pid);
  void untrack(const std::string& session_id);
  bool tracks(const std::string& session_id);
  // One pass: refreshes `table` for the tracked pids under the lock and returns what changed.
  std::vector<Change> poll(platform::ProcessTable& table);

 private:
  struct TrackedShell {
    uint32_t pid;
    std::string last_cwd;
  };
  std::mutex mutex_;
  std::map<std::string, TrackedShell> shells_;
};

std::shared_ptr<CwdPoller> make_cwd_poller();

// Starts the once-a-second loop (first pass at once, missed ticks dropped).
std::shared_ptr<platform::Interval> start_cwd_poller(Runtime& runtime, EventSink& sink,
                                                     std::shared_ptr<CwdPoller> poller);

}  // namespace vorn::session
