/*
 * Parses JSON text into values, repairs or scans the raw text, and converts values to C++ types
 * with readable errors. The three parse functions share one path: parse_watching runs nlohmann's
 * parser with a callback that feeds a DuplicateWatch, and once the text has parsed each caller
 * decides which recorded duplicates are fatal and which travel on with the arguments. The typed
 * readers test the kind of a value before converting it and return an Error built by invalid_type
 * or invalid_value on a mismatch, which lets them be passed to ObjectReader as its reader.
 */
#include "core/json.hpp"

#include <cmath>
#include <set>

#include "core/numbers.hpp"
#include "core/utf8.hpp"

namespace vorn::json {
namespace {

std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  // The byte must be unsigned: as a signed char, bytes of UTF-8 sequences would be negative and
  // fall into the control branch below instead of being copied.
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

// Thrown out of the parser callback to abandon the parse at once; returning false there would only
// discard the value and read on. It is not an nlohmann exception, so parse_watching can give it
// its own message.
struct TooDeep {};

// Follows the parser's events and records keys that repeat within one object. For a page message
// {"cmd":"x","args":{"a":{"k":1,"k":2}}} the second k arrives at level 3 with path args, a, k, so
// per_argument gets a -> k.
struct DuplicateWatch {
  // The object level whose keys name arguments: 1 when the text is the arguments object, 2 when
  // it is a page message holding them under "args"; 0 when nothing is attributed.
  size_t argument_level = 0;
  size_t max_depth = 0;  // 0: no limit
  // One set of seen keys per object still open, so its size is the current object level. Arrays
  // add nothing, and two objects side by side in an array each start with an empty set.
  std::vector<std::set<std::string>> open_objects;
  std::vector<std::string> path;  // the latest key at each object level
  std::optional<std::string> first_duplicate;
  std::optional<std::string> outer_duplicate;  // a duplicate above the arguments
  std::map<std::string, std::string, std::less<>> per_argument;

