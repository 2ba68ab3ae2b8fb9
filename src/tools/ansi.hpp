#pragma once
// Removes terminal escape sequences from output before the model reads it.
#include <string>
#include <string_view>

namespace vorn::tools {

// Every control sequence, operating-system command, device-control/private string and two-byte
// escape removed, left to right; nothing else changes (carriage returns stay).
std::string strip_ansi(std::string_view text);

}  // namespace vorn::tools
