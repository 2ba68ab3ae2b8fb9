#include "core/json.hpp"

#include <cmath>
#include <set>

#include "core/numbers.hpp"

namespace vorn::json {
namespace {

std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string parser_message(const nlohmann::json::exception& e) {
  std::string what = e.what();
  // Drop nlohmann's "[json.exception.parse_error.101] " prefix; the rest says where and why.
  if (!what.empty() && what.front() == '[') {
    if (auto end = what.find("] "); end != std::string::npos) what.erase(0, end + 2);
  }
  return what;
}

struct DuplicateWatch {
  std::vector<std::set<std::string>> open_objects;
  std::string top_key;
  std::optional<std::string> first_duplicate;
  std::map<std::string, std::string, std::less<>> per_argument;
};

Result<Value> parse_watching(std::string_view text, DuplicateWatch& watch) {
  auto callback = [&watch](int /*depth*/, nlohmann::json::parse_event_t event, Value& parsed) {
    using E = nlohmann::json::parse_event_t;
    switch (event) {
      case E::object_start: watch.open_objects.emplace_back(); break;
      case E::object_end: if (!watch.open_objects.empty()) watch.open_objects.pop_back(); break;
      case E::key: {
        const auto& key = parsed.get_ref<const std::string&>();
        if (watch.open_objects.size() == 1) watch.top_key = key;
        auto& keys = watch.open_objects.back();
        if (!keys.insert(key).second) {
          if (!watch.first_duplicate) watch.first_duplicate = key;
          // A duplicate at the top names the argument itself; deeper ones belong to it.
          watch.per_argument.try_emplace(watch.top_key, key);
        }
        break;
      }
      default: break;
    }
    return true;
  };
  try {
    return Value::parse(text.begin(), text.end(), callback);
  } catch (const nlohmann::json::exception& e) {
    return fail(parser_message(e));
  }
}

}  // namespace

Result<Value> parse_strict(std::string_view text) {
  DuplicateWatch watch;
  auto value = parse_watching(text, watch);
  if (!value) return value;
  if (watch.first_duplicate) return std::unexpected(duplicate_field(*watch.first_duplicate));
  return value;
}

Result<Args> parse_args(std::string_view text) {
  DuplicateWatch watch;
  auto value = parse_watching(text, watch);
  if (!value) return std::unexpected(std::move(value).error());
  Args args;
  args.object = std::move(*value);
  args.duplicates = std::move(watch.per_argument);
  return args;
}

std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Value::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case Value::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Value::value_t::number_float: return "floating point `" + format_f64_plain(v.get<double>()) + "`";
    case Value::value_t::string: return "string " + debug_quote(v.get_ref<const std::string&>());
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    default: return "value";
  }
}

Error invalid_type(const Value& v, std::string_view expected) {
  return Error("invalid type: " + describe(v) + ", expected " + std::string(expected));
}
Error invalid_value(const Value& v, std::string_view expected) {
  return Error("invalid value: " + describe(v) + ", expected " + std::string(expected));
}
Error missing_field(std::string_view name) { return Error("missing field `" + std::string(name) + "`"); }
Error duplicate_field(std::string_view name) { return Error("duplicate field `" + std::string(name) + "`"); }

Result<std::string> read_string(const Value& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<bool> read_bool(const Value& v) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

namespace {
template <class T>
Result<T> read_unsigned(const Value& v, std::string_view name) {
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    if (n > std::numeric_limits<T>::max()) return std::unexpected(invalid_value(v, name));
    return static_cast<T>(n);
  }
  if (v.is_number_integer()) {
    int64_t n = v.get<int64_t>();
    if (n < 0 || static_cast<uint64_t>(n) > std::numeric_limits<T>::max())
      return std::unexpected(invalid_value(v, name));
    return static_cast<T>(n);
  }
  return std::unexpected(invalid_type(v, name));
}
}  // namespace

Result<uint16_t> read_u16(const Value& v) { return read_unsigned<uint16_t>(v, "u16"); }
Result<uint32_t> read_u32(const Value& v) { return read_unsigned<uint32_t>(v, "u32"); }
Result<uint64_t> read_u64(const Value& v) { return read_unsigned<uint64_t>(v, "u64"); }

Result<int64_t> read_i64(const Value& v) {
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return std::unexpected(invalid_value(v, "i64"));
    return static_cast<int64_t>(n);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::unexpected(invalid_type(v, "i64"));
}

Result<double> read_f64(const Value& v) {
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
  return v.get<double>();
}

Result<float> read_f32(const Value& v) {
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f32"));
  return static_cast<float>(v.get<double>());
}

Result<std::vector<std::string>> read_string_list(const Value& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto s = read_string(item);
    if (!s) return std::unexpected(std::move(s).error());
    out.push_back(std::move(*s));
  }
  return out;
}

Result<ObjectReader> ObjectReader::open(const Value& value, std::string_view expected) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, expected));
  return ObjectReader(value);
}

const Value* ObjectReader::find(std::string_view key) const {
  auto it = value_->find(key);
  return it == value_->end() ? nullptr : &*it;
}

std::string dump(const Value& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string dump(const Record& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vorn::json
