#pragma once
#include <string>

namespace vorn {

// Shortest decimal text that reads back as `value`, never in exponent notation; whole numbers
// keep ".0" ("100.0"). Non-finite values: "nan", "-nan", "inf", "-inf".
std::string format_f64_plain(double value);

// A 32-bit float widened to 64 bits first, so 1.2f shows as 1.2000000476837158.
inline std::string format_f32_widened(float value) { return format_f64_plain(static_cast<double>(value)); }

}  // namespace vorn
