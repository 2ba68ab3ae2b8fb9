#pragma once
// The scope of a working directory as it travels between the page and the back end.
#include <string>

#include "core/error.hpp"
#include "core/json.hpp"

namespace vorn::store {

struct ScopeDto {
  enum class Kind { Global, Project, NeedsInit };
  Kind kind = Kind::Global;
  std::string uuid;       // Project only: lower-case hyphenated
  std::string root_path;  // Project only
  std::string cwd;        // NeedsInit only

  static ScopeDto global() { return {}; }
  static ScopeDto project(std::string uuid, std::string root_path) {
    return {Kind::Project, std::move(uuid), std::move(root_path), {}};
  }
  static ScopeDto needs_init(std::string cwd) { return {Kind::NeedsInit, {}, {}, std::move(cwd)}; }
  bool operator==(const ScopeDto&) const = default;
};

// Reads {"kind": "global" | "project" {uuid, root_path} | "needs_init" {cwd}}; other keys are
// ignored. Messages follow the JSON reader's ("missing field `uuid`", "unknown variant ...").
Result<ScopeDto> read_scope_dto(const json::Value& value);

// {"kind", ...} with `kind` first and the variant's fields in declared order.
json::Record to_json(const ScopeDto& scope);

// The project's uuid as carried, or "_global_" for the global and the undecided scope.
std::string scope_key(const ScopeDto& scope);

}  // namespace vorn::store
