#pragma once
// The process's async runtime: a worker pool for commands and loops, a separate blocking pool
// for file system, SQLite, git and process-table work, and timers. Work that may wait a long
// time (network streams, approvals) goes to the blocking pool so the workers stay free.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

namespace vorn {

class Runtime {
 public:
  // `workers` = 0 takes the number of cores (at least 2).
  explicit Runtime(size_t workers = 0, size_t blocking_threads = 16);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a worker thread. Any thread.
  void spawn(std::function<void()> task);

  // Runs `task` on the blocking pool. Any thread.
  void spawn_blocking(std::function<void()> task);

  // Runs `fn` on the blocking pool and gives its result through a future.
  template <class F>
  auto blocking(F fn) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto future = task->get_future();
    spawn_blocking([task] { (*task)(); });
    return future;
  }

  asio::io_context& io() { return io_; }

  // Stops the workers: tasks already running finish, tasks and timers not yet started are
  // dropped. Idempotent. Never from a worker thread, which would wait for itself.
  void shutdown();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> workers_;
  asio::thread_pool blocking_;
  bool stopped_ = false;
};

// Calls `tick` on the runtime's workers every `period` until stopped or destroyed. The first
// call comes one period after start. A tick never overlaps the previous one. Once stop() (or the
// destructor) returns, no tick is running or will run, so `tick` may capture what the owner
// destroys next; stop() called from inside the tick returns at once.
class Ticker {
 public:
  Ticker(Runtime& runtime, std::chrono::milliseconds period, std::function<void()> tick);
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  void stop();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace vorn
