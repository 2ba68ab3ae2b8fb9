#pragma once
// The event stream both protocols share: server-sent items in, provider-neutral events out. The
// events decoded from one item are handed out one per read.
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "providers/sse.hpp"

namespace vorn::providers {

template <class Decoder>
class DecodedStream final : public EventStream {
 public:
  explicit DecodedStream(std::unique_ptr<ResponseBody> body) : reader_(std::move(body)) {}

  std::optional<StreamEvent> next() override {
    while (pending_.empty()) {
      auto item = reader_.next();
      if (!item) return std::nullopt;
      std::vector<StreamEvent> out;
      decoder_.decode(*item, out);
      for (auto& e : out) pending_.push_back(std::move(e));
    }
    StreamEvent e = std::move(pending_.front());
    pending_.pop_front();
    return e;
  }

  void next_async(std::function<void(std::optional<StreamEvent>)> done) override {
    while (pending_.empty()) {
      bool would_wait = false;
      auto item = reader_.poll(would_wait);
      if (would_wait) {
        // The caller keeps this stream alive until `done` has run, so it outlives the wait.
        reader_.when_ready([this, done = std::move(done)]() mutable { next_async(std::move(done)); });
        return;
      }
      if (!item) return done(std::nullopt);
      std::vector<StreamEvent> out;
      decoder_.decode(*item, out);
      for (auto& e : out) pending_.push_back(std::move(e));
    }
    StreamEvent e = std::move(pending_.front());
    pending_.pop_front();
    done(std::move(e));
  }

 private:
  SseReader reader_;
  Decoder decoder_;
  std::deque<StreamEvent> pending_;
};

}  // namespace vorn::providers
