/*
 * Measures how long a program takes to start and how much resident memory a process holds, and
 * turns the figures into report lines. find_binary picks an executable from the list candidates
 * gives; times from timed_run go through median_ms to start_line, while text from ps_rss_output
 * passes parse_rss_kb and kb_to_mb before memory_line. The functions share no state, and a process
 * that cannot be started comes back as an error result.
 */
#include "lumetra/checks.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "core/utf8.hpp"

extern char** environ;

namespace vorn::lumetra {

std::vector<std::filesystem::path> candidates() {
  return {VORN_RELEASE_BINARY, VORN_RELEASE_BINARY_FALLBACK};
}

namespace {
// Escapes quotes and backslashes so that the end of each path stays clear in the list: x"y becomes
// "x\"y".
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}
}  // namespace

Result<std::filesystem::path> find_binary(const std::vector<std::filesystem::path>& list) {
  for (const auto& p : list) {
    struct stat st{};
    if (::stat(p.c_str(), &st) == 0) return p;
  }
  std::string tried = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) tried += ", ";
    tried += quoted(list[i].string());
  }
  tried += "]";
  return fail(fmt("找不到 vorn release 二进制；尝试过：{}。先跑 `VORN_BUILD_TYPE=Release bash scripts/build.sh`。", tried));
}

uint64_t median_ms(std::vector<uint64_t> durations) {
  std::sort(durations.begin(), durations.end());
  // Ten values give index 5. at() throws std::out_of_range on an empty vector, where [] would read
  // past the end.
  return durations.at(durations.size() / 2);
}

std::optional<uint64_t> parse_rss_kb(std::string_view text) {
  std::string decoded = utf8::decode_lossy(text);
  std::string_view s = utf8::trim(decoded);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Keeps v * 10 + 9 within 64 bits whatever digit follows; a longer figure is refused instead
    // of wrapping to a small one.
    if (v > (UINT64_MAX - 9) / 10) return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  // A live process always has some resident memory; 0 means ps saw no such process.
  if (v == 0) return std::nullopt;
  return v;
}

// Cuts down to whole megabytes: 81919 KB gives 79, 81920 gives 80.
uint64_t kb_to_mb(uint64_t kb) { return kb * 1024 / 1048576; }

std::string start_line(uint64_t median) {
  return fmt("[1/2] 冷启动中位数（{} 次）：{} ms （预算 < {} ms）", std::to_string(kTimedRuns), std::to_string(median),
             std::to_string(kStartBudgetMs));
}

std::string memory_line(uint64_t mb) {
  return fmt("[2/2] 5 个 PTY session 空闲 RSS：{} MB （预算 < {} MB）", std::to_string(mb), std::to_string(kMemoryBudgetMb));
}

Result<uint64_t> timed_run(const std::filesystem::path& path) {
  std::string program = path.string();
  char arg1[] = "--version";
  char* argv[] = {program.data(), arg1, nullptr};
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) return fail(fmt("启动 vorn 失败: {}", os_error_text(rc)));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Taken after the child is reaped, so it covers spawn, run and exit; the cast below drops the
  // fraction, 9.9 ms counting as 9.
  auto elapsed = std::chrono::steady_clock::now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail("assertion failed: status.success()");
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

Result<std::string> ps_rss_output(int target) {
  int out[2];
  // The child's copies of both pipe ends close at exec; the dup2 onto descriptor 1 lacks the flag
  // and stays open.
  if (::pipe2(out, O_CLOEXEC) < 0) return fail(fmt("ps 失败: {}", os_error_text(errno)));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string pid_text = std::to_string(target);
  char a0[] = "ps", a1[] = "-o", a2[] = "rss=", a3[] = "-p";
  char* argv[] = {a0, a1, a2, a3, pid_text.data(), nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, "ps", &actions, nullptr, argv, environ);
  // Once ps is spawned the parent drops its write end too, or the read loop would never see end of
  // file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return fail(fmt("ps 失败: {}", os_error_text(rc)));
  }
  std::string text;
  char buf[512];
  for (;;) {
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return text;
}

}  // namespace vorn::lumetra
