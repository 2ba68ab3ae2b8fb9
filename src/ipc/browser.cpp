// Embedded browser commands: the tab commands of the browser panel, and the two calls the
// scripts inside tab pages make (a snapshot's answer, a forwarded shortcut).
#include "browser/ops.hpp"
#include "browser/scripts.hpp"
#include "browser/state.hpp"
#include "ipc/commands.hpp"

namespace vorn::ipc {

namespace {

// Precondition: `browser` is set in ManagedStates before a command here runs, because the pointer
// is used untested.
browser::BrowserState& state_of(Call& call) { return *call.states().browser; }

// Reads in the order x, y, w, h and stops at the first failure, so a call lacking both y and h
// reports only y. Signs and sizes are not checked here.
Result<browser::Rect> read_rect(Call& call) {
  VORN_TRY(x, call.f64("x"));
  VORN_TRY(y, call.f64("y"));
  VORN_TRY(w, call.f64("w"));
  VORN_TRY(h, call.f64("h"));
  return browser::Rect{x, y, w, h};
}

json::Record null_answer() { return json::Record(nullptr); }

// The rectangle is read before the tab is opened, so a bad argument leaves no tab behind. The
// answer spells the id `tab_id`, while the other commands take it back as `tabId`.
Result<json::Record> browser_open_tab(Call& call) {
  VORN_TRY(url, call.text("url"));
  VORN_TRY(rect, read_rect(call));
  VORN_TRY(id, browser::open_tab(state_of(call), url, rect));
  json::Record out = json::Record::object();
  out["tab_id"] = id;
  return out;
}

// Also the body of browser_suspend_tab in the table below, so a change here changes suspending
// too.
Result<json::Record> browser_close_tab(Call& call) {
  VORN_TRY(id, call.text("tabId"));
  VORN_TRY_VOID(browser::close_tab(state_of(call), id));
  return null_answer();
}

Result<json::Record> browser_navigate(Call& call) {
  VORN_TRY(id, call.text("tabId"));
  VORN_TRY(url, call.text("url"));
  VORN_TRY_VOID(browser::navigate_tab(state_of(call), id, url));
  return null_answer();
}

// Once the id is read there is no error path: the page gets null whatever set_active finds.
Result<json::Record> browser_set_active(Call& call) {
  VORN_TRY(id, call.text("tabId"));
  browser::set_active(state_of(call), id);
  return null_answer();
}

Result<json::Record> browser_set_bounds(Call& call) {
  VORN_TRY(id, call.text("tabId"));
  VORN_TRY(rect, read_rect(call));
  VORN_TRY_VOID(browser::set_bounds(state_of(call), id, rect));
  return null_answer();
}

Result<json::Record> browser_set_scroll_y(Call& call) {
  VORN_TRY(id, call.text("tabId"));
  VORN_TRY(y, call.f64("y"));
  VORN_TRY_VOID(browser::set_scroll_y(state_of(call), id, y));
  return null_answer();
}

Result<json::Record> browser_panel_close_all(Call& call) {
  browser::close_all(state_of(call));
  return null_answer();
}

Result<json::Record> browser_hide_all_active(Call& call) {
  browser::hide_all(state_of(call));
  return null_answer();
}

Result<json::Record> browser_show_all_active(Call& call) {
  browser::show_all(state_of(call));
  return null_answer();
}

// All five arguments are required, though `alt` takes no part in the filter and only travels along
// in the event. A refused key gets the same null as a forwarded one, so the page cannot tell them
// apart.
Result<json::Record> browser_forward_hotkey(Call& call) {
  VORN_TRY(key, call.text("key"));
  VORN_TRY(meta, call.boolean("meta"));
  VORN_TRY(ctrl, call.boolean("ctrl"));
  VORN_TRY(shift, call.boolean("shift"));
  VORN_TRY(alt, call.boolean("alt"));
  // A page can post anything to its handler; only the window's own shortcuts go on.
  if (!browser::is_forwarded_hotkey(key, meta, ctrl, shift)) return null_answer();
  json::Record payload = json::Record::object();
  payload["key"] = key;
  payload["meta"] = meta;
  payload["ctrl"] = ctrl;
  payload["shift"] = shift;
  payload["alt"] = alt;
  call.app().emit("browser:hotkey", std::move(payload));
  return null_answer();
}

// The waiting half of a round trip through the shared BrowserState; browser_snapshot_result is the
// half that delivers the text.
Result<json::Record> browser_inject_snapshot(Call& call) {
  VORN_TRY(id, call.text("tabId"));
  auto& state = state_of(call);
  // An id without a live tab fails here at once instead of entering the exchange and its wait.
  if (!browser::is_live(state, id)) return fail(browser::missing_tab(id));
  VORN_TRY(text, browser::snapshot_exchange(state, id, browser::kCommandSnapshotTexts));
  return json::Record(std::move(text));
}

// `requestId` ties the text to the exchange that asked for it. The sender's webview label goes
// along as well; it comes from the shell, so a page cannot choose it in its message.
Result<json::Record> browser_snapshot_result(Call& call) {
  VORN_TRY(request, call.text("requestId"));
  VORN_TRY(result, call.text("result"));
  browser::snapshot_result(state_of(call), call.webview(), request, std::move(result));
  return null_answer();
}

// The script's own value is not returned: the page gets null, or the error of eval_js.
Result<json::Record> browser_eval_js(Call& call) {
  VORN_TRY(id, call.text("tabId"));
  VORN_TRY(script, call.text("script"));
  VORN_TRY_VOID(browser::eval_js(state_of(call), id, script));
  return null_answer();
}

constexpr Command kCommands[] = {
    {"browser_open_tab", RunMode::Task, browser_open_tab},
    {"browser_close_tab", RunMode::Task, browser_close_tab},
    {"browser_navigate", RunMode::Task, browser_navigate},
    {"browser_set_active", RunMode::Task, browser_set_active},
    {"browser_set_bounds", RunMode::Task, browser_set_bounds},
    {"browser_suspend_tab", RunMode::Task, browser_close_tab},
    {"browser_set_scroll_y", RunMode::Task, browser_set_scroll_y},
    {"browser_panel_close_all", RunMode::Task, browser_panel_close_all},
    {"browser_hide_all_active", RunMode::Task, browser_hide_all_active},
    {"browser_show_all_active", RunMode::Task, browser_show_all_active},
    {"browser_forward_hotkey", RunMode::Task, browser_forward_hotkey},
    // Waits up to 5 s for the page, which answers through browser_snapshot_result on a worker.
    {"browser_inject_snapshot", RunMode::Blocking, browser_inject_snapshot},
    {"browser_snapshot_result", RunMode::Task, browser_snapshot_result},
    {"browser_eval_js", RunMode::Task, browser_eval_js},
};

}  // namespace

// The span views an array with static storage, so it stays valid for the whole run.
std::span<const Command> browser_commands() { return kCommands; }

}  // namespace vorn::ipc
