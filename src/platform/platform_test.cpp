/*
 * Exercises the platform layer mostly against the real system: forked children, /proc, a temporary
 * folder, a pseudo-terminal and timers on a live runtime. Process trees and memory sums use
 * hand-built tables instead, so their numbers are exact. Waits for other threads or processes poll
 * with an upper bound, so a failure shows as a failed expectation rather than a hang. Tests that
 * fork kill and reap their own children.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <limits>
#include <thread>

#include "platform/environment.hpp"
#include "platform/interval.hpp"
#include "platform/process_table.hpp"
#include "platform/pty.hpp"
#include "platform/system_monitor.hpp"

using namespace vorn;
using namespace vorn::platform;

namespace {

ProcessInfo proc(pid_t pid, std::optional<pid_t> parent, uint64_t rss = 0, float cpu = 0) {
  ProcessInfo p;
  p.pid = pid;
  p.parent = parent;
  p.rss_bytes = rss;
  p.cpu_pct = cpu;
  return p;
}

}  // namespace

TEST(ProcessTable, ReadsOwnProcessWithParentCwdAndMemory) {
  ProcessTable table;
  table.refresh_all(kCwd | kMemory | kCpu);
  const ProcessInfo* self = table.find(getpid());
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->parent, getppid());
  ASSERT_TRUE(self->cwd);
  EXPECT_EQ(*self->cwd, std::filesystem::current_path());
  EXPECT_GT(self->rss_bytes, 0u);
  EXPECT_EQ(self->cpu_pct, 0.0f) << "a first sight has no interval to measure CPU over";
}

// A removed working directory used to be reported as "<path> (deleted)", the /proc link's text.
TEST(ProcessTable, WorkingDirectoryRemovedUnderAProcessIsReportedByItsPath) {
  char pattern[] = "/tmp/vorn-cwd-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path root = pattern;
  // The second folder's real name ends in the kernel's marker, so a reader that judged by the
  // link's text alone would cut it wrongly.
  for (const char* name : {"gone", "kept (deleted)"}) std::filesystem::create_directory(root / name);
  auto run_in = [](const std::filesystem::path& dir) {
    pid_t pid = fork();
    if (pid == 0) {
      // pause() holds the child inside the folder until it is killed. _exit() keeps a child whose
      // chdir failed from running the test program's own exit handlers.
      if (::chdir(dir.c_str()) == 0) ::pause();
      _exit(1);
    }
    return pid;
  };
  pid_t gone = run_in(root / "gone");
  pid_t kept = run_in(root / "kept (deleted)");
  // Right after fork a child still has the test's working directory, so both are polled for up to
  // 5 seconds (500 waits of 10 ms) until they have moved.
  for (int i = 0; i < 500 && !(process_cwd(gone) == root / "gone" && process_cwd(kept) == root / "kept (deleted)"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Removing the folder earlier could make the child's chdir fail; now the child is inside and
  // keeps the nameless folder alive.
  std::filesystem::remove(root / "gone");
  EXPECT_EQ(process_cwd(gone), root / "gone");
  EXPECT_EQ(process_cwd(kept), root / "kept (deleted)") << "a folder really named so keeps its name";
  for (pid_t pid : {gone, kept}) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  std::filesystem::remove_all(root);
}

TEST(ProcessTable, RefreshOfGivenPidsDropsEndedProcesses) {
  pid_t child = fork();
  if (child == 0) {
    pause();
    _exit(0);
  }
  ProcessTable table;
  std::vector<pid_t> pids{child};
  // The child need not have reached pause() yet: its /proc entry and parent exist as soon as fork
  // returns.
  table.refresh_pids(pids, kCwd);
  ASSERT_NE(table.find(child), nullptr);
  EXPECT_EQ(table.find(child)->parent, getpid());
  EXPECT_EQ(table.find(getpid()), nullptr) << "only the pids asked for are read";
  kill(child, SIGKILL);
  // Until it is reaped, a killed child remains a zombie with a readable stat entry, and the
  // refresh below would still find it.
  waitpid(child, nullptr, 0);
  table.refresh_pids(pids, kCwd);
  EXPECT_EQ(table.find(child), nullptr);
  EXPECT_FALSE(process_cwd(child));
}

TEST(Descendants, FollowsParentLinksAtAnyDepthAndInAnyOrder) {
  // Children listed before their parents need more than one pass.
  std::map<pid_t, ProcessInfo> table{
      {5, proc(5, 40)}, {40, proc(40, 30)}, {30, proc(30, 10)}, {10, proc(10, 1)},
      {11, proc(11, 1)}, {1, proc(1, std::nullopt)}, {12, proc(12, 11)}};
  // The map is walked in pid order. The first pass adds 30 and then 40, but 5 was visited before
  // its parent 40 and joins in the second; the third adds nothing. 11 and 12 hang from pid 1 and
  // stay out.
  auto set = descendants_of(table, 10);
  EXPECT_EQ(set, (std::unordered_set<pid_t>{10, 30, 40, 5}));
}

TEST(Metrics, SumsTheTreeInWholeMebibytesAndSaturates) {
  struct Case {
    std::vector<uint64_t> rss;
    uint64_t expected_mb;
  };
  // One byte short of a mebibyte gives 0. Two halves give 1, which holds only if bytes are summed
  // before the division. The largest value plus 5 must stay at the maximum, where wrapping would
  // leave 4 bytes.
  const Case cases[] = {
      {{1048575}, 0},
      {{1048576}, 1},
      {{524288, 524288}, 1},
      {{std::numeric_limits<uint64_t>::max(), 5}, std::numeric_limits<uint64_t>::max() >> 20},
  };
  for (const auto& c : cases) {
    std::map<pid_t, ProcessInfo> table{{100, proc(100, 1, c.rss[0], 1.5f)}};
    if (c.rss.size() > 1) table[101] = proc(101, 100, c.rss[1], 2.0f);
    table[200] = proc(200, 1, 1ull << 40, 50.0f);  // not ours: an orphan handed to init
    auto m = measure_tree(table, 100, 3);
    EXPECT_EQ(m.rss_mb, c.expected_mb);
    EXPECT_FLOAT_EQ(m.cpu_pct, c.rss.size() > 1 ? 3.5f : 1.5f);
    EXPECT_EQ(m.active_sessions, 3u);
  }
  EXPECT_EQ(json::dump(to_json(SystemMetrics{2, 0.5f, 1})),
            R"({"rss_mb":2,"cpu_pct":0.5,"active_sessions":1})");
}

TEST(Metrics, OnlyOneLoopStartsHoweverOftenItIsAsked) {
  Runtime runtime(2, 2);
  struct Counter : EventSink {
    // Atomic because the loop emits from a worker thread while the test thread reads the count.
    std::atomic<int> n{0};
    void emit(std::string_view name, json::Record) override {
      if (name == "system:metrics") ++n;
    }
  } sink;
  SystemMonitorState state;
  start_metrics_loop(runtime, sink, state, [] { return uint64_t{0}; });
  start_metrics_loop(runtime, sink, state, [] { return uint64_t{0}; });
  EXPECT_FALSE(state.claim_start());
  for (int i = 0; i < 200 && sink.n == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(sink.n.load(), 1) << "the first tick is due at once and there is one loop";
  // The sink and the state are declared after the runtime and so destroyed before it; shutting
  // down here happens while both still exist.
  runtime.shutdown();
}

TEST(Environment, LocaleDefaultsExistOnThisMachine) {
  EXPECT_TRUE(locale_exists(default_lang()));
  EXPECT_TRUE(locale_exists(default_lc_ctype()));
  EXPECT_FALSE(locale_exists("xx_NOWHERE.UTF-8"));
  EXPECT_EQ(access(fallback_shell().c_str(), X_OK), 0);
}

TEST(Pty, RunsAProgramOnItsOwnTerminalAndReportsAMissingOne) {
  auto pair = open_pty(24, 80);
  ASSERT_TRUE(pair) << pair.error().message();
  PtyCommand cmd{"/bin/sh", "/", {{"VORN_PTY_TEST", "yes"}}};
  // A shell with no arguments reads its commands from the terminal.
  auto child = spawn_on_pty(pair->secondary, cmd);
  ASSERT_TRUE(child) << child.error().message();
  // The final exit ends the shell, which lets the read loop below finish.
  std::string script = "stty size; echo \"$VORN_PTY_TEST\" \"$(pwd)\"; exit\n";
  ASSERT_EQ(write(pair->master->fd(), script.data(), script.size()), static_cast<ssize_t>(script.size()));
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(pair->master->fd(), buf, sizeof buf);
    // On Linux, reading the master fails with EIO once nothing holds the terminal side open, so a
    // negative result is an ordinary end of output here.
    if (n <= 0) break;
    out.append(buf, n);
  }
  EXPECT_NE(out.find("24 80"), std::string::npos) << out;
  // The terminal may echo the typed script, but that text holds the variable's name, not its
  // value. Finding "yes /" therefore proves that the shell ran the line with the given environment
  // and directory.
  EXPECT_NE(out.find("yes /"), std::string::npos) << out;
  (*child)->wait();
  EXPECT_TRUE((*child)->reaped());
  EXPECT_FALSE((*child)->signal(SIGHUP)) << "a reaped pid is never signalled";

  auto pair2 = open_pty(24, 80);
  ASSERT_TRUE(pair2);
  auto missing = spawn_on_pty(pair2->secondary, PtyCommand{"/nonexistent/shell", std::nullopt, {}});
  ASSERT_FALSE(missing);
  // Error 2 is ENOENT: the failed exec reaches the caller as an error instead of a child that
  // merely exits.
  EXPECT_NE(missing.error().message().find("os error 2"), std::string::npos);
}

TEST(Interval, StopsWhenTheTickSaysSoAndWhenStopped) {
  Runtime runtime(2, 2);
  std::atomic<int> ticks{0};
  // The callback returns true at counts 1 and 2 and false at 3, so exactly three ticks run.
  auto loop = Interval::start(runtime, std::chrono::milliseconds(5), MissedTicks::Skip, [&] { return ++ticks < 3; });
  for (int i = 0; i < 500 && !loop->stopped(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(loop->stopped());
  EXPECT_EQ(ticks.load(), 3);

  std::atomic<int> other{0};
  // This callback never ends the loop itself, and the one-hour period keeps a second tick from
  // arriving before stop().
  auto loop2 = Interval::start(runtime, std::chrono::hours(1), MissedTicks::Burst, [&] { return ++other, true; });
  for (int i = 0; i < 500 && other == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  loop2->stop();
  EXPECT_EQ(other.load(), 1);
  runtime.shutdown();
}
