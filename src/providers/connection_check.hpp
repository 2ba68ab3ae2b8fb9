#pragma once
// The one-token request behind the settings page's "test connection" button.
#include <chrono>
#include <cstdint>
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

}  // namespace vorn::providers
