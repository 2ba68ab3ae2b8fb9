#pragma once
// Absolute URLs as the browser takes them, read by GLib's URI parser (the one URL library this
// platform packages).
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vorn::browser {

struct Url {
  std::string text;    // the parsed, normalised form handed to the webview
  std::string scheme;  // lower case
  // scheme://host[:port] for addresses with a host, without the scheme's default port; empty
  // for addresses without one (about:blank, data:).
  std::string origin;
};

// Fails with the parser's description of the fault: a text that is not an absolute URL, or a
// web address without a host.
Result<Url> parse_url(std::string_view text);

}  // namespace vorn::browser
