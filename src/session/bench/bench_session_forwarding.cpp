// Forwarding throughput: a shell-started `cat` of a 200 MB file, read once by a bare reader of
// the pseudo-terminal and once through a full session (reader thread, ring, channel, output task,
// both OSC scanners) into an event sink that takes the bytes as they are, as the window does.
// Prints MB/s of both and their ratio.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/pty.hpp"
#include "session/output_task.hpp"
#include "session/pty_session.hpp"

using namespace vorn;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kFileBytes = 200u << 20;

struct CountingSink : EventSink {
  std::atomic<uint64_t> bytes{0};
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  void emit_bytes(std::string_view name, json::Record, std::string data) override {
    if (name == "session:data") bytes += data.size();
  }
  void emit(std::string_view name, json::Record) override {
    if (name == "session:exit") {
      std::lock_guard lock(mutex);
      done = true;
      done_cv.notify_all();
    }
  }
};

double mb_per_s(uint64_t bytes, Clock::duration d) {
  return static_cast<double>(bytes) / (1 << 20) / std::chrono::duration<double>(d).count();
}

}  // namespace

int main() {
  auto dir = std::filesystem::temp_directory_path() / ("vorn-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto data = dir / "data.txt";
  {
    std::ofstream f(data, std::ios::binary);
    std::string line;
    for (int i = 0; i < 79; ++i) line += static_cast<char>('!' + i % 90);
    line += '\n';
    for (size_t written = 0; written < kFileBytes; written += line.size()) f << line;
  }
  auto script = dir / "run.sh";
  std::ofstream(script) << "#!/bin/sh\nexec cat '" << data.string() << "'\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);

  // Bare reader: the same program on a pseudo-terminal, read straight from the controlling side.
  auto pair = platform::open_pty(24, 80);
  if (!pair) return std::fprintf(stderr, "openpty: %s\n", pair.error().message().c_str()), 1;
  auto start = Clock::now();
  auto child = platform::spawn_on_pty(pair->secondary, platform::PtyCommand{script.string(), std::nullopt, {}});
  if (!child) return std::fprintf(stderr, "spawn: %s\n", child.error().message().c_str()), 1;
  uint64_t bare_bytes = 0;
  char buf[4096];
  for (;;) {
    ssize_t n = read(pair->master->fd(), buf, sizeof buf);
    if (n <= 0) break;
    bare_bytes += static_cast<uint64_t>(n);
  }
  auto bare_time = Clock::now() - start;
  (*child)->wait();

  // Full session into an event sink.
  Runtime runtime(2, 2);
  CountingSink sink;
  start = Clock::now();
  auto session = session::spawn_pty_session(session::SessionConfig{script.string(), dir.string(), 80, 24});
  if (!session) return std::fprintf(stderr, "session: %s\n", session.error().message().c_str()), 1;
  auto task = session::OutputTask::start(runtime, sink, nullptr, *session);
  {
    std::unique_lock lock(sink.mutex);
    sink.done_cv.wait(lock, [&] { return sink.done; });
  }
  auto session_time = Clock::now() - start;
  uint64_t session_bytes = sink.bytes;

  double bare = mb_per_s(bare_bytes, bare_time);
  double forwarded = mb_per_s(session_bytes, session_time);
  std::printf("bare reader:        %8.1f MB/s (%llu bytes)\n", bare, static_cast<unsigned long long>(bare_bytes));
  std::printf("session forwarding: %8.1f MB/s (%llu bytes)\n", forwarded, static_cast<unsigned long long>(session_bytes));
  std::printf("ratio:              %8.2f (goal >= 0.90)\n", forwarded / bare);
  task.reset();
  session->reset();
  runtime.shutdown();
  std::filesystem::remove_all(dir);
  return 0;
}
