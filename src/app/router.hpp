#pragma once
// The IPC command router: matches a page call's name among the commands of the areas that are
// built, and runs the command's body inline, by a direct call, or as a task on the runtime.
//
// Thread rules: invoke() runs on the shell's delivery thread (never the window's main thread), so
// the inline and direct commands - file-tree and editor reads, the tab snapshot file - hold up
// only the delivery of later calls, not the window. Task commands run on the runtime's workers.
// The router holds no lock and no state besides its fixed table.
#include <string_view>
#include <vector>

#include "ipc/command.hpp"

namespace vorn::app {

class Router {
 public:
  Router(std::vector<ipc::Command> commands, ipc::AppHandle& app, ipc::ManagedStates& states);

  // Answers false, leaving `invocation` untouched and unanswered, when the name is not a command;
  // otherwise the call now belongs to the router, which answers it exactly once.
  bool invoke(ipc::Invocation& invocation);

  // invoke(), and "Command <name> not found" for a name that is not a command.
  void handle(ipc::Invocation invocation);

  // Exact, case-sensitive match; no allocation.
  const ipc::Command* find(std::string_view name) const;

 private:
  std::vector<ipc::Command> commands_;
  ipc::AppHandle& app_;
  ipc::ManagedStates& states_;
};

// Resolves with the body's value, or rejects with the outermost message of its failure (or of an
// exception that escaped it: none may cross into the shell).
void answer(ipc::Responder& responder, ipc::Call& call, const ipc::Command& command);

}  // namespace vorn::app
