#pragma once
// The user's command whitelist: glob patterns matched against the whole command text. A
// default-level command that one of them matches runs without asking.
//
// Glob syntax, case-sensitive: `*` any run of characters (also "/"), `?` one character, `[...]`
// a class (ranges, negated by a leading ! or ^), `{a,b}` alternatives (not nested), `\` makes the
// next character literal, `**` only as a whole "/"-separated component.
//
// Threads: a CompiledWhitelist is immutable and may be matched from any thread at once.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace vorn::safety {

class Pattern;

struct WhitelistError {
  std::string pattern;  // the refused pattern, or "<global>" when the set as a whole failed
  std::string message;  // "error parsing glob '{}': {}"
  bool operator==(const WhitelistError&) const = default;
};

struct CompiledWhitelist {
  // All accepted patterns as one matcher; none when nothing was accepted or the set failed.
  std::shared_ptr<const Pattern> set;
  // Accepted pattern texts in input order; set's alternative i is patterns[i].
  std::vector<std::string> patterns;
  std::vector<WhitelistError> errors;
};

// Checks one pattern. Fails with "error parsing glob '<pattern>': <message>".
Result<void> validate_glob(std::string_view pattern);

// Never fails: refused patterns are collected in `errors` and left out.
CompiledWhitelist compile_whitelist(std::span<const std::string> patterns);

// The first pattern (lowest index) that matches the whole of `cmd`, exactly as given. Nothing
// matches a command holding a shell operator (; && || | ` $( > <), "&" followed by more text,
// parentheses, "$", a backslash, "!" (history expansion) or a control character, nor the empty
// command: such text could
// run more than the pattern's author meant to allow.
std::optional<std::string> match_whitelist(const CompiledWhitelist& whitelist, std::string_view cmd);

}  // namespace vorn::safety
