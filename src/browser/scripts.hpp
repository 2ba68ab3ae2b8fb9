#pragma once
// The scripts this program runs inside browser-tab pages (all in the isolated world) and the
// texts it puts into them.
#include <string>
#include <string_view>

namespace vorn::browser {

// Installed in every tab: forwards the window's own shortcuts pressed inside a page.
const std::string& hotkey_forwarder_script();

// The page walk that reports the interactive elements, answering `request_id`.
std::string snapshot_script(std::string_view request_id);

// Click / fill the first element (document order) whose ref attribute equals `ref`. Each script
// evaluates to true when it found the element, false otherwise.
std::string click_script(std::string_view ref);
std::string fill_script(std::string_view ref, std::string_view value);

// "window.scrollTo(0, <y>);" with `y` as its shortest plain decimal text (500, 1250.5).
std::string scroll_script(double y);

// The body of a quoted script string literal holding `text` exactly.
std::string escape_js_string(std::string_view text);

// Shortest decimal text reading back as `value`, no exponent, whole numbers without ".0".
std::string plain_number(double value);

// Keys the forwarder takes, and the modifier rule the back end checks again: the window's own
// modifier (Meta, or Ctrl+Shift on this platform), never plain Ctrl, which stays the page's.
bool is_forwarded_hotkey(std::string_view key, bool meta, bool ctrl, bool shift);

}  // namespace vorn::browser
