/*
 * Passes one lock along a queue of wake callbacks. Both waiting forms go through
 * enqueue_or_take(), which either takes the lock or queues a callback. A release that pops a
 * callback leaves held_ set, so ownership moves on without the lock ever looking free. mutex_
 * covers only held_ and the queue; waits and callbacks happen outside it.
 */
#include "runtime/async_mutex.hpp"

#include <condition_variable>
#include <memory>

#include "runtime/runtime.hpp"

namespace vorn {

// The test and the queueing share one critical section; otherwise a release between them could
// find no waiter and leave the new one asleep.
void AsyncMutex::enqueue_or_take(std::function<void()> wake, bool& taken) {
  std::lock_guard lock(mutex_);
  if (!held_) {
    held_ = true;
    taken = true;
    return;
  }
  taken = false;
  waiters_.push_back(std::move(wake));
}

void AsyncMutex::lock_async(Runtime& runtime, std::function<void(Guard)> then) {
  auto shared_then = std::make_shared<std::function<void(Guard)>>(std::move(then));
  auto run = [this, &runtime, shared_then] {
    runtime.spawn([this, shared_then] { (*shared_then)(Guard(this)); });
  };
  bool taken = false;
  enqueue_or_take(run, taken);
  // Even when the lock is free the continuation goes through the runtime, so `then` never runs
  // inside the caller (which may itself hold locks of its own).
  if (taken) run();
}

AsyncMutex::Guard AsyncMutex::lock() {
  struct Turn {
    std::mutex m;
    std::condition_variable cv;
    bool ready = false;
  };
  // Shared with the callback, because the waker may still be unlocking turn->m when this thread
  // sees `ready` and returns.
  auto turn = std::make_shared<Turn>();
  bool taken = false;
  enqueue_or_take(
      [turn] {
        std::lock_guard l(turn->m);
        turn->ready = true;
        turn->cv.notify_one();
      },
      taken);
  if (!taken) {
    std::unique_lock l(turn->m);
    turn->cv.wait(l, [&] { return turn->ready; });
  }
  return Guard(this);
}

AsyncMutex::Guard AsyncMutex::try_lock() {
  std::lock_guard lock(mutex_);
  if (held_) return Guard();
  held_ = true;
  return Guard(this);
}

size_t AsyncMutex::waiting() {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

void AsyncMutex::release() {
  std::function<void()> next;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next();
}

}  // namespace vorn
