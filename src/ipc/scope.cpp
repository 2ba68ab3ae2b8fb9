// scope_resolve, project_init, mark_ignored: which scope a folder is in, making it a project,
// and never offering set-up for it again. The work runs on the blocking pool.
#include <exception>

#include "ipc/commands.hpp"
#include "runtime/runtime.hpp"
#include "scope/marker.hpp"
#include "scope/resolve.hpp"
#include "store/scope_dto.hpp"
#include "store/vorn_db.hpp"

namespace vorn::ipc {
namespace {

// Runs `work` on the blocking pool and waits; a task that dies without an answer is reported
// as the runtime's failure.
template <class F>
Result<json::Record> on_blocking_pool(Call& call, F work) {
  try {
    return call.app().runtime().blocking(std::move(work)).get();
  } catch (const std::exception& e) {
    return fail(fmt("spawn_blocking 失败: {}", e.what()));
  }
}

Result<std::shared_ptr<store::VornDb>> store_of(Call& call) {
  if (!call.states().db) return fail("VornDb 未初始化");
  return call.states().db;
}

Result<json::Record> scope_resolve(Call& call) {
  VORN_TRY(db, store_of(call));
  VORN_TRY(cwd, call.text("cwd"));
  return on_blocking_pool(call, [db, cwd]() -> Result<json::Record> {
    auto scope = scope::resolve_scope(cwd, *db);
    if (!scope) return fail(fmt("解析作用域失败: {}", scope.error().message()));
    return store::to_json(*scope);
  });
}

Result<json::Record> project_init(Call& call) {
  VORN_TRY(db, store_of(call));
  VORN_TRY(cwd, call.text("cwd"));
  VORN_TRY(name, call.text("name"));
  return on_blocking_pool(call, [db, cwd, name]() -> Result<json::Record> {
    VORN_TRY(created, scope::init_project(cwd, name, *db));
    json::Record out = json::Record::object();
    out["uuid"] = created.uuid;
    out["root_path"] = created.root_path;
    out["name"] = created.name;
    return out;
  });
}

Result<json::Record> mark_ignored(Call& call) {
  VORN_TRY(db, store_of(call));
  VORN_TRY(cwd, call.text("cwd"));
  return on_blocking_pool(call, [db, cwd]() -> Result<json::Record> {
    VORN_TRY_VOID(scope::mark_ignored(cwd, *db));
    return json::Record();
  });
}

constexpr Command kCommands[] = {
    {"scope_resolve", RunMode::Task, scope_resolve},
    {"project_init", RunMode::Task, project_init},
    {"mark_ignored", RunMode::Task, mark_ignored},
};

}  // namespace

std::span<const Command> scope_commands() { return kCommands; }

}  // namespace vorn::ipc
