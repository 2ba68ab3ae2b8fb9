#pragma once
// The agent's managed state. Created once at start-up and shared by reference with the commands
// that name it.
#include <memory>

#include "providers/registry.hpp"

namespace vorn::agent {

class AiState {
 public:
  explicit AiState(providers::ProviderRegistry providers)
      : registry(std::make_shared<providers::SharedRegistry>(std::move(providers))) {}

  // The usable providers. Read-locked for lookups; replaced whole when the provider settings are
  // saved.
  std::shared_ptr<providers::SharedRegistry> registry;
};

}  // namespace vorn::agent
