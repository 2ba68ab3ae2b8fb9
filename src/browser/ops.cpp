/*
 * Carries out the browser's tab operations: shared state records which tabs exist, which is active
 * and which snapshots are awaited, and the host does the native work. Each of those three has its
 * own mutex, and where the tab map's and the active id's are held together, the map's is taken
 * first. A snapshot is a round trip in which snapshot_exchange registers a request, injects a
 * script and waits, and snapshot_result matches the page's answer to the request and wakes the
 * waiter. Operations over all tabs ignore host failures; those on one tab return them.
 */
#include "browser/ops.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "browser/scripts.hpp"
#include "core/uuid.hpp"

namespace vorn::browser {

namespace {

constexpr double kMaxCoordinate = 100000;

// The finite check must come first: NaN compares false with both limits, so clamp would hand it
// back unchanged. Infinities also become 0, not the nearest limit.
double clamp_number(double v, double lo, double hi) {
  if (!std::isfinite(v)) return 0;
  return std::clamp(v, lo, hi);
}

// Precondition: the state has a host, as the pointer is dereferenced unchecked.
WebviewHost& host_of(BrowserState& state) { return *state.host(); }

Result<void> no_host() { return fail("the window is not ready"); }

}  // namespace

std::string new_tab_id() { return "browser-" + Uuid::v4().to_string(); }
std::string new_request_id() { return "snap-" + Uuid::v4().to_string(); }

Error missing_tab(const std::string& tab_id) { return Error(fmt("tab {} 不存在或已 suspend", tab_id)); }

Result<Url> parse_tab_url(std::string_view text) {
  auto url = parse_url(text);
  if (!url) return fail(fmt("URL 解析失败: {}", url.error().message()));
  // The app's own scheme serves the application page only; a tab never loads it.
  if (url->scheme == "vorn") return fail("URL 解析失败: vorn: 地址只属于应用自身，不能在浏览器标签中打开");
  return url;
}

Rect clamp_rect(Rect r) {
  return Rect{clamp_number(r.x, -kMaxCoordinate, kMaxCoordinate), clamp_number(r.y, -kMaxCoordinate, kMaxCoordinate),
              clamp_number(r.w, 0, kMaxCoordinate), clamp_number(r.h, 0, kMaxCoordinate)};
}

Result<std::string> open_tab(BrowserState& state, const std::string& url_text, Rect bounds) {
  if (!state.host() || !state.host()->has_window()) return fail("未找到任何 window");
  VORN_TRY(url, parse_tab_url(url_text));
  std::string id = new_tab_id();
  // Creation waits for the main thread, so it runs without the lock. The tab is recorded only
  // after it succeeds, and a failure leaves no entry behind.
  auto created = host_of(state).create(id, url.text, clamp_rect(bounds), hotkey_forwarder_script());
  if (!created) return fail(fmt("创建 child webview 失败: {}", created.error().message()));
  {
    std::lock_guard lock(state.webviews_mutex);
    // A new tab starts visible until the front-end activates one (the window shows it on top).
    state.webviews[id] = TabEntry{url.text, true};
  }
  return id;
}

Result<void> close_tab(BrowserState& state, const std::string& tab_id) {
  bool removed = false;
  {
    std::lock_guard lock(state.webviews_mutex);
    removed = state.webviews.erase(tab_id) > 0;
  }
  {
    std::lock_guard lock(state.active_mutex);
    if (state.active_tab_id == tab_id) state.active_tab_id.reset();
  }
  // Closing an unknown or already closed tab succeeds. If two callers race, only the one whose
  // erase removed the entry goes on to the host.
  if (!removed) return {};
  if (!state.host()) return no_host();
  auto closed = host_of(state).close(tab_id);
  if (!closed) return fail(fmt("close 失败: {}", closed.error().message()));
  return {};
}

Result<void> navigate_tab(BrowserState& state, const std::string& tab_id, const std::string& url_text) {
  VORN_TRY(url, parse_tab_url(url_text));
  // The address is checked before the tab, so a bad address is reported as such even when the tab
  // is gone.
  if (!is_live(state, tab_id)) return fail(missing_tab(tab_id));
  auto done = host_of(state).navigate(tab_id, url.text);
  if (!done) return fail(fmt("navigate 失败: {}", done.error().message()));
  json::Record payload = json::Record::object();
  payload["tab_id"] = tab_id;
  payload["url"] = url_text;
  state.events().emit("browser:url_changed", std::move(payload));
  return {};
}

void set_active(BrowserState& state, const std::string& tab_id) {
  std::lock_guard lock(state.webviews_mutex);
  for (auto& [id, entry] : state.webviews) {
    entry.shown = id == tab_id;
    // While a dialog hides the tabs only the flag changes; show_all applies it later.
    if (state.host() && !state.dialog_hidden) (void)host_of(state).set_visible(id, entry.shown);
  }
  // Nested inside the map's lock, in the same order as close_all. Reversing the order in one of
  // them could deadlock the two.
  std::lock_guard active(state.active_mutex);
  state.active_tab_id = tab_id;
}

Result<void> set_bounds(BrowserState& state, const std::string& tab_id, Rect bounds) {
  std::lock_guard lock(state.webviews_mutex);
  // A placement for a tab that is already closed, or with no host, is dropped and counts as
  // success.
  if (!state.webviews.contains(tab_id) || !state.host()) return {};
  auto placed = host_of(state).set_bounds(tab_id, clamp_rect(bounds));
  if (!placed) return fail(fmt("set_position 失败: {}", placed.error().message()));
  return {};
}

Result<void> set_scroll_y(BrowserState& state, const std::string& tab_id, double y) {
  // The hand-over waits for the window, so no lock is held across it.
  if (!is_live(state, tab_id) || !state.host()) return {};
  // With no callback, only a failed hand-over is reported; an exception inside the script goes
  // unnoticed here.
  auto handed = host_of(state).eval(tab_id, scroll_script(y), World::Isolated, nullptr);
  if (!handed) return fail(fmt("eval 失败: {}", handed.error().message()));
  return {};
}

void close_all(BrowserState& state) {
  std::lock_guard lock(state.webviews_mutex);
  auto taken = std::move(state.webviews);
  // A moved-from map is valid but its contents are unspecified, so clear makes certain it is
  // empty.
  state.webviews.clear();
  if (state.host())
    for (const auto& [id, entry] : taken) (void)host_of(state).close(id);
  std::lock_guard active(state.active_mutex);
  state.active_tab_id.reset();
}

void hide_all(BrowserState& state) {
  std::lock_guard lock(state.webviews_mutex);
  // Kept apart from the tabs' own shown flags, which stay as they are so that show_all can restore
  // them.
  state.dialog_hidden = true;
  if (!state.host()) return;
  for (const auto& [id, entry] : state.webviews) (void)host_of(state).set_visible(id, false);
}

void show_all(BrowserState& state) {
  std::lock_guard lock(state.webviews_mutex);
  state.dialog_hidden = false;
  if (!state.host()) return;
  // Each tab returns to its own flag. If A is showing, hide_all runs and B is then activated, this
  // call shows B and leaves A hidden.
  for (const auto& [id, entry] : state.webviews) (void)host_of(state).set_visible(id, entry.shown);
}

bool is_live(BrowserState& state, const std::string& tab_id) {
  std::lock_guard lock(state.webviews_mutex);
  return state.webviews.contains(tab_id);
}

bool origin_is_open(BrowserState& state, const std::string& origin) {
  // Addresses such as about:blank have an empty origin; without this check two unrelated ones
  // would count as the same origin.
  if (origin.empty()) return false;
  std::lock_guard lock(state.webviews_mutex);
  for (const auto& [id, entry] : state.webviews) {
    auto url = parse_url(entry.url);
    if (url && url->origin == origin) return true;
  }
  return false;
}

Result<std::string> snapshot_exchange(BrowserState& state, const std::string& tab_id, const SnapshotTexts& texts,
                                      const std::function<bool()>& stopped) {
  std::string request = new_request_id();
  auto slot = std::make_shared<SnapshotSlot>();
  {
    // The request is registered before the script is handed over, because the page may answer
    // before eval returns and an unknown request would be ignored.
    std::lock_guard lock(state.pending_mutex);
    auto& entry = state.pending_snapshots[request];
    // Indexing creates an empty entry for a new id. Were the id already in use, its waiter is
    // closed first instead of being left to run out its time.
    if (entry.slot) entry.slot->close();
    entry = PendingSnapshot{tab_id, slot};
  }
  // Needed when the injection fails or the wait ends without an answer, so that a late one finds
  // nothing. An answered request was already erased by snapshot_result.
  auto forget = [&] {
    std::lock_guard lock(state.pending_mutex);
    state.pending_snapshots.erase(request);
  };
  Result<void> handed = state.host() ? host_of(state).eval(tab_id, snapshot_script(request), World::Isolated, nullptr)
                                     : no_host();
  if (!handed) {
    forget();
    return fail(fmt(texts.inject_failed, handed.error().message()));
  }
  std::string answer;
  // The deadline is fixed once on the steady clock, so neither repeated slices nor a change of the
  // system time moves it.
  const auto until = std::chrono::steady_clock::now() + state.timing().snapshot;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || (stopped && stopped())) break;
    // In slices when someone may stop the wait, else in one.
    auto slice = stopped ? std::min(left, std::chrono::milliseconds(50)) : left;
    auto outcome = slot->wait(slice, answer);
    if (outcome == SnapshotSlot::Outcome::Answered) return answer;
    if (outcome == SnapshotSlot::Outcome::Closed) return fail(texts.closed);
  }
  forget();
  return fail(texts.timed_out);
}

void snapshot_result(BrowserState& state, const std::string& sender, const std::string& request_id,
                     std::string result) {
  std::lock_guard lock(state.pending_mutex);
  auto it = state.pending_snapshots.find(request_id);
  // Only the tab that was asked may answer. A result from another tab is ignored and leaves the
  // request waiting for the right one.
  if (it == state.pending_snapshots.end() || it->second.tab_id != sender) return;
  // The slot is moved out because erase destroys the entry. Erasing it also means the first answer
  // wins: a second one finds no request.
  auto slot = std::move(it->second.slot);
  state.pending_snapshots.erase(it);
  slot->send(std::move(result));
}

Result<void> eval_js(BrowserState& state, const std::string& tab_id, const std::string& script) {
  if (!is_live(state, tab_id) || !state.host()) return fail(missing_tab(tab_id));
  // Runs in the page's own script world, unlike the scroll and snapshot scripts, so it sees the
  // page's variables. The script's value is not returned.
  auto handed = host_of(state).eval(tab_id, script, World::Page, nullptr);
  if (!handed) return fail(fmt("eval 失败: {}", handed.error().message()));
  return {};
}

}  // namespace vorn::browser
