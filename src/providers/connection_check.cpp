#include "providers/connection_check.hpp"

namespace vorn::providers {

json::Record to_json(const ConnectionTestResult& result) {
  json::Record out = json::Record::object();
  out["ok"] = result.ok;
  out["elapsed_ms"] = result.elapsed_ms;
  out["message"] = result.message;
  return out;
}

ConnectionTestResult test_connection(std::shared_ptr<const Provider> provider, std::chrono::milliseconds limit) {
  if (!provider) return {false, 0, "provider 未配置或已禁用"};
  auto models = provider->models();
  if (models.empty()) return {false, 0, "provider 无可用模型"};

  ChatRequest request;
  request.model = models.front().id;
  request.messages.push_back(Message{Role::User, std::string("ping")});
  request.max_tokens = 1;
  request.temperature = 0.0f;

  const auto started = Cancellation::Clock::now();
  // The deadline stops the exchange itself, so nothing keeps running once the limit has passed.
  auto cancel = std::make_shared<Cancellation>(started + limit);
  auto elapsed = [&] {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Cancellation::Clock::now() - started).count());
  };
  auto timed_out = [&](uint64_t ms) { return ConnectionTestResult{false, ms, "超时（10s）"}; };

  auto stream = provider->chat_stream(std::move(request), cancel);
  if (!stream) {
    uint64_t ms = elapsed();
    if (cancel->deadline_passed()) return timed_out(ms);
    const ProviderError& e = stream.error();
    switch (e.kind()) {
      case ProviderError::Kind::Http:
      case ProviderError::Kind::Timeout: return {false, ms, fmt("网络错误：{}", e.display())};
      case ProviderError::Kind::Auth: return {false, ms, "API key 无效（401/403）"};
      case ProviderError::Kind::RateLimited: return {false, ms, "触发限流（429）"};
      case ProviderError::Kind::Protocol: return {false, ms, fmt("协议错误：{}", e.detail())};
      case ProviderError::Kind::Config:
      case ProviderError::Kind::Other: return {false, ms, e.display()};
    }
  }
  auto first = (*stream)->next();
  uint64_t ms = elapsed();
  if (first) {
    if (const auto* error = std::get_if<StreamError>(&*first)) {
      if (cancel->deadline_passed()) return timed_out(ms);
      return {false, ms, ProviderError::other(error->message).display()};
    }
  }
  return {true, ms, fmt("OK ({} ms)", std::to_string(ms))};
}

}  // namespace vorn::providers
