#pragma once
// Reads a tool's argument record from the model's JSON arguments: an object by key (unknown
// keys ignored, null as absent for optional fields), or an array by position in the record's
// field order. The messages are the JSON reader's ("missing field `path`", "duplicate field
// `path`", "invalid type: ..."); each tool puts its own prefix before them.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "tools/tool.hpp"

namespace vorn::tools {

class ArgsReader {
 public:
  // `fields`: the record's field names in declaration order. The reader refers to `input`, which
  // must outlive it.
  static Result<ArgsReader> open(const ToolInput& input, std::initializer_list<std::string_view> fields);

  static Result<ArgsReader> open(ToolInput&&, std::initializer_list<std::string_view>) = delete;

  template <class Reader>
  auto required(std::string_view key, Reader reader) const -> decltype(reader(std::declval<const json::Value&>())) {
    const json::Value* v = find(key);
    if (!v) return std::unexpected(json::missing_field(key));
    return reader(*v);
  }

  // Absent or null gives `fallback`.
  template <class T, class Reader>
  Result<T> with_default(std::string_view key, Reader reader, T fallback) const {
    const json::Value* v = find(key);
    if (!v || v->is_null()) return fallback;
    return reader(*v);
  }

  template <class Reader>
  auto optional(std::string_view key, Reader reader) const
      -> Result<std::optional<typename decltype(reader(std::declval<const json::Value&>()))::value_type>> {
    const json::Value* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    auto r = reader(*v);
    if (!r) return std::unexpected(std::move(r).error());
    return std::optional(std::move(*r));
  }

 private:
  ArgsReader(const json::Value& value, std::vector<std::string_view> fields)
      : value_(&value), fields_(std::move(fields)) {}
  const json::Value* find(std::string_view key) const;

  const json::Value* value_;
  std::vector<std::string_view> fields_;
};

}  // namespace vorn::tools
