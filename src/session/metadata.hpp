#pragma once
// The metadata poller: every 2 s, for each session with a cache entry, the shell's directory, the
// git state of that directory and the ports its process tree listens on.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/interval.hpp"
#include "runtime/runtime.hpp"
#include "session/manager.hpp"

namespace vorn::session {

struct GitStatusInfo {
  std::string branch;
  bool dirty = false;
  std::optional<uint32_t> ahead;  // commits on the branch and not on refs/remotes/origin/<branch>
};

// Blocking (libgit2); run on the blocking pool.
std::optional<GitStatusInfo> git_status_info(const std::optional<std::filesystem::path>& dir);

struct Listener {
  pid_t pid;
  uint16_t port;
};
// Reads `lsof -i -P -n` output: the listening sockets with their pids.
std::vector<Listener> parse_lsof_listeners(std::string_view output);
// Runs `lsof -i -P -n`; empty when it cannot be run or fails.
std::vector<Listener> lsof_listeners();
// Distinct ports, ascending, of listeners whose pid is in `pids`.
std::vector<uint16_t> ports_of(const std::vector<Listener>& listeners, const std::unordered_set<pid_t>& pids);

// One pass over every session in the cache. The process table and `lsof` are read once per pass
// and shared by all sessions.
void metadata_pass(SessionState& state, Runtime& runtime);

std::shared_ptr<platform::Interval> start_metadata_poller(Runtime& runtime, std::shared_ptr<SessionState> state);

// Whether the shell has at least one direct child (a command still running). Blocking.
bool shell_has_child_process(uint32_t pid);

}  // namespace vorn::session
