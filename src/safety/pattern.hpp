#pragma once
// Compiled regular expressions for the fixed rule tables (risk, blacklist, escape sequences).
// PCRE2 in UTF + UCP mode: `\b` and `\s` follow Unicode, `.` stops only at a line feed and `$`
// only at the very end of the text. Invalid UTF-8 in a subject never fails a match; the bad
// bytes simply match nothing that needs a character.
//
// Threads: a Pattern is immutable after compile() and may be searched from any number of threads
// at once; each search uses its own per-thread match block.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vorn::safety {

class Pattern {
 public:
  // Compiles `expression` (JIT-compiled where the library supports it). Fails with PCRE2's
  // message and the offset of the fault.
  static Result<Pattern> compile(std::string_view expression);

  // Whether the pattern matches anywhere in `subject`.
  bool search(std::string_view subject) const;

  struct Span {
    size_t begin = 0;
    size_t end = 0;
  };
  // The first match at or after byte `from`, or none.
  std::optional<Span> find(std::string_view subject, size_t from = 0) const;

  // The number of the lowest capture group that took part in the first match, or none when
  // nothing matched (or only groups without a number did).
  std::optional<size_t> first_group(std::string_view subject) const;

  // `subject` with every non-overlapping match removed, scanning left to right.
  std::string remove_all(std::string_view subject) const;

 private:
  struct Code;
  explicit Pattern(std::shared_ptr<const Code> code) : code_(std::move(code)) {}
  std::shared_ptr<const Code> code_;
};

// For the fixed tables, whose texts are known to compile: a fault there is a programming error
// and ends the process with the pattern and the message.
Pattern compile_fixed(std::string_view expression);

}  // namespace vorn::safety
