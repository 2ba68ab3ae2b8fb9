// The application shell's own command.
#include "ipc/commands.hpp"

namespace vorn::ipc {

namespace {

// Ends the application with status 0 whatever `ui.confirm_quit` says: the user has already
// confirmed. Exiting this way raises no new close request, so the question is not asked again;
// the exit handler still records the exit and flushes the analytics queue.
Result<json::Record> app_quit_confirmed(Call& call) {
  call.app().exit(0);
  return json::Record(nullptr);
}

constexpr Command kCommands[] = {
    {"app_quit_confirmed", RunMode::Inline, app_quit_confirmed},
};

}  // namespace

std::span<const Command> app_commands() { return kCommands; }

}  // namespace vorn::ipc
