/*
 * Writes a JSON value as compact request text, recursing through objects and arrays into one
 * output string. Only floats are formatted here; other scalar values are left to json::dump.
 */
#include "providers/wire.hpp"

#include <charconv>

namespace vorn::providers {
namespace {

void write_plain(const json::Value& v, std::string& out) {
  switch (v.type()) {
    case json::Value::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out += ',';
        first = false;
        // Wrapping the key as a string value lets json::dump add the quotes and escapes.
        out += json::dump(json::Value(key));
        out += ':';
        write_plain(item, out);
      }
      out += '}';
      return;
    }
    case json::Value::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        write_plain(item, out);
      }
      out += ']';
      return;
    }
    case json::Value::value_t::number_float: {
      double d = v.get<double>();
      if (!std::isfinite(d)) {
        out += "null";
        return;
      }
      // Fixed notation with no precision given is still the shortest text that reads back as the
      // same number; services that parse numbers loosely choke on "1e-06".
      char buf[400];
      // 400 bytes hold any finite double in this form: the largest has 309 integer digits and the
      // tiniest need fewer than 330 characters.
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
      std::string_view text(buf, ec == std::errc() ? static_cast<size_t>(end - buf) : 0);
      if (text.empty()) {
        out += json::dump(v);
        return;
      }
      out += text;
      // Whole numbers come back without a point: 2.0 yields "2" and goes out as 2.0, still a float
      // to the reader.
      if (text.find('.') == std::string_view::npos) out += ".0";
      return;
    }
    default: out += json::dump(v); return;
  }
}

}  // namespace

std::string dump_request(const json::Value& body) {
  std::string out;
  write_plain(body, out);
  return out;
}

}  // namespace vorn::providers
