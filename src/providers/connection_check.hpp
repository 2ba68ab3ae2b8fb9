#pragma once
// The one-token request behind the settings page's "test connection" button.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/json.hpp"
#include "providers/provider.hpp"

namespace vorn::providers {

struct ConnectionTestResult {
  bool ok = false;
  uint64_t elapsed_ms = 0;
  std::string message;
};
json::Record to_json(const ConnectionTestResult& result);

// Sends "ping" with max_tokens 1 to the provider's first model and reads the first stream item,
// both within `limit`. A null provider is one that is not configured or disabled. Never fails:
// every outcome is described in the result.
ConnectionTestResult test_connection(std::shared_ptr<const Provider> provider,
                                     std::chrono::milliseconds limit = std::chrono::seconds(10));
// The same without holding a thread while the network is waited for: `done` gets the result on
// any thread (the HTTP client's, or the caller's when no request is sent) and must not wait.
void test_connection_async(std::shared_ptr<const Provider> provider, std::chrono::milliseconds limit,
                           std::function<void(ConnectionTestResult)> done);

}  // namespace vorn::providers
