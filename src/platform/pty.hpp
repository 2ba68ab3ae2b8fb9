#pragma once
// The pseudo-terminal facility: a pair of a given size, a command started on its secondary side
// as the leader of a new session, the controlling side for reading, writing and resizing, and the
// child's exit. POSIX only (openpty exists on macOS too).
#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace vorn::platform {

// A started child. Signals go through here so that a pid is never signalled once its process has
// been reaped (the number may belong to someone else by then).
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid() const { return pid_; }
  // Sends `sig` unless the child was already reaped; returns whether it was sent.
  bool signal(int sig);
  // Blocks until the child exits, then reaps it. Call from one thread only.
  void wait();
  bool reaped();

 private:
  pid_t pid_;
  std::mutex mutex_;
  bool reaped_ = false;
};

struct PtyCommand {
  std::string program;                       // run without arguments
  std::optional<std::string> cwd;            // none: inherit
  std::vector<std::pair<std::string, std::string>> env;  // added to (or replacing in) our own
};

// The controlling side. Owns one descriptor; readers get their own duplicate.
class PtyMaster {
 public:
  explicit PtyMaster(int fd) : fd_(fd) {}
  ~PtyMaster();
  PtyMaster(const PtyMaster&) = delete;
  PtyMaster& operator=(const PtyMaster&) = delete;

  int fd() const { return fd_; }
  Result<void> resize(uint16_t rows, uint16_t cols);
  // A duplicate descriptor for a reader thread; the caller closes it.
  Result<int> clone_reader();

 private:
  int fd_;
};

// Lets a reader thread blocked on the controlling side be told to stop. Closing a tab must close
// every handle of that side, the reader's included, so the system hangs the terminal up even for
// a shell that ignores SIGHUP and writes nothing more; a plain read() would wait for output forever.
class ReadStop {
 public:
  static Result<std::shared_ptr<ReadStop>> create();
  ~ReadStop();
  ReadStop(const ReadStop&) = delete;
  ReadStop& operator=(const ReadStop&) = delete;

  // Any thread; idempotent.
  void raise();
  // Reader thread: waits until `fd` is readable or has hung up (true), or the stop was raised
  // (false).
  bool wait_readable(int fd);

 private:
  ReadStop(int read_fd, int write_fd) : read_fd_(read_fd), write_fd_(write_fd) {}
  int read_fd_;
  int write_fd_;
};

struct PtyPair {
  std::unique_ptr<PtyMaster> master;
  int secondary = -1;
};

Result<PtyPair> open_pty(uint16_t rows, uint16_t cols);

// Starts `command` on `secondary` (which this closes). Fails when the program cannot be executed.
Result<std::shared_ptr<ChildProcess>> spawn_on_pty(int secondary, const PtyCommand& command);

}  // namespace vorn::platform
