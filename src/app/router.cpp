#include "app/router.hpp"

#include <exception>
#include <memory>

#include <spdlog/spdlog.h>

#include "core/error.hpp"
#include "runtime/runtime.hpp"

namespace vorn::app {

Router::Router(std::vector<ipc::Command> commands, ipc::AppHandle& app, ipc::ManagedStates& states)
    : commands_(std::move(commands)), app_(app), states_(states) {}

const ipc::Command* Router::find(std::string_view name) const {
  for (const auto& c : commands_)
    if (c.name == name) return &c;
  return nullptr;
}

void answer(ipc::Responder& responder, ipc::Call& call, const ipc::Command& command) {
  Result<json::Record> result = fail("");
  try {
    result = command.body(call);
  } catch (const std::exception& e) {
    spdlog::error("command {} threw: {}", command.name, e.what());
    result = fail(e.what());
  } catch (...) {
    result = fail(fmt("command {} failed", command.name));
  }
  // A deferred call is answered by whoever holds its Deferred; an error the body still returned
  // (it should not) would otherwise be a second answer.
  if (call.deferred()) {
    if (!result) spdlog::error("command {} failed after deferring its answer: {}", command.name, result.error().message());
    return;
  }
  if (result) {
    responder.resolve(std::move(*result));
  } else {
    responder.reject(json::Record(result.error().message()));
  }
}

bool Router::invoke(ipc::Invocation& invocation) {
  const ipc::Command* command = find(invocation.command);
  if (!command) return false;
  switch (command->mode) {
    case ipc::RunMode::Inline:
    case ipc::RunMode::Direct: {
      // Both run on the delivering thread before invoke() returns; they differ only in who reads
      // the arguments, which here is always the body.
      auto responder = invocation.responder;
      ipc::Call call(std::move(invocation), app_, states_);
      answer(*responder, call, *command);
      break;
    }
    case ipc::RunMode::Task: {
      auto call = std::make_shared<ipc::Call>(std::move(invocation), app_, states_);
      app_.runtime().spawn([call, command] { answer(call->responder(), *call, *command); });
      break;
    }
    case ipc::RunMode::Blocking: {
      auto call = std::make_shared<ipc::Call>(std::move(invocation), app_, states_);
      app_.runtime().spawn_blocking([call, command] { answer(call->responder(), *call, *command); });
      break;
    }
  }
  return true;
}

void Router::handle(ipc::Invocation invocation) {
  if (invoke(invocation)) return;
  if (invocation.responder)
    invocation.responder->reject(json::Record(fmt("Command {} not found", invocation.command)));
}

}  // namespace vorn::app
