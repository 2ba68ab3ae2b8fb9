#pragma once
// Strict JSON reading. nlohmann's DOM keeps the last of two equal keys without a word, so parsing
// goes through a callback that notices a key given twice. Readers of typed values produce the
// messages users see in argument errors: "invalid type: string \"x\", expected u32",
// "missing field `id`", "duplicate field `id`".
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace vorn::json {

using Value = nlohmann::json;           // free-form values: keys in ascending byte order
using Record = nlohmann::ordered_json;  // records with declared fields: declaration order

// Parses a whole document. A syntax error fails with the parser's message; an object holding a
// key twice fails with "duplicate field `key`".
Result<Value> parse_strict(std::string_view text);

// The arguments object of a command. A key given twice inside one argument's value is remembered
// against that argument, so the failure is reported when (and only when) that argument is read.
struct Args {
  Value object = Value::object();
  std::map<std::string, std::string, std::less<>> duplicates;  // argument key -> duplicated field
};
Result<Args> parse_args(std::string_view text);

// "string \"x\"", "integer `5`", "floating point `1.5`", "boolean `true`", "null", "sequence", "map".
std::string describe(const Value& value);
Error invalid_type(const Value& value, std::string_view expected);
Error invalid_value(const Value& value, std::string_view expected);
Error missing_field(std::string_view name);
Error duplicate_field(std::string_view name);

Result<std::string> read_string(const Value& value);
Result<bool> read_bool(const Value& value);
Result<uint16_t> read_u16(const Value& value);
Result<uint32_t> read_u32(const Value& value);
Result<uint64_t> read_u64(const Value& value);
Result<int64_t> read_i64(const Value& value);
Result<double> read_f64(const Value& value);       // any number
Result<float> read_f32(const Value& value);        // any number, nearest 32-bit float
Result<std::vector<std::string>> read_string_list(const Value& value);

// Reads the fields of one JSON object. Unknown keys are ignored; a null counts as absent for
// optional fields and as a wrong type for required ones, as serde does.
class ObjectReader {
 public:
  // Fails with "invalid type: <found>, expected <expected>" when `value` is not an object.
  static Result<ObjectReader> open(const Value& value, std::string_view expected);

  const Value* find(std::string_view key) const;

  template <class Reader>
  auto required(std::string_view key, Reader reader) const -> decltype(reader(std::declval<const Value&>())) {
    const Value* v = find(key);
    if (!v) return std::unexpected(missing_field(key));
    return reader(*v);
  }

  // Absent or null gives `fallback`.
  template <class T, class Reader>
  Result<T> with_default(std::string_view key, Reader reader, T fallback) const {
    const Value* v = find(key);
    if (!v || v->is_null()) return fallback;
    return reader(*v);
  }

  template <class Reader>
  auto optional(std::string_view key, Reader reader) const
      -> Result<std::optional<typename decltype(reader(std::declval<const Value&>()))::value_type>> {
    const Value* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    auto r = reader(*v);
    if (!r) return std::unexpected(std::move(r).error());
    return std::optional(std::move(*r));
  }

 private:
  explicit ObjectReader(const Value& value) : value_(&value) {}
  const Value* value_;
};

// Compact text of a value (keys as the value holds them). Invalid UTF-8 never throws: it is
// replaced by U+FFFD.
std::string dump(const Value& value);
std::string dump(const Record& value);

}  // namespace vorn::json
