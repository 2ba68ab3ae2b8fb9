// Prints how long `vorn init` takes next to a plain process start (/bin/true) in the same run,
// and how long one conversation takes to receive and list 10,000 messages. Figures only; it
// never fails on a slow machine.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "store/conversations.hpp"
#include "store/testing.hpp"
#include "store/vorn_db.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The floating-point duration keeps fractions of a millisecond; a cast to whole milliseconds would
// cut them off.
double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Runs one program to its end with stdout and stderr discarded; returns the wall time.
double run_once(std::vector<std::string> argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  // posix_spawn takes mutable char pointers ending in a null. They point into argv, which is this
  // call's own copy and outlives the spawn.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  auto start = Clock::now();
  pid_t pid = 0;
  // args[0] is used as a path with no PATH search, so callers pass a full path. A program that
  // cannot be started is reported as -1 instead of a time.
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  auto took = Clock::now() - start;
  posix_spawn_file_actions_destroy(&actions);
  return millis(took);
}

// Sorts its own copy and takes the element at size / 2: for 21 values that is v[10], with ten on
// either side. The vector must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  vorn::store::testing::TempHome home;
  const std::string vorn = std::string(VORN_BINARY_DIR) + "/bin/vorn";
  constexpr int kRuns = 21;

  std::vector<double> init_times, true_times;
  // This result is dropped, so the cost of the first spawn stays out of the samples.
  run_once({"/bin/true"});
  // The two programs take turns, so a change in machine load affects both medians alike. Each init
  // gets its own directory, p0 to p20.
  for (int i = 0; i < kRuns; ++i) {
    true_times.push_back(run_once({"/bin/true"}));
    auto dir = home.dir("p" + std::to_string(i));
    init_times.push_back(run_once({vorn, "init", dir.string()}));
  }
  std::printf("vorn init (new project): median %.2f ms over %d runs\n", median(init_times), kRuns);
  std::printf("/bin/true:               median %.2f ms over %d runs\n", median(true_times), kRuns);

  auto db = vorn::store::VornDb::create();
  constexpr int kMessages = 10000;
  // The conversation has to exist first, because a message for an unknown conversation is refused
  // at its insert.
  auto ok = db->with_scope_db("_global_", [](vorn::store::Db& conn) {
    return vorn::store::insert_conversation(conn, {"bench", "bench", true, "", "", 0, 0});
  });
  if (!ok) {
    std::printf("set-up failed: %s\n", ok.error().chain_text().c_str());
    return 0;
  }
  const std::string payload = R"({"role":"user","content":"a message of ordinary length for a chat turn"})";
  auto start = Clock::now();
  for (int i = 0; i < kMessages; ++i) {
    // Each append is its own transaction, so the figure includes taking the lock and committing
    // 10,000 times.
    if (!vorn::store::append_message_in_scope(*db, "_global_", "bench", "user", payload)) {
      std::printf("append failed at %d\n", i);
      return 0;
    }
  }
  auto appended = Clock::now() - start;
  start = Clock::now();
  auto listed = db->with_scope_db("_global_", [](vorn::store::Db& conn) { return vorn::store::list_messages(conn, "bench"); });
  auto listing = Clock::now() - start;
  // Milliseconds times 1000 over the count gives microseconds per message: 250 ms for 10,000
  // messages prints 25.0 us.
  std::printf("append %d messages to one conversation: %.1f ms (%.1f us each)\n", kMessages, millis(appended),
              millis(appended) * 1000.0 / kMessages);
  std::printf("list those %zu messages: %.1f ms\n", listed ? listed->size() : size_t{0}, millis(listing));
  return 0;
}
