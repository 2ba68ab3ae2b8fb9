#pragma once
// Space in a buffer used round and round, handed out in regions that come back in any order.
// The page extension copies each run of frames into one buffer of the page's engine and gets a
// region back once the page is done with every event in it. Header only, not thread-safe.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace vorn::shell {

class RingSpace {
 public:
  struct Region {
    uint64_t id;
    size_t at;
  };

  explicit RingSpace(size_t capacity) : capacity_(capacity) {}

  // Room for `size` bytes in one piece after what is in use, or nothing while there is none
  // (the caller then keeps the bytes elsewhere).
  std::optional<Region> take(size_t size) {
    if (size == 0 || size > capacity_) return std::nullopt;
    size_t at = 0;
    if (!in_use_.empty()) {
      const size_t tail = in_use_.front().at;
      if (head_ > tail) {  // in use: [tail, head); free: after head, and before tail
        if (size <= capacity_ - head_) at = head_;
        else if (size <= tail) at = 0;
        else return std::nullopt;
      } else {  // in use: [tail, end) and [0, head); free: [head, tail)
        if (size > tail - head_) return std::nullopt;
        at = head_;
      }
    }
    head_ = at + size;
    in_use_.push_back({next_id_, at, false});
    return Region{next_id_++, at};
  }

  // The region is free again; unknown or already given back: nothing happens.
  void give_back(uint64_t id) {
    for (auto& r : in_use_) {
      if (r.id == id) r.free = true;
    }
    while (!in_use_.empty() && in_use_.front().free) in_use_.pop_front();
    if (in_use_.empty()) head_ = 0;
  }

  size_t regions_in_use() const { return in_use_.size(); }

 private:
  struct Used {
    uint64_t id;
    size_t at;
    bool free;
  };
  const size_t capacity_;
  std::deque<Used> in_use_;  // in the order taken
  size_t head_ = 0;          // end of the region taken last
  uint64_t next_id_ = 0;
};

}  // namespace vorn::shell
