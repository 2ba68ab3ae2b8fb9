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

// How deep a message from a page may nest. Values are copied, written and freed recursively, so a
// deeper one could use up a thread's stack; it is refused while it is read, before it is built.
inline constexpr size_t kMaxDepth = 128;

// The arguments object of a command. A key given twice inside one argument's value is remembered
// against that argument, so the failure is reported when (and only when) that argument is read.
// Nesting deeper than kMaxDepth fails with "recursion limit exceeded".
struct Args {
  Value object = Value::object();
  std::map<std::string, std::string, std::less<>> duplicates;  // argument key -> duplicated field
};
Result<Args> parse_args(std::string_view text);

// A call from a page: {"cmd": name, "args": {...}}. A missing or null `args` is an empty object.
// Keys given twice inside `args` are remembered against their argument, as parse_args does; a
// key given twice in the message itself, a message that is not such an object, or nesting deeper
// than kMaxDepth fails the whole message.
struct PageMessage {
  std::string command;
  Args args;
};
Result<PageMessage> parse_page_message(std::string_view text);

// Makes a page's JSON text readable as what the page meant: bytes that are not UTF-8 become
// U+FFFD, and so does each unpaired UTF-16 surrogate escape (JSON.stringify writes "\ud800" for a
// lone surrogate in a string, which no UTF-8 reader accepts). Text needing neither is returned
// unchanged.
std::string repair_page_text(std::string_view text);

// The plain string value of the member `key` of the object that `text` holds, found by a flat scan
// that builds nothing of the other members, however deep they nest. None when the text is not an
// object, the member is missing, is not a string, or its text has escapes.
std::optional<std::string> peek_string_member(std::string_view text, std::string_view key);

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
