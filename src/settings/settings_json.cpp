#include "settings/settings_json.hpp"

#include <charconv>
#include <cmath>

#include "settings/fields.hpp"

namespace vorn::settings {
namespace {

using json::Value;

// ---- reading -------------------------------------------------------------------------------

template <class T>
Result<void> read_record(const Value& v, T& out);

Result<void> read_value(const Value& v, std::string& out) {
  VORN_TRY(s, json::read_string(v));
  out = std::move(s);
  return {};
}
Result<void> read_value(const Value& v, bool& out) {
  VORN_TRY(b, json::read_bool(v));
  out = b;
  return {};
}
Result<void> read_value(const Value& v, uint16_t& out) {
  VORN_TRY(n, json::read_u16(v));
  out = n;
  return {};
}
Result<void> read_value(const Value& v, uint32_t& out) {
  VORN_TRY(n, json::read_u32(v));
  out = n;
  return {};
}
// A value that is not finite as a 32-bit float (nan, inf, or a number beyond the 32-bit range)
// would be written to config.toml as nan or inf, which the next start could not load back: the
// whole file, API keys included, would be set aside. So it is refused here, at the door.
Result<void> read_value(const Value& v, float& out) {
  VORN_TRY(f, json::read_f32(v));
  if (!std::isfinite(f)) return std::unexpected(json::invalid_value(v, "a finite f32"));
  out = f;
  return {};
}
Result<void> read_value(const Value& v, std::vector<std::string>& out) {
  VORN_TRY(list, json::read_string_list(v));
  out = std::move(list);
  return {};
}
template <fields::Enumeration E>
Result<void> read_value(const Value& v, E& out) {
  if (!v.is_string()) return std::unexpected(json::invalid_type(v, "variant identifier"));
  const auto& text = v.get_ref<const std::string&>();
  const auto& words = fields::Words<E>::list;
  for (size_t i = 0; i < words.size(); ++i) {
    if (text == words[i]) {
      out = static_cast<E>(i);
      return {};
    }
  }
  std::string expected;
  if (words.size() == 2) {
    expected = "`" + std::string(words[0]) + "` or `" + std::string(words[1]) + "`";
  } else {
    expected = "one of ";
    for (size_t i = 0; i < words.size(); ++i) expected += (i ? ", `" : "`") + std::string(words[i]) + "`";
  }
  return fail("unknown variant `" + text + "`, expected " + expected);
}
// Optional keys: JSON null means absent, like a missing key.
Result<void> read_value(const Value& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  VORN_TRY(s, json::read_string(v));
  out = std::move(s);
  return {};
}
Result<void> read_value(const Value& v, std::optional<DialogRect>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  DialogRect rect;
  VORN_TRY_VOID(read_record(v, rect));
  out = rect;
  return {};
}
Result<void> read_value(const Value& v, ProviderMap& out) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a map"));
  ProviderMap map;
  for (const auto& [id, entry] : v.items()) {
    ProviderConfig config;
    VORN_TRY_VOID(read_record(entry, config));
    map.emplace(id, std::move(config));
  }
  out = std::move(map);
  return {};
}
template <class T>
  requires requires(T& t) { fields::each(t, [](std::string_view, auto&) {}); }
Result<void> read_value(const Value& v, T& out) {
  return read_record(v, out);
}

template <class T>
Result<void> read_record(const Value& v, T& out) {
  VORN_TRY(object, json::ObjectReader::open(v, fields::record_name<T>));
  // A stored rectangle has no defaults: all four edges or nothing.
  constexpr bool all_required = std::is_same_v<T, DialogRect>;
  std::optional<Error> error;
  fields::each(out, [&](std::string_view key, auto& member) {
    if (error) return;
    const Value* found = object.find(key);
    if (!found) {
      if (all_required) error = json::missing_field(key);
      return;
    }
    if (auto r = read_value(*found, member); !r) error = std::move(r).error();
  });
  if (error) return std::unexpected(std::move(*error));
  return {};
}

// ---- writing -------------------------------------------------------------------------------

// The shortest decimal that reads back as the same 32-bit value (1.45f gives 1.45, not
// 1.4500000476837158); the writer then prints that double in its own shortest form.
json::Record f32_value(float f) {
  if (!std::isfinite(f)) return nullptr;
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f);
  double d = f;
  if (ec == std::errc()) std::from_chars(buf, end, d);
  return d;
}

template <class T>
json::Record write_record(const T& record);

json::Record write_value(const std::string& s) { return s; }
json::Record write_value(bool b) { return b; }
json::Record write_value(uint16_t n) { return n; }
json::Record write_value(uint32_t n) { return n; }
json::Record write_value(float f) { return f32_value(f); }
json::Record write_value(const std::vector<std::string>& list) {
  json::Record out = json::Record::array();
  for (const auto& s : list) out.push_back(s);
  return out;
}
template <fields::Enumeration E>
json::Record write_value(E e) {
  return std::string(fields::word_of(e));
}
json::Record write_value(const ProviderMap& map) {
  json::Record out = json::Record::object();
  for (const auto& [id, config] : map) {
    ProviderConfig masked = config;
    masked.api_key.clear();
    out[id] = write_record(masked);
  }
  return out;
}
template <class T>
  requires requires(const T& t) { fields::each(t, [](std::string_view, const auto&) {}); }
json::Record write_value(const T& record) {
  return write_record(record);
}

template <class T>
json::Record write_record(const T& record) {
  json::Record out = json::Record::object();
  fields::each(record, [&](std::string_view key, const auto& member) {
    using M = std::remove_cvref_t<decltype(member)>;
    if constexpr (requires { member.has_value(); typename M::value_type; }) {
      // Absent optional keys are left out, never written as null.
      if (member) out[std::string(key)] = write_value(*member);
    } else {
      out[std::string(key)] = write_value(member);
    }
  });
  return out;
}

}  // namespace

json::Record settings_to_json(const AppSettings& settings) { return write_record(settings); }

Result<AppSettings> settings_from_json(const json::Value& value) {
  AppSettings settings = default_settings();
  VORN_TRY_VOID(read_record(value, settings));
  return settings;
}

}  // namespace vorn::settings
