#pragma once
// The page scripts, as written in page/*.js and embedded at build time (the web tests run the
// same files against fixture pages).
#include <string_view>

namespace vorn::browser {

extern const std::string_view kPostJs;
extern const std::string_view kHotkeyJs;
extern const std::string_view kSnapshotJs;
extern const std::string_view kFindJs;

}  // namespace vorn::browser
