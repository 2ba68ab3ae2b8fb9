#pragma once
// The input side of one terminal: writes queue per session and are carried out by one small
// driver thread shared by every session, which waits for a terminal to take bytes without ever
// blocking (the descriptor is non-blocking and watched by epoll). So a tab whose program does not
// read holds no worker and no lock that any other tab, command or event needs.
//
// Thread rules: submit() and close() from any thread. `done` runs once per submit, on the driver
// thread (or on the caller's, for a write refused or finished at once); keep it short.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <asio/posix/stream_descriptor.hpp>

#include "core/error.hpp"

namespace vorn::session {

using WriteDone = std::function<void(Result<void>)>;

class PtyWriter : public std::enable_shared_from_this<PtyWriter> {
 public:
  // What may wait for one terminal. A write that does not fit is refused at once, so a stuck
  // program costs at most this much memory; a single larger write is accepted when nothing waits.
  static constexpr size_t kMaxQueuedBytes = 1 << 20;

  // Takes `fd`, a descriptor of the terminal's controlling side of its own.
  static std::shared_ptr<PtyWriter> create(int fd);
  ~PtyWriter();

  // Writes after every earlier submit of this writer, in order. Errors: "PTY 写入队列已满" when
  // the queue is full, "PTY 写入失败" when the terminal refuses the bytes or the session closed.
  void submit(std::string bytes, WriteDone done);
  // Closes the descriptor; writes still waiting fail. Idempotent.
  void close();

 private:
  explicit PtyWriter(int fd);
  struct Pending {
    std::string bytes;
    size_t offset = 0;
    WriteDone done;
  };
  void start_locked();
  void written(const std::error_code& ec, size_t n);

  std::mutex mutex_;
  std::deque<Pending> queue_;
  size_t queued_bytes_ = 0;
  bool writing_ = false;
  bool closed_ = false;
  asio::posix::stream_descriptor stream_;
};

}  // namespace vorn::session
