/*
 * Turns the user's glob patterns into one anchored regular expression and asks it which pattern
 * covers a whole command. Both validate_glob and compile_whitelist go through translate, so they
 * refuse the same patterns with the same fault text. Compiling puts each accepted pattern in a
 * capture group of its own, and match_whitelist turns the number of the group that matched back
 * into the pattern's text. Before the expression is tried, the command text itself is screened,
 * and a refused text matches no pattern.
 */
#include "safety/whitelist.hpp"

#include <cstdio>

#include "core/utf8.hpp"
#include "safety/pattern.hpp"
#include "safety/risk.hpp"

namespace vorn::safety {
namespace {

std::vector<char32_t> code_points(std::string_view text) {
  // The loop relies on valid UTF-8: the lead byte alone tells the length, and i + k must stay
  // inside the string.
  std::string valid = utf8::decode_lossy(text);
  std::vector<char32_t> out;
  for (size_t i = 0; i < valid.size();) {
    unsigned char lead = static_cast<unsigned char>(valid[i]);
    size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // Shifting 0x7F by the length keeps just the payload bits of the lead byte: 0x1F for two
    // bytes, 0x0F for three, 0x07 for four. For 中 (E4 B8 AD) c goes 0x4, 0x138, 0x4E2D.
    char32_t c = len == 1 ? lead : lead & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    out.push_back(c);
    i += len;
  }
  return out;
}

std::string to_utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return out;
}

// A character as a regular-expression literal, inside or outside a class.
std::string literal(char32_t c) {
  bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (alnum) return std::string(1, static_cast<char>(c));
  char buffer[16];
  // The hex form spares a list of special characters: "." becomes \x{2E}, and "]" or "-" cannot
  // end a class or form a range.
  std::snprintf(buffer, sizeof buffer, "\\x{%X}", static_cast<unsigned>(c));
  return buffer;
}

// Translates one glob into a regular expression without capture groups; the error is the bare
// message (the caller wraps it with the pattern).
Result<std::string> translate(std::string_view glob) {
  std::vector<char32_t> chars = code_points(glob);
  std::string out;
  bool in_alternates = false;
  size_t i = 0;
  // Inside {...} a brace or comma bounds a component too, so "{**,b}" is accepted while "a**" is
  // not.
  auto at_component_start = [&](size_t pos) {
    if (pos == 0) return true;
    char32_t prev = chars[pos - 1];
    return prev == '/' || (in_alternates && (prev == '{' || prev == ','));
  };
  auto at_component_end = [&](size_t pos) {
    if (pos >= chars.size()) return true;
    char32_t next = chars[pos];
    return next == '/' || (in_alternates && (next == '}' || next == ','));
  };
  while (i < chars.size()) {
    char32_t c = chars[i];
    switch (c) {
      case '\\':
        if (i + 1 >= chars.size()) return fail("dangling '\\'");
        out += literal(chars[i + 1]);
        i += 2;
        break;
      case '?':
        out += ".";
        ++i;
        break;
      case '*': {
        if (i + 1 < chars.size() && chars[i + 1] == '*') {
          if (!at_component_start(i) || !at_component_end(i + 2))
            return fail("invalid use of **; must be one path component");
          bool followed_by_slash = i + 2 < chars.size() && chars[i + 2] == '/';
          if (followed_by_slash) {
            // "**/" also matches no folder at all: "a/**/b" takes "a/b".
            out += "(?:.*/)?";
            i += 3;
          } else {
            out += ".*";
            i += 2;
          }
        } else {
          // A single star crosses "/" as well, so it yields the same expression as a final "**".
          out += ".*";
          ++i;
        }
        break;
      }
      case '[': {
        size_t j = i + 1;
        std::string cls = "[";
        if (j < chars.size() && (chars[j] == '!' || chars[j] == '^')) {
          cls += "^";
          ++j;
        }
        bool first = true;
        bool closed = false;
        while (j < chars.size()) {
          char32_t m = chars[j];
          // A "]" standing first is a member, not the end: "[]]" matches "]", and "[]" is
          // unclosed.
          if (m == ']' && !first) {
            closed = true;
            break;
          }
          first = false;
          if (m == '\\' && j + 1 < chars.size()) m = chars[++j];
          // A "-" right before the closing "]" is no range, so "[a-]" takes "a" or "-".
          if (j + 2 < chars.size() && chars[j + 1] == '-' && chars[j + 2] != ']') {
            char32_t end = chars[j + 2];
            if (end == '\\' && j + 3 < chars.size()) {
              end = chars[j + 3];
              ++j;
            }
            if (m > end) return fail(fmt("invalid range; '{}' > '{}'", to_utf8(m), to_utf8(end)));
            cls += literal(m) + "-" + literal(end);
            j += 3;
          } else {
            cls += literal(m);
            ++j;
          }
        }
        if (!closed) return fail("unclosed character class; missing ']'");
        out += cls + "]";
        i = j + 1;
        break;
      }
      case '{':
        if (in_alternates) return fail("nested alternate groups are not allowed");
        in_alternates = true;
        out += "(?:";
        ++i;
        break;
      case '}':
        if (!in_alternates) return fail("unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)");
        in_alternates = false;
        out += ")";
        ++i;
        break;
      case ',':
        out += in_alternates ? "|" : literal(c);
        ++i;
        break;
      default:
        out += literal(c);
        ++i;
        break;
    }
  }
  if (in_alternates) return fail("unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)");
  return out;
}

Error glob_error(std::string_view pattern, const Error& cause) {
  return Error(fmt("error parsing glob '{}': {}", pattern, cause.message()));
}

// Text that a shell could run as more than the one command the pattern's author had in mind.
bool refused_for_whitelist(std::string_view cmd) {
  if (cmd.empty() || has_control_characters(cmd)) return true;
  // Quoting is not considered: an operator inside quotes refuses the command as well.
  for (std::string_view op : {";", "&&", "||", "|", "`", "$(", ">", "<", "(", ")", "$", "\\", "!"})
    if (cmd.find(op) != std::string_view::npos) return true;
  // A lone trailing "&" only sends the command to the background; text after it is another one.
  size_t amp = cmd.find('&');
  if (amp != std::string_view::npos && !utf8::trim(cmd.substr(amp + 1)).empty()) return true;
  return false;
}

}  // namespace

