/*
 * Builds the JavaScript texts that run in tab pages, joining embedded page sources with values
 * supplied by C++. The scripts other than the scroll one are wrapped in a function that calls
 * itself, so their variables stay out of the global scope and they can use return. Text from a
 * caller goes through escape_js_string before it lands between quotes, and the scroll position
 * goes through plain_number.
 */
#include "browser/scripts.hpp"

#include "browser/host.hpp"
#include "browser/page_scripts.hpp"
#include "core/numbers.hpp"

namespace vorn::browser {

namespace {

std::string wrap(std::string_view body) {
  std::string out = "(function () {";
  out += body;
  out += "})();";
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that itself contains `from` is
  // not expanded again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

const std::string& hotkey_forwarder_script() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::string script = wrap(std::string(kPostJs) + std::string(kHotkeyJs));
  return script;
}

std::string snapshot_script(std::string_view request_id) {
  std::string script = wrap(std::string(kPostJs) + std::string(kSnapshotJs));
  replace_all(script, "__REQ_ID__", escape_js_string(request_id));
  return script;
}

std::string click_script(std::string_view ref) {
  return wrap(std::string(kFindJs) + "var el = vornFind(\"" + escape_js_string(ref) +
              "\"); if (!el) return false; el.click(); return true;");
}

std::string fill_script(std::string_view ref, std::string_view value) {
  // Assigning `value` from a script fires no events, so input and change are dispatched by hand
  // for pages that listen to them.
  return wrap(std::string(kFindJs) + "var el = vornFind(\"" + escape_js_string(ref) + "\"); if (!el) return false;" +
              " el.value = \"" + escape_js_string(value) + "\";" +
              " el.dispatchEvent(new Event('input', { bubbles: true }));" +
              " el.dispatchEvent(new Event('change', { bubbles: true })); return true;");
}

std::string scroll_script(double y) { return "window.scrollTo(0, " + plain_number(y) + ");"; }

std::string escape_js_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\'': out += "\\'"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        // U+2028 and U+2029 (E2 80 A8/A9) end a line in older script grammars.
        if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < text.size() &&
            static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
          out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          // Skips two bytes of the three-byte sequence; the loop's own step passes the third.
          i += 2;
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string plain_number(double value) {
  std::string text = format_f64_plain(value);
  // "500.0" becomes "500", while "1250.5" stays as it is.
  if (text.size() > 2 && text.ends_with(".0")) text.resize(text.size() - 2);
  // Negative zero arrives as "-0.0" and has just been cut to "-0".
  if (text == "-0") text = "0";
  return text;
}

bool is_forwarded_hotkey(std::string_view key, bool meta, bool ctrl, bool shift) {
  bool known = key == "b" || key == "t" || key == "w" || key == "p" || key == ",";
  return known && (meta || (ctrl && shift));
}

}  // namespace vorn::browser
