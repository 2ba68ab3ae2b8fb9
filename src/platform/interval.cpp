/*
 * Runs a callback on a time grid by arming one timer at a time: each pass arms the next wait after
 * the callback returns, which is why passes cannot overlap. The pending wait holds a shared
 * pointer to the state. The mutex guards the stop flag and the timer.
 */
#include "platform/interval.hpp"

#include <mutex>

namespace vorn::platform {

struct Interval::State : std::enable_shared_from_this<Interval::State> {
  using Clock = std::chrono::steady_clock;
  asio::steady_timer timer;
  std::chrono::nanoseconds period;
  MissedTicks missed;
  std::function<bool()> tick;
  Clock::time_point origin;
  int64_t index = 0;  // grid index of the tick being waited for or run
  std::mutex mutex;
  bool stopped = false;

  State(Runtime& rt, std::chrono::nanoseconds p, MissedTicks m, std::function<bool()> t)
      : timer(rt.io()), period(p), missed(m), tick(std::move(t)), origin(Clock::now()) {}

  void arm(Clock::time_point at) {
    std::lock_guard lock(mutex);
    if (stopped) return;
    timer.expires_at(at);
    timer.async_wait([self = shared_from_this()](const std::error_code& ec) {
      if (ec) return;
      self->run();
    });
  }

  void run() {
    {
      std::lock_guard lock(mutex);
      // Cancelling cannot recall a completion that is already queued, so the flag is checked again
      // here. The lock is released before the callback, which may therefore call stop() itself.
      if (stopped) return;
    }
    if (!tick()) {
      std::lock_guard lock(mutex);
      stopped = true;
      return;
    }
    auto now = Clock::now();
    if (missed == MissedTicks::Burst) {
      ++index;
      arm(origin + period * index);
      return;
    }
    // With a 10 ms period and a first pass ending at 35 ms, index becomes 3 and one tick fires at
    // once; if that ends at 36 ms, the next is due at 40.
    int64_t latest = (now - origin) / period;  // the last grid point not after now
    if (latest > index) {
      index = latest;
      arm(now);
    } else {
      ++index;
      arm(origin + period * index);
    }
  }
};

std::shared_ptr<Interval> Interval::start(Runtime& runtime, std::chrono::nanoseconds period, MissedTicks missed,
                                          std::function<bool()> tick) {
  auto state = std::make_shared<State>(runtime, period, missed, std::move(tick));
  state->arm(state->origin);
  return std::make_shared<Interval>(state);
}

void Interval::stop() {
  std::lock_guard lock(state_->mutex);
  state_->stopped = true;
  state_->timer.cancel();
}

bool Interval::stopped() const {
  std::lock_guard lock(state_->mutex);
  return state_->stopped;
}

}  // namespace vorn::platform
