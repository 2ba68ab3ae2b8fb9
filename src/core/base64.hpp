#pragma once
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vorn::base64 {

// Standard alphabet, padded.
std::string encode(std::string_view bytes);

// Strict: standard alphabet, canonical "=" padding, zero unused bits in the last symbol.
// Reasons: "Invalid symbol {byte}, offset {i}.", "Invalid input length: {n}",
// "Invalid last symbol {byte}, offset {i}.", "Invalid padding".
Result<std::string> decode(std::string_view text);

}  // namespace vorn::base64
