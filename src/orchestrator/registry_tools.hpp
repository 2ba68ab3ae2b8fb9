#pragma once
// The application's tools for the agent: the tool registry made at start-up and command safety,
// bound to one run's context and whitelist.
#include <memory>

#include "orchestrator/state.hpp"
#include "tools/tool.hpp"

namespace vorn::agent {

std::shared_ptr<const AgentTools> registry_agent_tools(std::shared_ptr<const tools::ToolRegistry> registry);

}  // namespace vorn::agent
