#pragma once
// The first safety layer: commands that are refused outright, without asking the user.
//
// Threads: any thread; the table is built once on first use.
#include <optional>
#include <string>
#include <string_view>

namespace vorn::safety {

// The label of the first blacklist rule that matches anywhere in `cmd` (searched exactly as the
// model sent it, not trimmed), or none.
std::optional<std::string> match_blacklist(std::string_view cmd);

}  // namespace vorn::safety
