#pragma once
// Builds the tools' parameter schemas. json::Value keeps object keys in byte order, which is the
// order the schemas go out in.
#include <initializer_list>
#include <optional>
#include <string_view>

#include "core/json.hpp"

namespace vorn::tools {

struct Property {
  std::string_view name;
  std::string_view type;
  std::optional<std::string_view> description = std::nullopt;
  std::optional<int64_t> default_value = std::nullopt;
  std::optional<int64_t> maximum = std::nullopt;
};

// {"properties": {...}, "required": [...], "type": "object"}; `required` none leaves the key out.
inline json::Value object_schema(std::initializer_list<Property> properties,
                                 std::optional<std::initializer_list<std::string_view>> required) {
  json::Value props = json::Value::object();
  for (const Property& p : properties) {
    json::Value entry = json::Value::object();
    entry["type"] = p.type;
    if (p.description) entry["description"] = *p.description;
    if (p.default_value) entry["default"] = *p.default_value;
    if (p.maximum) entry["maximum"] = *p.maximum;
    props[std::string(p.name)] = std::move(entry);
  }
  json::Value schema = json::Value::object();
  schema["type"] = "object";
  schema["properties"] = std::move(props);
  if (required) {
    json::Value list = json::Value::array();
    for (std::string_view name : *required) list.push_back(name);
    schema["required"] = std::move(list);
  }
  return schema;
}

}  // namespace vorn::tools
