// config.toml's text form. Reading goes through toml++ into a JSON value and then through the
// same record reader as the JSON form, so both forms apply the reading rules identically; the
// writer is our own because the layout of the file is fixed byte for byte.
#include <toml++/toml.h>

#include <cstdio>

#include "core/numbers.hpp"
#include "core/utf8.hpp"
#include "settings/fields.hpp"
#include "settings/settings_file.hpp"
#include "settings/settings_json.hpp"

namespace vorn::settings {
namespace {

// ---- reading -------------------------------------------------------------------------------

// TOML integers stay integers and floats stay floats, so an integer key given 240.0 still fails.
// Dates and times have no JSON counterpart; they become a binary value, which no key accepts.
json::Value to_value(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table: {
      json::Value out = json::Value::object();
      for (auto&& [key, child] : *node.as_table()) out[std::string(key.str())] = to_value(child);
      return out;
    }
    case toml::node_type::array: {
      json::Value out = json::Value::array();
      for (const auto& child : *node.as_array()) out.push_back(to_value(child));
      return out;
    }
    case toml::node_type::string: return node.as_string()->get();
    case toml::node_type::integer: return node.as_integer()->get();
    case toml::node_type::floating_point: return node.as_floating_point()->get();
    case toml::node_type::boolean: return node.as_boolean()->get();
    default: return json::Value::binary({});
  }
}

// ---- writing -------------------------------------------------------------------------------

std::string hex_escape(unsigned char c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04X", c);
  return buf;
}

// A TOML basic string: quote, backslash and control characters escaped, everything else (Chinese
// included) as it is in UTF-8.
Result<std::string> toml_string(std::string_view text) {
  if (!utf8::is_valid(text)) return fail("text is not valid UTF-8");
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += hex_escape(c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Provider ids are bare keys when they can be, quoted otherwise.
Result<std::string> toml_key(std::string_view key) {
  bool bare = !key.empty();
  for (char c : key) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    bare = bare && ok;
  }
  if (bare) return std::string(key);
  return toml_string(key);
}

class TomlWriter {
 public:
  void header(std::string_view name) {
    if (!out_.empty()) out_ += '\n';
    out_ += '[';
    out_ += name;
    out_ += "]\n";
  }

  template <class T>
  void section(std::string_view name, const T& record) {
    header(name);
    // Sub-tables must follow every plain key of their table, or TOML would file the plain keys
    // under the sub-table.
    std::vector<std::pair<std::string, DialogRect>> subtables;
    fields::each(record, [&](std::string_view key, const auto& member) {
      using M = std::remove_cvref_t<decltype(member)>;
      if constexpr (std::is_same_v<M, std::optional<DialogRect>>) {
        if (member) subtables.emplace_back(std::string(name) + "." + std::string(key), *member);
      } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
        if (member) line(key, *member);
      } else {
        line(key, member);
      }
    });
    for (const auto& [sub, rect] : subtables) section(sub, rect);
  }

  void section(std::string_view name, const ProviderMap& providers) {
    // An empty map still shows its table; entries stand as [providers.<id>] on their own.
    if (providers.empty()) {
      header(name);
      return;
    }
    for (const auto& [id, config] : providers) {
      auto key = toml_key(id);
      if (!key) return note(key.error());
      section(std::string(name) + "." + *key, config);
    }
  }

  Result<std::string> finish() && {
    if (error_) return std::unexpected(std::move(*error_));
    return std::move(out_);
  }

 private:
  void note(const Error& e) {
    if (!error_) error_ = e;
  }
  void put(std::string_view key, std::string_view value) {
    out_ += key;
    out_ += " = ";
    out_ += value;
    out_ += '\n';
  }
  void line(std::string_view key, const std::string& text) {
    auto s = toml_string(text);
    if (!s) return note(s.error());
    put(key, *s);
  }
  void line(std::string_view key, bool b) { put(key, b ? "true" : "false"); }
  void line(std::string_view key, uint16_t n) { put(key, std::to_string(n)); }
  void line(std::string_view key, uint32_t n) { put(key, std::to_string(n)); }
  void line(std::string_view key, float f) { put(key, format_f32_widened(f)); }
  template <fields::Enumeration E>
  void line(std::string_view key, E e) {
    put(key, "\"" + std::string(fields::word_of(e)) + "\"");
  }
  // None or one element on the key's line; two or more one per line, each with a comma.
  void line(std::string_view key, const std::vector<std::string>& list) {
    std::string value = list.size() < 2 ? "[" : "[\n";
    for (const auto& item : list) {
      auto s = toml_string(item);
      if (!s) return note(s.error());
      value += list.size() < 2 ? *s : "    " + *s + ",\n";
    }
    put(key, value + "]");
  }

  std::string out_;
  std::optional<Error> error_;
};

}  // namespace

Result<AppSettings> settings_from_toml(std::string_view text) {
  toml::table document;
  try {
    document = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return fail(std::string(e.description()));
  }
  // Only the nine section names are looked at; any other root key is ignored whatever it holds.
  json::Value root = json::Value::object();
  const AppSettings names;
  fields::each(names, [&](std::string_view name, const auto&) {
    if (const toml::node* section = document.get(name)) root[std::string(name)] = to_value(*section);
  });
  return settings_from_json(root);
}

Result<std::string> settings_to_toml(const AppSettings& settings) {
  TomlWriter writer;
  fields::each(settings, [&](std::string_view name, const auto& section) { writer.section(name, section); });
  return std::move(writer).finish();
}

}  // namespace vorn::settings
