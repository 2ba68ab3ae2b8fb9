#define PCRE2_CODE_UNIT_WIDTH 8
#include "safety/pattern.hpp"

#include <pcre2.h>

#include <cstdio>
#include <cstdlib>

namespace vorn::safety {

struct Pattern::Code {
  pcre2_code* code = nullptr;
  ~Code() { pcre2_code_free(code); }
};

namespace {

// One match block per thread, big enough for any of our patterns' capture groups; allocating one
// per search would cost more than the search itself for short commands.
pcre2_match_data* thread_match_data() {
  struct Holder {
    pcre2_match_data* data = pcre2_match_data_create(32, nullptr);
    ~Holder() { pcre2_match_data_free(data); }
  };
  thread_local Holder holder;
  return holder.data;
}

}  // namespace

Result<Pattern> Pattern::compile(std::string_view expression) {
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  pcre2_set_newline(context, PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression.data()), expression.size(),
                                   PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_INVALID_UTF,
                                   &error, &offset, context);
  pcre2_compile_context_free(context);
  if (!code) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(error, buffer, sizeof buffer);
    return fail(std::string(reinterpret_cast<const char*>(buffer)) + " at offset " + std::to_string(offset));
  }
  // Without JIT support the interpreter runs the same pattern; only speed differs.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  auto holder = std::make_shared<Code>();
  holder->code = code;
  return Pattern(std::move(holder));
}

std::optional<Pattern::Span> Pattern::find(std::string_view subject, size_t from) const {
  if (from > subject.size()) return std::nullopt;
  pcre2_match_data* data = thread_match_data();
  int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from, 0, data,
                       nullptr);
  if (rc < 0) return std::nullopt;
  PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  return Span{ovector[0], ovector[1]};
}

std::optional<size_t> Pattern::first_group(std::string_view subject) const {
  pcre2_match_data* data = thread_match_data();
  uint32_t groups = 0;
  pcre2_pattern_info(code_->code, PCRE2_INFO_CAPTURECOUNT, &groups);
  // The shared match block holds 32 pairs; a set of more groups gets a block of its own.
  pcre2_match_data* own = groups >= 31 ? pcre2_match_data_create(groups + 1, nullptr) : nullptr;
  if (own) data = own;
  std::optional<size_t> found;
  int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, data,
                       nullptr);
  if (rc > 0) {
    PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    for (int group = 1; group < rc; ++group) {
      if (ovector[2 * group] != PCRE2_UNSET) {
        found = static_cast<size_t>(group);
        break;
      }
    }
  }
  if (own) pcre2_match_data_free(own);
  return found;
}

bool Pattern::search(std::string_view subject) const { return find(subject).has_value(); }

std::string Pattern::remove_all(std::string_view subject) const {
  std::string out;
  size_t at = 0;
  while (at <= subject.size()) {
    auto span = find(subject, at);
    if (!span) break;
    out.append(subject.substr(at, span->begin - at));
    if (span->end == span->begin) {
      // An empty match removes nothing; step over one byte so the scan moves on.
      if (span->begin < subject.size()) out.push_back(subject[span->begin]);
      at = span->begin + 1;
    } else {
      at = span->end;
    }
  }
  if (at < subject.size()) out.append(subject.substr(at));
  return out;
}

Pattern compile_fixed(std::string_view expression) {
  auto compiled = Pattern::compile(expression);
  if (!compiled) {
    std::fprintf(stderr, "fixed pattern does not compile: %.*s: %s\n", static_cast<int>(expression.size()),
                 expression.data(), compiled.error().message().c_str());
    std::abort();
  }
  return std::move(*compiled);
}

}  // namespace vorn::safety
