#pragma once
// The operations on browser tabs that the IPC commands and the agent's tools share.
#include <functional>
#include <optional>
#include <string>

#include "browser/state.hpp"
#include "browser/url.hpp"
#include "core/error.hpp"

namespace vorn::browser {

// "browser-" / "snap-" followed by a new version 4 UUID.
std::string new_tab_id();
std::string new_request_id();

// Parses an address for a tab: a parse failure, or the app's own scheme, fails with
// "URL 解析失败: {}".
Result<Url> parse_tab_url(std::string_view text);

// Non-finite numbers become 0; coordinates and sizes are clamped into a range the window system
// can hold before anything converts them to integers.
Rect clamp_rect(Rect rect);

Result<std::string> open_tab(BrowserState& state, const std::string& url, Rect bounds);
// Behind both close and suspend: the tab is forgotten even when closing its webview fails.
Result<void> close_tab(BrowserState& state, const std::string& tab_id);
// The tab commands' navigation: emits "browser:url_changed" with `url` as sent.
Result<void> navigate_tab(BrowserState& state, const std::string& tab_id, const std::string& url);
void set_active(BrowserState& state, const std::string& tab_id);
Result<void> set_bounds(BrowserState& state, const std::string& tab_id, Rect bounds);
Result<void> set_scroll_y(BrowserState& state, const std::string& tab_id, double y);
void close_all(BrowserState& state);
// A dialog hides every tab; when it closes each tab gets back what it had (the active one shown).
void hide_all(BrowserState& state);
void show_all(BrowserState& state);

// Whether `tab_id` is live.
bool is_live(BrowserState& state, const std::string& tab_id);
// The origins of the pages open in live tabs.
bool origin_is_open(BrowserState& state, const std::string& origin);

struct SnapshotTexts {
  const char* inject_failed;  // with the shell's text in its placeholder
  const char* closed;
  const char* timed_out;
};
inline constexpr SnapshotTexts kCommandSnapshotTexts{"注入 snapshot JS 失败: {}", "snapshot oneshot 通道被关闭（异常）",
                                                     "snapshot 等待结果超时（5s）"};

// Runs the snapshot script in a live tab and waits (at most the snapshot time-out) for the page's
// answer. Blocks the calling thread: never call it on a runtime worker.
// `stopped`, when given, ends the wait early (as a time-out) once it answers true.
Result<std::string> snapshot_exchange(BrowserState& state, const std::string& tab_id, const SnapshotTexts& texts,
                                      const std::function<bool()>& stopped = {});

// A page's answer: accepted only from the webview the request was sent to; anything else
// (unknown, expired or another tab's request) changes nothing.
void snapshot_result(BrowserState& state, const std::string& sender, const std::string& request_id,
                     std::string result);

// Hands `script` to the page's own world, not waiting for it.
Result<void> eval_js(BrowserState& state, const std::string& tab_id, const std::string& script);

// "tab {} 不存在或已 suspend".
Error missing_tab(const std::string& tab_id);

}  // namespace vorn::browser
