/*
 * Formats doubles as plain decimal text with std::to_chars.
 */
#include "core/numbers.hpp"

#include <charconv>
#include <cmath>

namespace vorn {

std::string format_f64_plain(double value) {
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Even the tiniest negative doubles need fewer than 330 characters in fixed notation.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string out(buf, ec == std::errc() ? end : buf);
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

}  // namespace vorn
