#pragma once
// Hands an address or a path to the desktop's own opener (xdg-open here, `open` on macOS), so the
// user's default browser, mail client or file viewer takes it.
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vorn::platform {

// Starts the system opener with `target` as its single argument: no shell sits in between, so
// nothing in `target` can become a second command. The child inherits standard input, output and
// error; its result is never read. A thread of its own reaps exactly that child (never any other
// process), so no zombie is left behind. Fails with the system's text when the opener cannot be
// started, and refuses a target holding a NUL byte. Any thread.
Result<void> open_with_system(std::string_view target);

// The opener program, looked up through PATH.
std::string_view system_opener();

}  // namespace vorn::platform
