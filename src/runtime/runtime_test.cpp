#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_LE(ticks, seen + 1);
}

}  // namespace
}  // namespace vorn
