#pragma once
// A mutex whose waiters are served strictly in arrival order and, when they wait from a task on
// the runtime, hold no thread while they wait.
//
// Thread rules:
// - lock_async() may be called from any thread; `then` runs later on a runtime worker, already
//   holding the lock. This is the form for command bodies and other worker tasks.
// - lock() blocks the calling thread until its turn. Use it on the blocking pool, on threads of
//   your own, or in tests; on a runtime worker it would hold that worker for the whole wait.
// - try_lock() never waits; it fails while the lock is held or while anyone waits for it, so a
//   trier never overtakes a waiter. Any thread, the window's main thread included.
// - A Guard releases on destruction or unlock(), from any thread; release hands the lock
//   directly to the oldest waiter, so nobody can slip in between.
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace vorn {

class Runtime;

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        mutex_ = std::exchange(other.mutex_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    bool owns_lock() const { return mutex_ != nullptr; }
    explicit operator bool() const { return owns_lock(); }
    void unlock() {
      if (auto* m = std::exchange(mutex_, nullptr)) m->release();
    }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    AsyncMutex* mutex_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  void lock_async(Runtime& runtime, std::function<void(Guard)> then);
  Guard lock();
  Guard try_lock();

  // How many wait now; for tests and diagnostics.
  size_t waiting();

 private:
  // Each waiter is woken with the lock already handed to it.
  void enqueue_or_take(std::function<void()> wake, bool& taken);
  void release();

  std::mutex mutex_;
  bool held_ = false;
  std::deque<std::function<void()>> waiters_;
};

}  // namespace vorn
