/*
 * Checks a provider by starting a minimal chat stream and reading one event from it, then reports
 * success, elapsed milliseconds and a user-facing message. The asynchronous function does the work
 * in two steps: the first continuation receives the opened stream or an error, the second receives
 * the first event. One cancellation object carries the deadline through both. The blocking
 * function wraps the same path in a promise.
 */
#include "providers/connection_check.hpp"

#include <future>

namespace vorn::providers {

json::Record to_json(const ConnectionTestResult& result) {
  json::Record out = json::Record::object();
  out["ok"] = result.ok;
  out["elapsed_ms"] = result.elapsed_ms;
  out["message"] = result.message;
  return out;
}

void test_connection_async(std::shared_ptr<const Provider> provider, std::chrono::milliseconds limit,
                           std::function<void(ConnectionTestResult)> done) {
  if (!provider) return done({false, 0, "provider 未配置或已禁用"});
  auto models = provider->models();
  if (models.empty()) return done({false, 0, "provider 无可用模型"});

  ChatRequest request;
  request.model = models.front().id;
  request.messages.push_back(Message{Role::User, std::string("ping")});
  request.max_tokens = 1;
  request.temperature = 0.0f;

  const auto started = Cancellation::Clock::now();
  // The deadline stops the exchange itself, so nothing keeps running once the limit has passed.
  auto cancel = std::make_shared<Cancellation>(started + limit);
  auto elapsed = [started] {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Cancellation::Clock::now() - started).count());
  };
  auto timed_out = [](uint64_t ms) { return ConnectionTestResult{false, ms, "超时（10s）"}; };

  // Captures are copies because this function may have returned by the time the continuation runs.
  provider->chat_stream_async(std::move(request), cancel, [=](ChatStreamResult stream) {
    if (!stream) {
      uint64_t ms = elapsed();
      // The deadline is asked about before the error kind, because an exchange stopped by it also
      // arrives here as an error and would otherwise be described as some other failure.
      if (cancel->deadline_passed()) return done(timed_out(ms));
      const ProviderError& e = stream.error();
      switch (e.kind()) {
        case ProviderError::Kind::Http:
        case ProviderError::Kind::Timeout: return done({false, ms, fmt("网络错误：{}", e.display())});
        case ProviderError::Kind::Auth: return done({false, ms, "API key 无效（401/403）"});
        case ProviderError::Kind::RateLimited: return done({false, ms, "触发限流（429）"});
        case ProviderError::Kind::Protocol: return done({false, ms, fmt("协议错误：{}", e.detail())});
        case ProviderError::Kind::Config:
        case ProviderError::Kind::Other: return done({false, ms, e.display()});
      }
      return done({false, ms, e.display()});
    }
    // Shared ownership lets the continuation be copied, which std::function requires of its
    // target.
    std::shared_ptr<EventStream> held(std::move(*stream));
    // The continuation holds the stream until the first event is in; dropping it then ends the
    // exchange.
    held->next_async([=, keep = held](std::optional<StreamEvent> first) mutable {
      uint64_t ms = elapsed();
      // Success is the starting assumption: a first event other than StreamError, or a stream that
      // ends without an event, leaves it in place.
      ConnectionTestResult result{true, ms, fmt("OK ({} ms)", std::to_string(ms))};
      if (first) {
        if (const auto* error = std::get_if<StreamError>(&*first)) {
          result = cancel->deadline_passed() ? timed_out(ms)
                                             : ConnectionTestResult{false, ms, ProviderError::other(error->message).display()};
        }
      }
      done(std::move(result));
    });
  });
}

ConnectionTestResult test_connection(std::shared_ptr<const Provider> provider, std::chrono::milliseconds limit) {
  std::promise<ConnectionTestResult> result;
  auto answer = result.get_future();
  // Capturing the local promise by reference works because get() keeps this frame alive until the
  // callback has set the value.
  test_connection_async(std::move(provider), limit, [&result](ConnectionTestResult r) { result.set_value(std::move(r)); });
  return answer.get();
}

}  // namespace vorn::providers
