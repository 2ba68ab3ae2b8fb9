/*
 * Checks the order of service, the use of workers and the single release of a moved guard. The two
 * queue tests take the lock first, line up waiters behind it, then let go and compare the order in
 * which the waiters noted their turn. Promises carry the end of the run back to the test thread,
 * with waits limited to 30 seconds.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/async_mutex.hpp"
#include "runtime/runtime.hpp"

namespace vorn {
namespace {

using namespace std::chrono_literals;

TEST(AsyncMutex, WaitersHoldNoWorkerAndAreServedInArrivalOrder) {
  Runtime rt(2, 1);
  AsyncMutex mutex;
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);

  // Far more waiters than workers: if each held a worker, nothing else could run.
  std::mutex order_mutex;
  std::vector<int> order;
  std::promise<void> all_done;
  constexpr int kWaiters = 12;
  for (int i = 0; i < kWaiters; ++i) {
    mutex.lock_async(rt, [&, i](AsyncMutex::Guard guard) {
      ASSERT_TRUE(guard.owns_lock());
      std::lock_guard l(order_mutex);
      order.push_back(i);
      if (order.size() == kWaiters) all_done.set_value();
    });
  }
  std::promise<void> other;
  // `held` is still locked here, so this task can finish only if the 12 queued waiters leave one
  // of the 2 workers free.
  rt.spawn([&] { other.set_value(); });
  ASSERT_EQ(other.get_future().wait_for(30s), std::future_status::ready);

  // A trier does not overtake the queue.
  EXPECT_FALSE(mutex.try_lock());

  held.unlock();
  ASSERT_EQ(all_done.get_future().wait_for(30s), std::future_status::ready);
  std::vector<int> expected;
  for (int i = 0; i < kWaiters; ++i) expected.push_back(i);
  EXPECT_EQ(order, expected);
  // The last waiter lets go right after it noted its turn.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!mutex.try_lock() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(mutex.waiting(), 0u);
}

TEST(AsyncMutex, BlockingAndAsyncWaitersShareOneQueue) {
  Runtime rt(2, 1);
  AsyncMutex mutex;
  auto held = mutex.lock();
  std::mutex order_mutex;
  std::vector<std::string> order;
  auto note = [&](std::string who) {
    std::lock_guard l(order_mutex);
    order.push_back(std::move(who));
  };
  std::promise<void> async_done;
  // Queued before the thread starts, so a count of 2 below means that lock() has joined the queue
  // behind it.
  mutex.lock_async(rt, [&](AsyncMutex::Guard) { note("async 1"); });
  std::thread blocking([&] {
    auto g = mutex.lock();
    note("blocking");
  });
  // The blocking waiter must be queued before the last async one.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (mutex.waiting() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(mutex.try_lock());
  mutex.lock_async(rt, [&](AsyncMutex::Guard) {
    note("async 2");
    // "async 2" is served last, so once this promise is set the other two names are already in
    // `order`.
    async_done.set_value();
  });
  held.unlock();
  ASSERT_EQ(async_done.get_future().wait_for(30s), std::future_status::ready);
  blocking.join();
  EXPECT_EQ(order, (std::vector<std::string>{"async 1", "blocking", "async 2"}));
}

TEST(AsyncMutex, AGuardMovedAwayReleasesOnlyOnce) {
  AsyncMutex mutex;
  AsyncMutex::Guard outer;
  {
    auto g = mutex.try_lock();
    ASSERT_TRUE(g);
    // `outer` was empty, so the assignment releases nothing and just takes over the lock. `g` is
    // left empty, and its destruction at the closing brace must not free the mutex.
    outer = std::move(g);
    EXPECT_FALSE(g.owns_lock());
  }
  EXPECT_FALSE(mutex.try_lock());
  outer.unlock();
  // The first unlock() cleared the guard's pointer, so this one does nothing.
  outer.unlock();
  auto again = mutex.try_lock();
  EXPECT_TRUE(again);
}

}  // namespace
}  // namespace vorn
