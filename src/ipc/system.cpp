// system_metrics_start: starts the metrics loop unless the set-up step already did.
#include <array>

#include "ipc/commands.hpp"
#include "platform/system_monitor.hpp"
#include "session/manager.hpp"

namespace vorn::ipc {

namespace {

Result<json::Record> system_metrics_start(Call& call) {
  auto& states = call.states();
  if (states.monitor) {
    platform::start_metrics_loop(call.app().runtime(), call.app(), *states.monitor,
                                 states.sessions ? session::session_counter(states.sessions) : nullptr);
  }
  return json::Record(nullptr);
}

constexpr std::array kCommands{
    Command{"system_metrics_start", RunMode::Task, system_metrics_start},
};

}  // namespace

std::span<const Command> system_commands() { return kCommands; }

}  // namespace vorn::ipc
