// Start time of `vorn --version` next to `/bin/true`, measured in the same run so the machine's
// load affects both alike. Prints figures; the goal is at most five times /bin/true.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Returns the wall time in milliseconds from just before the spawn until the child has been
// reaped, or -1 if it could not be started.
double run_once(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The casts only satisfy the parameter type; the pointers borrow from the caller's strings,
  // which outlive the spawn.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Sends the child's standard output to /dev/null so the version text does not mix with the
  // report.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  auto elapsed = std::chrono::steady_clock::now() - start;
  posix_spawn_file_actions_destroy(&actions);
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

// With 31 runs the result is sorted entry 15, with 15 on either side. An even count gives the
// upper middle one; runs must be at least 1.
double median(const std::string& program, const std::vector<std::string>& args, int runs) {
  run_once(program, args);  // warm the page cache
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(run_once(program, args));
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  const std::string vorn = std::string(VORN_BINARY_DIR) + "/bin/vorn";
  constexpr int kRuns = 31;
  double baseline = median("/bin/true", {}, kRuns);
  double version = median(vorn, {"--version"}, kRuns);
  std::printf("bench_startup: median of %d runs\n", kRuns);
  std::printf("  /bin/true        %8.3f ms\n", baseline);
  // A baseline of 2 ms and a version time of 8 ms print 4.0x. Missing the goal does not change the
  // exit status.
  std::printf("  vorn --version   %8.3f ms  (%.1fx /bin/true; goal <= 5x)\n", version,
              baseline > 0 ? version / baseline : 0.0);
  return 0;
}
