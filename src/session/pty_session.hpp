#pragma once
// One terminal session: the user's shell on a pseudo-terminal, the reader thread that moves its
// output into a 64 KiB ring and a bounded channel, and the session's input side.
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/uuid.hpp"
#include "platform/pty.hpp"
#include "session/pty_writer.hpp"

namespace vorn::session {

struct SessionConfig {
  std::optional<std::string> shell;
  std::optional<std::string> cwd;
  uint16_t cols = 80;
  uint16_t rows = 24;
};

// The shell's latest output, oldest byte first, never more than kCapacity bytes.
class OutputRing {
 public:
  static constexpr size_t kCapacity = 65536;
  OutputRing() { bytes_.resize(kCapacity); }
  void append(std::string_view bytes);  // reader thread
  std::string snapshot() const;         // any thread

 private:
  mutable std::mutex mutex_;
  std::vector<char> bytes_;
  size_t start_ = 0;
  size_t size_ = 0;
};

// Chunks from the reader thread to the output task, in order. Bounded: when the output task falls
// behind by kMaxQueued bytes the reader waits, which stops reading from the shell, so a flood of
// output costs a bounded amount of memory instead of piling up.
class OutputChannel {
 public:
  static constexpr size_t kMaxQueued = 256 << 10;
  // The most the reader hands on in one chunk: what it read before it polled again.
  static constexpr size_t kMaxChunk = 64 << 10;
  enum class Poll { Chunk, End, Empty };

  // Reader thread. Waits while the queue is full; false once the receiver is gone.
  bool send(std::string chunk);
  // Reader thread, after the shell has ended: the receiver sees End after the last chunk.
  void close();

  // Receiver. Empty arms `waker`, which the next send() or close() calls once (outside the lock).
  Poll try_recv(std::string& out);
  void set_waker(std::function<void()> waker);
  // The receiver is gone: queued chunks are dropped and the reader stops waiting.
  void detach();

 private:
  std::mutex mutex_;
  std::condition_variable space_;
  std::deque<std::string> chunks_;
  size_t queued_ = 0;
  bool closed_ = false;
  bool detached_ = false;
  bool armed_ = false;
  std::function<void()> waker_;
};

class PtySession {
 public:
  ~PtySession();

  const Uuid& id() const { return id_; }
  std::optional<uint32_t> pid() const { return pid_; }
  const std::optional<std::filesystem::path>& zdotdir() const { return zdotdir_; }

  // Queues the bytes behind the session's earlier writes and returns at once; `done` tells the
  // outcome (see PtyWriter). For command bodies and other worker tasks.
  void write_async(std::string bytes, WriteDone done);
  // write_async, waiting for the outcome: blocks the calling thread while the program does not
  // read, so only from the blocking pool or threads of one's own.
  Result<void> write(std::string_view bytes);
  Result<void> resize(uint16_t cols, uint16_t rows);  // "PTY resize 失败"
  // Sends `sig` to the shell unless it has already been reaped.
  bool signal_shell(int sig);
  std::shared_ptr<platform::ChildProcess> child() const { return child_; }

  std::string output_snapshot() const { return ring_->snapshot(); }
  OutputChannel& channel() { return *channel_; }

 private:
  friend Result<std::shared_ptr<PtySession>> spawn_pty_session(const SessionConfig& config);
  PtySession() = default;

  Uuid id_;
  std::optional<uint32_t> pid_;
  std::optional<std::filesystem::path> zdotdir_;
  std::shared_ptr<platform::ChildProcess> child_;
  std::shared_ptr<PtyWriter> writer_;
  std::mutex master_mutex_;
  std::unique_ptr<platform::PtyMaster> master_;
  std::shared_ptr<platform::ReadStop> read_stop_;
  std::shared_ptr<OutputRing> ring_;
  std::shared_ptr<OutputChannel> channel_;
};

// Starts the shell and its reader thread. Errors: "openpty 失败", "spawn shell 子进程失败",
// "拿不到 PTY writer", "拿不到 PTY reader", "启动 PTY reader 线程失败".
Result<std::shared_ptr<PtySession>> spawn_pty_session(const SessionConfig& config);

// The program a session runs: the configured one, else $SHELL (when valid text, even empty), else
// the platform's fallback.
std::string resolve_shell_program(const std::optional<std::string>& configured);

// The environment added to the inherited one for every shell.
std::vector<std::pair<std::string, std::string>> shell_environment();

// The two zsh start-up files of the private folder `own_dir`: they source the user's own files
// from `user_dir` (the user's ZDOTDIR, `user_zdotdir`, else the home folder) with the user's
// ZDOTDIR in force, and the folder removes itself once read. Every path is single-quoted or
// expanded from a parameter, so no character in it can run as code.
std::string zshrc_text(std::string_view own_dir);
std::string zshenv_text(std::string_view user_dir, const std::optional<std::string>& user_zdotdir);
// Single-quotes `text` for a POSIX shell.
std::string shell_quote(std::string_view text);

}  // namespace vorn::session
