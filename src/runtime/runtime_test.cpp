/*
 * Exercises both pools, the ticker's stopping rules and shutdown. Where the test thread stops
 * something, it first waits for a promise or counter set by the running work, so the stop is known
 * to meet work that has begun.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "runtime/runtime.hpp"

namespace vorn {
namespace {

TEST(Runtime, RunsTasksOnBothPools) {
  Runtime rt(2, 2);
  std::promise<int> p;
  rt.spawn([&] { p.set_value(7); });
  EXPECT_EQ(p.get_future().get(), 7);
  EXPECT_EQ(rt.blocking([] { return 42; }).get(), 42);
}

TEST(Runtime, TickerTicksUntilStopped) {
  Runtime rt(2, 1);
  std::atomic<int> ticks{0};
  Ticker t(rt, std::chrono::milliseconds(5), [&] { ++ticks; });
  while (ticks < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  t.stop();
  int seen = ticks;
  // 30 ms spans six periods of 5 ms, enough for a ticker still running to pass the bound below.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_LE(ticks, seen + 1);
}

TEST(Runtime, StopWaitsForATickUnderWay) {
  // stop() used to return while a tick was still running, so a tick could go on using state
  // that the ticker's owner destroyed right after stopping it.
  Runtime rt(2, 1);
  std::promise<void> entered;
  std::atomic<bool> entered_once{false}, finished{false};
  Ticker t(rt, std::chrono::milliseconds(1), [&] {
    // Later ticks leave here, since a second set_value() on the promise would throw.
    if (entered_once.exchange(true)) return;
    entered.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    finished = true;
  });
  entered.get_future().wait();
  t.stop();
  // A false value would mean that stop() returned during the tick's 100 ms sleep.
  EXPECT_TRUE(finished);
}

TEST(Runtime, TickerMayStopItselfFromItsTick) {
  Runtime rt(2, 1);
  std::atomic<int> ticks{0};
  std::promise<void> done;
  std::unique_ptr<Ticker> t;
  std::mutex created;
  // The first tick can fire before the new ticker has been assigned to `t`; it blocks on this
  // mutex until the assignment is done.
  std::unique_lock hold(created);
  t = std::make_unique<Ticker>(rt, std::chrono::milliseconds(1), [&] {
    std::lock_guard wait_for_creation(created);
    if (++ticks == 1) {
      t->stop();
      done.set_value();
    }
  });
  hold.unlock();
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Destroying the ticker waits for the tick to return, so the count read next is final.
  t.reset();
  EXPECT_EQ(ticks, 1);
}

TEST(Runtime, ShutdownLetsRunningTasksFinish) {
  Runtime rt(2, 1);
  std::promise<void> started;
  std::atomic<bool> finished{false};
  rt.spawn([&] {
    started.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    finished = true;
  });
  // A task that had not begun would be dropped by shutdown(), so its start is awaited first.
  started.get_future().wait();
  rt.shutdown();
  EXPECT_TRUE(finished);
  rt.shutdown();
}

}  // namespace
}  // namespace vorn