Result<void> validate_glob(std::string_view pattern) {
  auto translated = translate(pattern);
  if (!translated) return fail(glob_error(pattern, translated.error()));
  return {};
}

CompiledWhitelist compile_whitelist(std::span<const std::string> patterns) {
  CompiledWhitelist out;
  // (?s) lets "." take a line break, and \A with \z demand the whole text, so "git *" cannot match
  // in the middle of a longer command. The patterns "git *" and "ls ?" give
  // (?s)\A(?:(git\x{20}.*)|(ls\x{20}.))\z.
  std::string expression = "(?s)\\A(?:";
  for (const std::string& pattern : patterns) {
    auto translated = translate(pattern);
    if (!translated) {
      out.errors.push_back({pattern, glob_error(pattern, translated.error()).message()});
      continue;
    }
    // The test is on accepted patterns, not on the loop position: after a refused first pattern a
    // leading "|" would add an empty alternative without a group.
    if (!out.patterns.empty()) expression += "|";
    // Groups count from 1 and translate adds none of its own, so group n stands for patterns[n -
    // 1]; a capturing "(" in translate would shift the numbers.
    expression += "(" + *translated + ")";
    out.patterns.push_back(pattern);
  }
  expression += ")\\z";
  if (out.patterns.empty()) return out;
  auto set = Pattern::compile(expression);
  if (!set) {
    // patterns stays filled here while set stays null, which is why match_whitelist tests both.
    out.errors.push_back({"<global>", set.error().message()});
    return out;
  }
  out.set = std::make_shared<const Pattern>(std::move(*set));
  return out;
}

std::optional<std::string> match_whitelist(const CompiledWhitelist& whitelist, std::string_view cmd) {
  if (whitelist.patterns.empty() || !whitelist.set) return std::nullopt;
  if (refused_for_whitelist(cmd)) return std::nullopt;
  auto group = whitelist.set->first_group(cmd);
  if (!group || *group == 0 || *group > whitelist.patterns.size()) return std::nullopt;
  return whitelist.patterns[*group - 1];
}

}  // namespace vorn::safety
