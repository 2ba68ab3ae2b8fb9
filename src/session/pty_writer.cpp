/*
 * Queues the input for one terminal and writes it out in order, with one asynchronous write in
 * flight at a time. submit() appends and starts the chain when it is idle; written() books each
 * result and starts the next write until the queue is empty. The mutex guards the queue, its byte
 * count and the flags, and the callbacks run after it is released, so a callback may call submit()
 * again without deadlock.
 */
#include "session/pty_writer.hpp"

#include <thread>
#include <utility>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

namespace vorn::session {
namespace {

// One thread for the input of every terminal. It only ever waits in epoll, so it needs no more.
// Never destroyed: sessions may still be released while the process exits.
asio::io_context& driver() {
  struct Driver {
    asio::io_context io;
    // Keeps run() from returning while no write is pending. Members are built in order, so this
    // exists before the thread starts.
    asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
    std::thread thread{[this] { io.run(); }};
  };
  static Driver* d = [] {
    auto* made = new Driver();
    made->thread.detach();
    return made;
  }();
  return d->io;
}

}  // namespace

PtyWriter::PtyWriter(int fd) : stream_(driver(), fd) {
  std::error_code ec;
  stream_.non_blocking(true, ec);
}

std::shared_ptr<PtyWriter> PtyWriter::create(int fd) { return std::shared_ptr<PtyWriter>(new PtyWriter(fd)); }

PtyWriter::~PtyWriter() { close(); }

void PtyWriter::submit(std::string bytes, WriteDone done) {
  if (bytes.empty()) {
    done({});
    return;
  }
  bool closed = false;
  {
    std::lock_guard lock(mutex_);
    // With 256 KiB writes and none yet taken, the fourth reaches exactly 1 MiB and fits; the fifth
    // is refused.
    closed = closed_;
    // A full queue means the program has stopped reading; more would only pile up.
    if (!closed && (queue_.empty() || queued_bytes_ + bytes.size() <= kMaxQueuedBytes)) {
      queued_bytes_ += bytes.size();
      queue_.push_back({std::move(bytes), 0, std::move(done)});
      if (!writing_) start_locked();
      return;
    }
  }
  if (closed) {
    done(fail(Error("the session is closed").wrap("PTY 写入失败")));
  } else {
    done(fail(Error("the program in this terminal is not reading its input").wrap("PTY 写入队列已满")));
  }
}

// Needs the mutex held and a non-empty queue. Later push_backs leave the front element in place,
// so the buffer stays valid, and `self` keeps the writer alive until the handler has run.
void PtyWriter::start_locked() {
  writing_ = true;
  Pending& front = queue_.front();
  stream_.async_write_some(
      asio::buffer(front.bytes.data() + front.offset, front.bytes.size() - front.offset),
      [self = shared_from_this()](const std::error_code& ec, size_t n) { self->written(ec, n); });
}

void PtyWriter::written(const std::error_code& ec, size_t n) {
  std::vector<std::pair<WriteDone, Result<void>>> finished;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) {
      // close() took the queue and answered it already.
      writing_ = false;
      return;
    }
    Pending& front = queue_.front();
    if (ec) {
      // Only the unwritten rest is still counted. The error fails this write alone; the next one
      // is still tried.
      queued_bytes_ -= front.bytes.size() - front.offset;
      finished.emplace_back(std::move(front.done), fail(Error(ec.message()).wrap("PTY 写入失败")));
      queue_.pop_front();
    } else {
      // A write may be partial: 4 of 10 bytes leave the entry in front, and the next round sends
      // the other 6.
      front.offset += n;
      queued_bytes_ -= n;
      if (front.offset == front.bytes.size()) {
        finished.emplace_back(std::move(front.done), Result<void>{});
        queue_.pop_front();
      }
    }
    if (!queue_.empty() && !closed_) {
      start_locked();
    } else {
      writing_ = false;
    }
  }
  for (auto& [done, result] : finished) done(std::move(result));
}

void PtyWriter::close() {
  std::deque<Pending> dropped;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    dropped = std::exchange(queue_, {});
    queued_bytes_ = 0;
    std::error_code ignored;
    stream_.close(ignored);
  }
  for (auto& p : dropped) p.done(fail(Error("the session is closed").wrap("PTY 写入失败")));
}

}  // namespace vorn::session
