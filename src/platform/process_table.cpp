/*
 * Builds a snapshot of processes from the text files and links under /proc. A refresh collects
 * pids, reads each one into a new map and then replaces the old snapshot, so processes that could
 * not be read drop out. CPU samples outlive the snapshot, because a percentage needs two readings
 * of the same pid. The tree walk works on a plain map and reads nothing from the system.
 */
#include <sys/stat.h>
#include "platform/process_table.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace vorn::platform {

namespace {

// Reads to end of file because /proc files report no useful size. A process may end at any moment,
// so a failed open or read is an ordinary nullopt.
std::optional<std::string> read_small(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

struct StatFields {
  pid_t ppid = 0;
  uint64_t ticks = 0;  // utime + stime
};

// The command name in /proc/<pid>/stat may hold spaces and ")", so fields are counted from the
// last ")".
std::optional<StatFields> parse_stat(const std::string& text) {
  // For "42 (a) b) S 7 ..." the text after the last ")" is " S 7 ...", which gives fields[0] = "S"
  // and fields[1] = "7", the parent.
  auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::vector<std::string_view> fields;
  std::string_view rest(text);
  rest.remove_prefix(close + 1);
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    size_t j = i;
    while (j < rest.size() && rest[j] != ' ' && rest[j] != '\n') ++j;
    if (j > i) fields.push_back(rest.substr(i, j - i));
    i = j + 1;
  }
  // fields[0] is the state (field 3 of stat), so field N is fields[N - 3].
  if (fields.size() < 13) return std::nullopt;
  StatFields out;
  out.ppid = static_cast<pid_t>(std::strtol(std::string(fields[1]).c_str(), nullptr, 10));
  // User and system time are fields 14 and 15 of stat, hence indexes 11 and 12.
  out.ticks = std::strtoull(std::string(fields[11]).c_str(), nullptr, 10) +
              std::strtoull(std::string(fields[12]).c_str(), nullptr, 10);
  return out;
}

}  // namespace

std::optional<std::filesystem::path> process_cwd(pid_t pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/cwd";
  std::error_code ec;
  auto p = std::filesystem::read_symlink(link, ec);
  if (ec) return std::nullopt;
  // The kernel marks a folder that was removed under the process by appending " (deleted)" to the
  // link's text. Users see the folder's path; a folder really named so still has links to it.
  static constexpr std::string_view kDeleted = " (deleted)";
  std::string text = p.string();
  struct stat st {};
  // stat() follows the /proc link to the folder itself even when its path is gone, so the link
  // count belongs to the process's own folder and not to another one at the same path.
  if (text.ends_with(kDeleted) && ::stat(link.c_str(), &st) == 0 && st.st_nlink == 0) {
    text.resize(text.size() - kDeleted.size());
    return std::filesystem::path(text);
  }
  return p;
}

// False means the stat entry could not be read or parsed, and the caller leaves the pid out. A
// failure in the directory or memory part leaves that field at its default.
bool ProcessTable::read_one(pid_t pid, unsigned attrs, ProcessInfo& out) {
  const std::string base = "/proc/" + std::to_string(pid);
  auto stat_text = read_small(base + "/stat");
  if (!stat_text) return false;
  auto stat = parse_stat(*stat_text);
  if (!stat) return false;
  out.pid = pid;
  // The kernel reports parent 0 for a process without a visible parent, such as pid 1.
  out.parent = stat->ppid > 0 ? std::optional<pid_t>(stat->ppid) : std::nullopt;
  if (attrs & kCwd) out.cwd = process_cwd(pid);
  if (attrs & kMemory) {
    if (auto statm = read_small(base + "/statm")) {
      unsigned long long size = 0, resident = 0;
      if (std::sscanf(statm->c_str(), "%llu %llu", &size, &resident) == 2) {
        // statm counts pages: 256 resident pages of 4096 bytes are 1048576 bytes.
        out.rss_bytes = resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
      }
    }
  }
  if (attrs & kCpu) {
    auto now = std::chrono::steady_clock::now();
    auto it = cpu_.find(pid);
    if (it != cpu_.end()) {
      double secs = std::chrono::duration<double>(now - it->second.at).count();
      // A lower count than before can come from a reused pid; the unsigned subtraction would wrap
      // to a huge value.
      uint64_t delta = stat->ticks >= it->second.ticks ? stat->ticks - it->second.ticks : 0;
      static const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
      // 50 ticks at 100 per second over 2 seconds give 25 percent. One full core is 100, so a
      // process with several busy threads can exceed it.
      out.cpu_pct = secs > 0 ? static_cast<float>(delta / hz / secs * 100.0) : 0.0f;
    } else {
      out.cpu_pct = 0;  // first sight: no interval to measure over yet
    }
    cpu_[pid] = CpuSample{stat->ticks, now};
  }
  return true;
}

void ProcessTable::refresh_all(unsigned attrs) {
  std::vector<pid_t> pids;
  if (DIR* dir = ::opendir("/proc")) {
    while (dirent* e = ::readdir(dir)) {
      char* end = nullptr;
      long v = std::strtol(e->d_name, &end, 10);
      // Names such as "self" leave end at a character other than the terminator and are skipped.
      if (end && *end == '\0' && v > 0) pids.push_back(static_cast<pid_t>(v));
    }
    ::closedir(dir);
  }
  refresh_pids(pids, attrs);
}

void ProcessTable::refresh_pids(std::span<const pid_t> pids, unsigned attrs) {
  std::map<pid_t, ProcessInfo> next;
  for (pid_t pid : pids) {
    ProcessInfo info;
    if (read_one(pid, attrs, info)) next[pid] = std::move(info);
  }
  // Samples of ended processes would otherwise pile up, and a reused pid must start afresh.
  for (auto it = cpu_.begin(); it != cpu_.end();) {
    it = next.contains(it->first) ? std::next(it) : cpu_.erase(it);
  }
  // The move comes last because the pruning above still looks pids up in next.
  processes_ = std::move(next);
}

// The pointer leads into the current snapshot and dangles after the next refresh.
const ProcessInfo* ProcessTable::find(pid_t pid) const {
  auto it = processes_.find(pid);
  return it == processes_.end() ? nullptr : &it->second;
}

std::unordered_set<pid_t> descendants_of(const std::map<pid_t, ProcessInfo>& table, pid_t root) {
  std::unordered_set<pid_t> set{root};
  // Passes repeat until one adds nothing. The set only grows, so even a cycle of parent links ends
  // the loop. The root is in the result even when the table lacks it.
  for (bool added = true; added;) {
    added = false;
    for (const auto& [pid, info] : table) {
      if (!set.contains(pid) && info.parent && set.contains(*info.parent)) {
        set.insert(pid);
        added = true;
      }
    }
  }
  return set;
}

}  // namespace vorn::platform