  // The path is updated before the duplicate test because the attribution at the end reads it.
  // Entries deeper than the current level may be left over from closed objects, but only indexes
  // up to the current level are read.
  void on_key(const std::string& key) {
    const size_t level = open_objects.size();
    if (level == 0) return;
    if (path.size() < level) path.resize(level);
    path[level - 1] = key;
    if (open_objects.back().insert(key).second) return;
    if (!first_duplicate) first_duplicate = key;
    if (argument_level == 0) return;
    // Reached only for page messages, where level 1 holds the message's own keys: a second "cmd"
    // or "args" lands here.
    if (level < argument_level) {
      if (!outer_duplicate) outer_duplicate = key;
      return;
    }
    // Only values under "args" are arguments; other members of a message are not read.
    if (argument_level == 2 && path[0] != "args") return;
    // A duplicate at the argument level names the argument itself; deeper ones belong to it.
    per_argument.try_emplace(path[argument_level - 1], key);
  }
};

// The callback only observes: it returns true for every event, so the DOM is built as usual. The
// watch is filled even when the parse fails, but callers consult it only after success.
Result<Value> parse_watching(std::string_view text, DuplicateWatch& watch) {
  auto callback = [&watch](int depth, nlohmann::json::parse_event_t event, Value& parsed) {
    using E = nlohmann::json::parse_event_t;
    switch (event) {
      case E::object_start:
        // The outermost container is reported at depth 0, so a limit of 128 admits depths 0 to 127
        // and refuses the 129th nested container before it is created.
        if (watch.max_depth && static_cast<size_t>(depth) >= watch.max_depth) throw TooDeep{};
        watch.open_objects.emplace_back();
        break;
      case E::array_start:
        if (watch.max_depth && static_cast<size_t>(depth) >= watch.max_depth) throw TooDeep{};
        break;
      case E::object_end:
        if (!watch.open_objects.empty()) watch.open_objects.pop_back();
        break;
      // At a key event `parsed` holds the key itself as a string value.
      case E::key: watch.on_key(parsed.get_ref<const std::string&>()); break;
      default: break;
    }
    return true;
  };
  try {
    return Value::parse(text.begin(), text.end(), callback);
  } catch (const TooDeep&) {
    return fail("recursion limit exceeded");
  } catch (const nlohmann::json::exception& e) {
    return fail(parser_message(e));
  }
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape starting at `at`, or -1.
int escape_unit(std::string_view text, size_t at) {
  // The length test comes first, so repair_page_text can ask about i + 6 even where that lies past
  // the end.
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    int d = hex_digit(text[i]);
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

}  // namespace

// Leaves max_depth at 0, so nesting is not limited here. A syntax error takes precedence over a
// duplicate found earlier in the text.
Result<Value> parse_strict(std::string_view text) {
  DuplicateWatch watch;
  auto value = parse_watching(text, watch);
  if (!value) return value;
  if (watch.first_duplicate) return std::unexpected(duplicate_field(*watch.first_duplicate));
  return value;
}

// Duplicates do not fail the parse: {"a":1,"a":2} is recorded as a -> a, and {"a":{"k":1,"k":2}}
// as a -> k.
Result<Args> parse_args(std::string_view text) {
  DuplicateWatch watch;
  watch.argument_level = 1;
  watch.max_depth = kMaxDepth;
  auto value = parse_watching(text, watch);
  if (!value) return std::unexpected(std::move(value).error());
  Args args;
  args.object = std::move(*value);
  args.duplicates = std::move(watch.per_argument);
  return args;
}

Result<PageMessage> parse_page_message(std::string_view text) {
  DuplicateWatch watch;
  watch.argument_level = 2;
  watch.max_depth = kMaxDepth;
  auto value = parse_watching(text, watch);
  if (!value) return std::unexpected(std::move(value).error());
  // Checked before the shape, so a message with "cmd" given twice reports the duplicate even if
  // the surviving value is not a string.
  if (watch.outer_duplicate) return std::unexpected(duplicate_field(*watch.outer_duplicate));
  if (!value->is_object()) return fail("expected {\"cmd\": name, \"args\": {...}}");
  auto cmd = value->find("cmd");
  if (cmd == value->end() || !cmd->is_string()) return fail("expected {\"cmd\": name, \"args\": {...}}");
  PageMessage message;
  // get_ref throws on any other type, so this relies on the is_string test above. The string is
  // moved out of the tree, which is discarded on return.
  message.command = std::move(cmd->get_ref<std::string&>());
  // Moved, never copied: a copy would walk the whole value once more.
  if (auto args = value->find("args"); args != value->end() && !args->is_null()) message.args.object = std::move(*args);
  message.args.duplicates = std::move(watch.per_argument);
  return message;
}

std::string repair_page_text(std::string_view input) {
  std::string lossy;
  if (!utf8::is_valid(input)) {
    lossy = utf8::decode_lossy(input);
    // From here `input` views `lossy`, which therefore has to live as long as the scan below.
    input = lossy;
  }
  // Nothing to do without an escape that could be a surrogate.
  bool maybe = false;
  // A cheap filter that may say yes needlessly, as for an escaped backslash followed by "ud"; the
  // full scan then copies that text unchanged.
  for (size_t at = input.find("\\u"); at != std::string_view::npos; at = input.find("\\u", at + 2)) {
    if (at + 2 < input.size() && (input[at + 2] == 'd' || input[at + 2] == 'D')) {
      maybe = true;
      break;
    }
  }
  // Repairing invalid input yields at least one U+FFFD, so an empty `lossy` means the input was
  // valid and is returned as given.
  if (!maybe) return lossy.empty() ? std::string(input) : std::move(lossy);

  std::string out;
  // Each replacement is six characters for six, so the output is exactly as long as the input.
  out.reserve(input.size());
  bool in_string = false;
  for (size_t i = 0; i < input.size();) {
    char c = input[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      out += c;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = false;
      out += c;
      ++i;
      continue;
    }
    if (c != '\\' || i + 1 >= input.size()) {
      out += c;
      ++i;
      continue;
    }
    int unit = escape_unit(input, i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      int next = escape_unit(input, i + 6);
      // A pair is copied whole, all twelve characters, so its low half is not met again as an
      // unpaired one.
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(input.substr(i, 12));
        i += 12;
      } else {
        out += "\\ufffd";
        i += 6;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\ufffd";
      i += 6;
    } else {
      // Any other escape, copied whole so an escaped backslash is never taken for a new escape.
      out.append(input.substr(i, 2));
      i += 2;
    }
  }
  return out;
}

// Walks the members in order and stops at the first one named `key`, so neither later members nor
// text after the value is looked at. The lambdas share the cursor `i`, each leaving it just past
// what it read.
std::optional<std::string> peek_string_member(std::string_view text, std::string_view key) {
  size_t i = 0;
  auto skip_blanks = [&] {
    while (i < text.size() && is_blank(text[i])) ++i;
  };
  // Reads a string at i (on its opening quote); `raw` is its text without the quotes.
  auto read_string = [&](std::string_view& raw, bool& escaped) -> bool {
    if (i >= text.size() || text[i] != '"') return false;
    size_t start = ++i;
    escaped = false;
    while (i < text.size() && text[i] != '"') {
      // Skips the escaped character too, so \" does not end the string. A backslash as the last
      // byte pushes i past the end, which the size test after the loop catches.
      if (text[i] == '\\') {
        escaped = true;
        ++i;
      }
      ++i;
    }
    if (i >= text.size()) return false;
    raw = text.substr(start, i - start);
    ++i;
    return true;
  };
  // Steps over one value of any depth with a counter, never recursing.
  auto skip_value = [&]() -> bool {
    size_t depth = 0;
    // One counter serves both bracket kinds: for [1,{"b":2}] depth goes 1, 2, 1, 0 and the loop
    // ends. A scalar or string at depth 0 ends it after one round.
    do {
      skip_blanks();
      if (i >= text.size()) return false;
      char c = text[i];
      // Strings are read whole, so brackets and commas inside them do not count.
      if (c == '"') {
        std::string_view raw;
        bool escaped;
        if (!read_string(raw, escaped)) return false;
      } else if (c == '{' || c == '[') {
        ++depth;
        ++i;
      } else if (c == '}' || c == ']') {
        // A closing bracket where a value should begin, as in {"a":}.
        if (depth == 0) return false;
        --depth;
        ++i;
      } else if (depth == 0) {
        while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' && !is_blank(text[i])) ++i;
      } else {
        ++i;  // a scalar's byte, or a separator inside the value
      }
    } while (depth > 0);
    return true;
  };
  skip_blanks();
  if (i >= text.size() || text[i] != '{') return std::nullopt;
  ++i;
  for (;;) {
    skip_blanks();
    std::string_view name;
    bool name_escaped;
    // An empty object ends here too, since its closing brace is not a quote.
    if (!read_string(name, name_escaped)) return std::nullopt;
    skip_blanks();
    if (i >= text.size() || text[i] != ':') return std::nullopt;
    ++i;
    skip_blanks();
    // A name written with escapes is never matched, even if it would decode to `key`; its value is
    // skipped like any other.
    if (!name_escaped && name == key) {
      std::string_view value;
      bool escaped;
      if (!read_string(value, escaped) || escaped) return std::nullopt;
      return std::string(value);
    }
    if (!skip_value()) return std::nullopt;
    skip_blanks();
    if (i >= text.size() || text[i] != ',') return std::nullopt;
    ++i;
  }
}

// nlohmann keeps signed and unsigned integers as separate types, and each is read with its own
// width so that values above the int64 maximum print correctly.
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

// For a value of the wrong kind; invalid_value is for the right kind out of range. read_u16
// answers "x" with the first and 70000 with "invalid value: integer `70000`, expected u16".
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
  // Must come before the is_number_integer test, which is also true for unsigned values: reading
  // those as int64_t would turn large ones negative.
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    if (n > std::numeric_limits<T>::max()) return std::unexpected(invalid_value(v, name));
    return static_cast<T>(n);
  }
  if (v.is_number_integer()) {
    int64_t n = v.get<int64_t>();
    // The sign is tested before the cast, because -1 would wrap to the uint64 maximum and pass as
    // a u64.
    if (n < 0 || static_cast<uint64_t>(n) > std::numeric_limits<T>::max())
      return std::unexpected(invalid_value(v, name));
    return static_cast<T>(n);
  }
  // Floating point numbers end here as well, even whole ones such as 5.0.
  return std::unexpected(invalid_type(v, name));
}
}  // namespace

Result<uint16_t> read_u16(const Value& v) { return read_unsigned<uint16_t>(v, "u16"); }
Result<uint32_t> read_u32(const Value& v) { return read_unsigned<uint32_t>(v, "u32"); }
Result<uint64_t> read_u64(const Value& v) { return read_unsigned<uint64_t>(v, "u64"); }

Result<int64_t> read_i64(const Value& v) {
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    // 9223372036854775807 is the last value accepted; one more would not fit the signed result.
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return std::unexpected(invalid_value(v, "i64"));
    return static_cast<int64_t>(n);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::unexpected(invalid_type(v, "i64"));
}

Result<double> read_f64(const Value& v) {
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
  // Integers beyond 2^53 may be rounded: 9007199254740993 reads as 9007199254740992.
  return v.get<double>();
}

Result<float> read_f32(const Value& v) {
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f32"));
  return static_cast<float>(v.get<double>());
}

// The first item that is not a string fails the whole list, and the message describes that item
// rather than the list.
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
  // The reader keeps only the address of `value`, so the value must outlive it.
  return ObjectReader(value);
}

// A member holding null gives a pointer to that null, not nullptr; the callers tell the two apart.
// The pointer is into the value being read.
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
