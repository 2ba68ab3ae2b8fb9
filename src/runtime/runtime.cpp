/*
 * Runs posted tasks on an io_context driven by worker threads, and blocking work on a separate
 * thread pool. A Ticker is a chain of single timer waits on that io_context: each handler runs the
 * tick, then arms the next wait. Its state lives in a shared block that pending handlers keep
 * alive, and the block's mutex settles whether a tick or stop() comes first.
 */
#include "runtime/runtime.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace vorn {

Runtime::Runtime(size_t workers, size_t blocking_threads)
    : guard_(asio::make_work_guard(io_)), blocking_(blocking_threads) {
  // hardware_concurrency() may report 0, which the floor of 2 also covers.
  if (workers == 0) workers = std::max<size_t>(2, std::thread::hardware_concurrency());
  workers_.reserve(workers);
  // The work guard keeps run() from returning while no task is queued.
  for (size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> task) { asio::post(io_, std::move(task)); }

void Runtime::spawn_blocking(std::function<void()> task) { asio::post(blocking_, std::move(task)); }

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  guard_.reset();
  io_.stop();
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
  // This pool is not stopped first, so join() also waits for blocking tasks still in its queue.
  blocking_.join();
}

struct Ticker::Shared : std::enable_shared_from_this<Ticker::Shared> {
  asio::steady_timer timer;
  std::chrono::milliseconds period;
  std::function<void()> tick;
  std::mutex mutex;
  std::condition_variable idle;
  bool stopped = false;
  bool ticking = false;
  std::thread::id ticking_thread;

  Shared(asio::io_context& io, std::chrono::milliseconds p, std::function<void()> t)
      : timer(io), period(p), tick(std::move(t)) {}

  // Call with `mutex` held. The period counts from the end of a tick: at 5 ms, a tick lasting 3 ms
  // gives starts about 8 ms apart.
  void armLocked() {
    if (stopped) return;
    timer.expires_after(period);
    timer.async_wait([self = shared_from_this()](const std::error_code& ec) {
      if (ec) return;
      {
        std::lock_guard lock(self->mutex);
        // cancel() cannot recall a handler already queued as expired, so the flag is checked
        // again.
        if (self->stopped) return;
        self->ticking = true;
        self->ticking_thread = std::this_thread::get_id();
      }
      // Runs without the mutex, so that the tick may call stop().
      self->tick();
      std::lock_guard lock(self->mutex);
      self->ticking = false;
      self->idle.notify_all();
      self->armLocked();
    });
  }
};

Ticker::Ticker(Runtime& runtime, std::chrono::milliseconds period, std::function<void()> tick)
    : shared_(std::make_shared<Shared>(runtime.io(), period, std::move(tick))) {
  std::lock_guard lock(shared_->mutex);
  // Armed here and not in Shared's constructor, because shared_from_this() needs an owning
  // shared_ptr to exist.
  shared_->armLocked();
}

Ticker::~Ticker() { stop(); }

void Ticker::stop() {
  std::unique_lock lock(shared_->mutex);
  shared_->stopped = true;
  shared_->timer.cancel();
  // A tick already under way may use what its owner is about to destroy, so stop() returns only
  // once it has finished; a tick that stops its own ticker must not wait for itself.
  if (shared_->ticking_thread != std::this_thread::get_id())
    shared_->idle.wait(lock, [&] { return !shared_->ticking; });
}

}  // namespace vorn
