#pragma once
// The command tables of every area. An area's table exists once its file (src/ipc/<area>.cpp) is
// in the tree; the build defines VORN_IPC_HAS_<AREA> for each file it finds, and all_commands()
// joins the tables that exist. A command whose area is not built is simply not there.
#include <span>
#include <vector>

#include "ipc/command.hpp"

namespace vorn::ipc {

std::span<const Command> fs_commands();             // fs_tree, fs_read_text, fs_read_preview, file_write
std::span<const Command> shell_commands();          // shell_open
std::span<const Command> settings_commands();       // settings_get, settings_update, settings_reset
std::span<const Command> ai_commands();             // list_providers, ai_*
std::span<const Command> providers_commands();      // providers_*
std::span<const Command> safety_commands();         // safety_*
std::span<const Command> scope_commands();          // scope_resolve, project_init, mark_ignored
std::span<const Command> conversations_commands();  // conv_*
std::span<const Command> system_commands();         // system_metrics_start
std::span<const Command> update_commands();         // update_check
std::span<const Command> browser_commands();        // browser_*
std::span<const Command> session_commands();        // session_*, tab_get_metadata, snapshots
std::span<const Command> app_commands();            // app_quit_confirmed (the router's own)

// Every command of the areas that are built, in the table order of the router.
std::vector<Command> all_commands();

}  // namespace vorn::ipc
