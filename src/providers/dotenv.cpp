/*
 * Turns dotenv text into a map of names to values. The outer loop in parse_dotenv skips blank and
 * comment lines and starts a LineParser at any other line; the parser works on the whole text, so
 * a quoted value may run over several lines. On success the loop continues where the parser
 * stopped, on failure at the line after the one where the entry began. The map being filled is
 * also what substitutions read, so order in the text matters.
 */
#include "providers/dotenv.hpp"

#include <cstdlib>
#include <optional>

#include "core/fs.hpp"
#include "core/paths.hpp"
#include "core/utf8.hpp"

namespace vorn::providers {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

class LineParser {
 public:
  LineParser(std::string_view text, size_t pos, const DotenvMap& earlier)
      : text_(text), pos_(pos), earlier_(earlier) {}

  // Parses one assignment starting at the cursor; none when the line breaks the rules.
  std::optional<std::pair<std::string, std::string>> assignment() {
    skip_blanks();
    if (starts_with_word("export")) {
      // A blank must follow the word for it to count as the prefix: "export A=1" defines A, while
      // "exported=1" and "export=1" define names that merely begin with it.
      size_t after = pos_ + 6;
      if (after < text_.size() && is_blank(text_[after])) {
        pos_ = after;
        skip_blanks();
      }
    }
    std::string name;
    if (at_end() || !(is_alpha(peek()) || peek() == '_')) return std::nullopt;
    while (!at_end() && (is_alpha(peek()) || is_digit(peek()) || peek() == '_' || peek() == '.')) name += text_[pos_++];
    skip_blanks();
    if (at_end() || peek() != '=') return std::nullopt;
    ++pos_;
    skip_blanks();
    std::string value;
    // The blank before '#' decides: "KEY= #x" gives an empty value, "KEY=#x" gives "#x".
    if (!at_end() && peek() == '#' && pos_ > 0 && is_blank(text_[pos_ - 1])) {
      // "KEY= # note": an empty value followed by a comment.
    } else if (!read_value(value)) {
      return std::nullopt;
    }
    skip_blanks();
    if (!at_end() && peek() == '#') {
      while (!at_end() && peek() != '\n') ++pos_;
    }
    if (!at_end() && peek() == '\r') ++pos_;
    // Only blanks and a comment may follow the value, so "KEY=a b" is refused as a whole instead
    // of being cut to "a".
    if (!at_end() && peek() != '\n') return std::nullopt;
    if (!at_end()) ++pos_;
    return std::pair(std::move(name), std::move(value));
  }

  size_t position() const { return pos_; }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  void skip_blanks() {
    while (!at_end() && is_blank(peek())) ++pos_;
  }
  bool starts_with_word(std::string_view w) const { return text_.substr(pos_).starts_with(w); }

  // Appends adjoining quoted and bare parts into one value until a blank or line end outside
  // quotes: a'b c'"d" gives "ab cd". A '#' inside the value is kept. Returns false for an unclosed
  // quote or a bad escape.
  bool read_value(std::string& value) {
    while (!at_end()) {
      char c = peek();
      if (c == '\n' || c == '\r' || is_blank(c)) return true;
      if (c == '\'') {
        // Single-quoted text is copied as it stands, with no escapes or substitutions, and may
        // contain newlines.
        size_t close = text_.find('\'', pos_ + 1);
        if (close == std::string_view::npos) return false;
        value.append(text_.substr(pos_ + 1, close - pos_ - 1));
        pos_ = close + 1;
      } else if (c == '"') {
        ++pos_;
        // Blanks and newlines do not end the value here; only the closing quote does, and reaching
        // the end of the text fails the entry.
        while (true) {
          if (at_end()) return false;
          char q = peek();
          if (q == '"') {
            ++pos_;
            break;
          }
          if (!take_plain_char(value)) return false;
        }
      } else {
        if (!take_plain_char(value)) return false;
      }
    }
    return true;
  }

  // One character outside single quotes: an escape, a substitution or itself.
  bool take_plain_char(std::string& value) {
    char c = peek();
    if (c == '\\') {
      if (pos_ + 1 >= text_.size()) return false;
      char e = text_[pos_ + 1];
      switch (e) {
        case '\\': case '"': case '\'': case '$': case ' ': value += e; break;
        case 'n': value += '\n'; break;
        // An unknown escape such as \t rejects the entire entry, not just the character.
        default: return false;
      }
      pos_ += 2;
      return true;
    }
    if (c == '$') {
      // Without braces a name takes letters and digits only, so $A_B substitutes A and keeps "_B";
      // ${A_B} takes everything up to the brace.
      std::string name;
      size_t p = pos_ + 1;
      if (p < text_.size() && text_[p] == '{') {
        size_t close = text_.find('}', p + 1);
        if (close == std::string_view::npos) return false;
        name.assign(text_.substr(p + 1, close - p - 1));
        p = close + 1;
      } else {
        while (p < text_.size() && (is_alpha(text_[p]) || is_digit(text_[p]))) name += text_[p++];
      }
      // A '$' with no name after it stays literal, and only that character is consumed: "5$"
      // remains "5$" and "${}" remains "${}".
      if (name.empty()) {
        value += '$';
        ++pos_;
        return true;
      }
      value += substitute(name);
      pos_ = p;
      return true;
    }
    value += c;
    ++pos_;
    return true;
  }

  // The process environment wins over entries higher up in the text; a name found in neither
  // becomes empty without failing the entry.
  std::string substitute(const std::string& name) const {
    if (const char* env = std::getenv(name.c_str())) return env;
    if (auto it = earlier_.find(name); it != earlier_.end()) return it->second;
    return "";
  }

  std::string_view text_;
  size_t pos_;
  // Refers to the map parse_dotenv is still filling, so the parser must not outlive it.
  const DotenvMap& earlier_;
};

}  // namespace

DotenvMap parse_dotenv(std::string_view text) {
  DotenvMap out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t line_end = text.find('\n', pos);
    size_t next_line = line_end == std::string_view::npos ? text.size() : line_end + 1;
    std::string_view line = text.substr(pos, next_line - pos);
    size_t first = line.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || line[first] == '#') {
      pos = next_line;
      continue;
    }
    LineParser parser(text, pos, out);
    auto entry = parser.assignment();
    // Bytes that are not UTF-8 make the entry unusable, like any other broken line.
    if (entry && utf8::is_valid(entry->first) && utf8::is_valid(entry->second)) {
      out.insert_or_assign(std::move(entry->first), std::move(entry->second));
      pos = parser.position();
    } else {
      pos = next_line;
    }
  }
  return out;
}

DotenvMap load_dotenv() {
  auto home = paths::home_dir();
  if (!home) return {};
  auto text = fs::read_file(*home / ".vorn" / ".env");
  if (!text) return {};
  return parse_dotenv(*text);
}

}  // namespace vorn::providers
