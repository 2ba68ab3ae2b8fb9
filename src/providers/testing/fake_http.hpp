#pragma once
// Scripted stand-ins for the HTTP transport: a body that hands out given pieces (and optionally
// fails at its end), and a client that records requests and answers from a script.
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "providers/http.hpp"

namespace vorn::providers::testing {

class FakeBody final : public ResponseBody {
 public:
  explicit FakeBody(std::vector<std::string> pieces, std::optional<std::string> failure = std::nullopt)
      : pieces_(pieces.begin(), pieces.end()), failure_(std::move(failure)) {}

  Result<std::optional<std::string>> next_chunk() override {
    if (!pieces_.empty()) {
      std::string piece = std::move(pieces_.front());
      pieces_.pop_front();
      return std::optional(std::move(piece));
    }
    if (failure_) {
      std::string text = std::move(*failure_);
      failure_.reset();
      return fail(text);
    }
    return std::optional<std::string>();
  }

 private:
  std::deque<std::string> pieces_;
  std::optional<std::string> failure_;
};

// Splits `text` into pieces of `size` bytes (the last may be shorter).
inline std::vector<std::string> pieces_of(std::string_view text, size_t size) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size(); i += size) out.emplace_back(text.substr(i, size));
  return out;
}

struct FakeAnswer {
  uint16_t status = 200;
  std::vector<std::string> pieces;
  std::optional<std::string> failure;          // the body fails after its pieces
  std::optional<std::string> send_failure;     // the request fails before any head
  std::string content_type = "text/event-stream";

  static FakeAnswer with_status(uint16_t status, std::vector<std::string> pieces = {},
                                std::string content_type = "text/event-stream") {
    FakeAnswer a;
    a.status = status;
    a.pieces = std::move(pieces);
    a.content_type = std::move(content_type);
    return a;
  }
  static FakeAnswer unreachable(std::string client_text) {
    FakeAnswer a;
    a.send_failure = std::move(client_text);
    return a;
  }
};

class FakeHttpClient final : public HttpClient {
 public:
  explicit FakeHttpClient(FakeAnswer answer) : answer_(std::move(answer)) {}

  Result<HttpResponse> post(const HttpRequest& request, CancelHandle) const override {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    if (answer_.send_failure) return fail(*answer_.send_failure);
    HttpResponse response;
    response.status = answer_.status;
    response.content_type = answer_.content_type;
    response.body = std::make_unique<FakeBody>(answer_.pieces, answer_.failure);
    return response;
  }

  std::vector<HttpRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  FakeAnswer answer_;
  mutable std::mutex mutex_;
  mutable std::vector<HttpRequest> requests_;
};

}  // namespace vorn::providers::testing
