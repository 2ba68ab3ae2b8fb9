#pragma once
// A periodic loop on the runtime's workers whose first tick is due at once. Passes never
// overlap; what happens to ticks that fell due during a long pass is the caller's choice.
#include <chrono>
#include <functional>
#include <memory>

#include "runtime/runtime.hpp"

namespace vorn::platform {

enum class MissedTicks {
  // One late tick fires when the pass ends, then the loop returns to the grid of the first tick.
  Skip,
  // Every tick that fell due fires, back to back, until the loop is on schedule again.
  Burst,
};

class Interval {
 public:
  // `tick` runs on a worker thread; returning false ends the loop. The loop keeps itself alive:
  // dropping the handle does not stop it, stop() does.
  static std::shared_ptr<Interval> start(Runtime& runtime, std::chrono::nanoseconds period,
                                         MissedTicks missed, std::function<bool()> tick);
  // Any thread. A pass already running finishes; no tick starts afterwards.
  void stop();
  bool stopped() const;

  struct State;
  explicit Interval(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vorn::platform
