/*
 * Turns failures into readable text: errno values, joined cause chains and message patterns with
 * filled placeholders.
 */
#include "core/error.hpp"

#include <cstring>

namespace vorn {

std::string os_error_text(int err) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(err, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

Error Error::from_errno(int err) { return Error(os_error_text(err)); }

std::string Error::chain_text() const {
  std::string out;
  // The chain is stored outermost first, so walking it forward puts the root cause last.
  for (const auto& m : chain_) {
    if (!out.empty()) out += ": ";
    out += m;
  }
  return out;
}

std::string format_text(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  out.reserve(pattern.size() + 32);
  auto next = values.begin();
  size_t pos = 0;
  while (pos < pattern.size()) {
    size_t at = pattern.find("{}", pos);
    // Leftover placeholders stay literal and surplus values are dropped: "{} of {}" with only "3"
    // gives "3 of {}".
    if (at == std::string_view::npos || next == values.end()) {
      out.append(pattern.substr(pos));
      break;
    }
    out.append(pattern.substr(pos, at - pos));
    out.append(*next++);
    pos = at + 2;
  }
  return out;
}

}  // namespace vorn
