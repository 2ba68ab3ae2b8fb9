/*
 * Joins the command tables of the built areas into one vector, appended in the fixed order of the
 * blocks below. Names are not compared, so the same name in two tables would give two entries.
 */
#include "ipc/commands.hpp"

namespace vorn::ipc {

std::vector<Command> all_commands() {
  std::vector<Command> out;
  // Nothing calls the lambda when no area macro is defined, so the attribute prevents an
  // unused-variable warning.
  [[maybe_unused]] auto add = [&out](std::span<const Command> table) {
    out.insert(out.end(), table.begin(), table.end());
  };
#ifdef VORN_IPC_HAS_FS
  add(fs_commands());
#endif
#ifdef VORN_IPC_HAS_SHELL
  add(shell_commands());
#endif
#ifdef VORN_IPC_HAS_SETTINGS
  add(settings_commands());
#endif
#ifdef VORN_IPC_HAS_AI
  add(ai_commands());
#endif
#ifdef VORN_IPC_HAS_PROVIDERS
  add(providers_commands());
#endif
#ifdef VORN_IPC_HAS_SAFETY
  add(safety_commands());
#endif
#ifdef VORN_IPC_HAS_SCOPE
  add(scope_commands());
#endif
#ifdef VORN_IPC_HAS_CONVERSATIONS
  add(conversations_commands());
#endif
#ifdef VORN_IPC_HAS_SYSTEM
  add(system_commands());
#endif
#ifdef VORN_IPC_HAS_UPDATE
  add(update_commands());
#endif
#ifdef VORN_IPC_HAS_BROWSER
  add(browser_commands());
#endif
#ifdef VORN_IPC_HAS_SESSION
  add(session_commands());
#endif
#ifdef VORN_IPC_HAS_APP
  add(app_commands());
#endif
  return out;
}

}  // namespace vorn::ipc
