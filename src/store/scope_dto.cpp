/*
 * Converts a scope to and from its tagged JSON form and derives the key that selects a scope's
 * database. The kind tag decides which fields are read or written.
 */
#include "store/scope_dto.hpp"

#include "store/vorn_db.hpp"

namespace vorn::store {

Result<ScopeDto> read_scope_dto(const json::Value& value) {
  VORN_TRY(object, json::ObjectReader::open(value, "internally tagged enum ScopeDto"));
  // Looked up by hand so that a missing tag and a tag of the wrong type give different messages.
  const json::Value* tag = object.find("kind");
  if (!tag) return fail(json::missing_field("kind"));
  if (!tag->is_string()) return fail(json::invalid_type(*tag, "variant identifier"));
  const std::string& kind = tag->get_ref<const std::string&>();
  if (kind == "global") return ScopeDto::global();
  if (kind == "project") {
    // The first missing or mistyped field ends the read, so uuid is reported before root_path.
    VORN_TRY(uuid, object.required("uuid", json::read_string));
    VORN_TRY(root_path, object.required("root_path", json::read_string));
    return ScopeDto::project(std::move(uuid), std::move(root_path));
  }
  if (kind == "needs_init") {
    VORN_TRY(cwd, object.required("cwd", json::read_string));
    return ScopeDto::needs_init(std::move(cwd));
  }
  return fail(fmt("unknown variant `{}`, expected one of `global`, `project`, `needs_init`", kind));
}

json::Record to_json(const ScopeDto& scope) {
  json::Record out = json::Record::object();
  switch (scope.kind) {
    case ScopeDto::Kind::Global:
      out["kind"] = "global";
      break;
    case ScopeDto::Kind::Project:
      out["kind"] = "project";
      out["uuid"] = scope.uuid;
      out["root_path"] = scope.root_path;
      break;
    case ScopeDto::Kind::NeedsInit:
      out["kind"] = "needs_init";
      out["cwd"] = scope.cwd;
      break;
  }
  return out;
}

// A folder that still needs init shares the global scope's database.
std::string scope_key(const ScopeDto& scope) {
  if (scope.kind == ScopeDto::Kind::Project) return scope.uuid;
  return std::string(kGlobalScopeKey);
}

}  // namespace vorn::store
