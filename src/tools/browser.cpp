/*
 * Gives the model five tools for the embedded browser: take a snapshot, navigate, click, fill and
 * run a script. Each row of kSpecs describes one tool, and BrowserTool turns a row into a Tool
 * that reads the JSON arguments into BrowserArgs and calls the row's work function. That function
 * is wrapped in with_browser, which refuses the call when there is no browser. The work then picks
 * a tab, checks that it is live and acts on it. The tools that run a script share run_in_tab, and
 * click and fill also share element_action, which judges the page's answer.
 */
#include "tools/browser.hpp"

#include <condition_variable>
#include <mutex>

#include "browser/ops.hpp"
#include "browser/scripts.hpp"
#include "browser/state.hpp"
#include "core/utf8.hpp"
#include "tools/args.hpp"
#include "tools/schema.hpp"

namespace vorn::tools {
namespace {

// The argument records of the five tools, read by the shared rules of the tool arguments.
struct BrowserArgs {
  // Unset when the argument is absent or null. The other fields stay empty for tools whose Spec
  // does not list them.
  std::optional<std::string> tab_id;
  std::string url;     // browser_navigate
  std::string ref;     // browser_click, browser_fill
  std::string value;   // browser_fill
  std::string script;  // browser_eval
};

using Work = ToolResult (*)(const BrowserArgs& args, const ToolContext& context, const Cancellation& cancel);

// The work of each tool, through the embedded browser's state in the run's context.
using Outcome = ToolResult;

std::unexpected<ToolError> failed(std::string m) { return std::unexpected(ToolError::failed(std::move(m))); }

// The tab a call acts on: an explicit id (trimmed) unless it is empty or one of the words for
// "the active tab"; otherwise the active tab when it is live, else the first live tab.
std::expected<std::string, ToolError> resolve_browser_tab(browser::BrowserState& state,
                                                          const std::optional<std::string>& tab_id) {
  if (tab_id) {
    // An explicit id is returned without checking that such a tab exists; callers do that next
    // with get_tab_webview. So " t1 " gives "t1", while "current" or blank text falls through to
    // the choice below.
    std::string trimmed(utf8::trim(*tab_id));
    if (!trimmed.empty() && trimmed != "current" && trimmed != "default" && trimmed != "active") return trimmed;
  }
  std::optional<std::string> active;
  {
    // This lock is released before webviews_mutex is taken, so the two are not held together here.
    // The active tab may close in between, which is why the copied id is looked up again below.
    std::lock_guard lock(state.active_mutex);
    active = state.active_tab_id;
  }
  std::lock_guard lock(state.webviews_mutex);
  if (active && state.webviews.contains(*active)) return *active;
  if (!state.webviews.empty()) return state.webviews.begin()->first;
  return std::unexpected(ToolError::failed(std::string(kNoBrowserTab)));
}

// Needed even after resolve_browser_tab, since an explicit id may name no tab and a chosen tab may
// have closed since.
std::expected<void, ToolError> get_tab_webview(browser::BrowserState& state, const std::string& tab_id) {
  if (!browser::is_live(state, tab_id)) return std::unexpected(ToolError::failed(browser::missing_tab(tab_id).message()));
  return {};
}

// Characters as Unicode scalar values.
size_t scalar_count(std::string_view text) {
  size_t n = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "a中" is 1 + 3 bytes, two of
  // them continuations, so it counts as 2.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// The answer of one evaluation handed to a page, waited for a bounded time.
struct EvalWait {
  // Guards value, which the callback sets and wait reads.
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<Result<std::string>> value;

  std::function<void(Result<std::string>)> callback(const std::shared_ptr<EvalWait>& self) {
    // The callback owns a share of the EvalWait, so an answer that comes after the waiting side
    // has given up still lands in a living object.
    return [self](Result<std::string> r) {
      std::lock_guard lock(self->mutex);
      self->value = std::move(r);
      self->cv.notify_all();
    };
  }
  // None when `timeout` passed or the run was cancelled first.
  std::optional<Result<std::string>> wait(std::chrono::milliseconds timeout, const Cancellation& cancel) {
    auto until = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex);
    while (!value && !cancel.stopped()) {
      // Waits in slices of at most 50 ms, because cancellation does not signal this condition
      // variable and is only seen when the loop tests it again. A slice that runs out ends the
      // wait only once the full deadline has passed.
      if (cv.wait_until(lock, std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(50))) ==
              std::cv_status::timeout &&
          std::chrono::steady_clock::now() >= until)
        break;
    }
    // Read with the lock still held, so an answer that arrived just before the deadline or the
    // cancellation is still returned.
    return value;
  }
};

Outcome snapshot_work(const BrowserArgs& args, const ToolContext& context, const Cancellation& cancel) {
  auto& state = *context.browser;
  auto tab = resolve_browser_tab(state, args.tab_id);
  if (!tab) return std::unexpected(tab.error());
  if (auto live = get_tab_webview(state, *tab); !live) return std::unexpected(live.error());
  static constexpr browser::SnapshotTexts kTexts{"注入 snapshot JS 失败: {}", "snapshot oneshot 通道异常",
                                                 "snapshot 等待超时（5s）"};
  // The lambda refers to cancel, so it is valid only for the length of this call.
  auto text = browser::snapshot_exchange(state, *tab, kTexts, [&cancel] { return cancel.stopped(); });
  if (!text) return failed(text.error().message());
  return ToolOutcome{std::move(*text), false};
}

Outcome navigate_work(const BrowserArgs& args, const ToolContext& context, const Cancellation& cancel) {
  auto& state = *context.browser;
  auto tab = resolve_browser_tab(state, args.tab_id);
  if (!tab) return std::unexpected(tab.error());
  auto url = browser::parse_url(args.url);
  if (!url) return std::unexpected(ToolError::invalid_args(fmt("URL 解析失败: {}", url.error().message())));
  // Tested before the host sees the address, so file: and other schemes never reach the tab.
  if (url->scheme != "http" && url->scheme != "https")
    return std::unexpected(ToolError::denied(fmt("不允许的 URL scheme: {}（仅 http/https）", url->scheme)));
  if (auto live = get_tab_webview(state, *tab); !live) return std::unexpected(live.error());
  // Must be read before navigate is called. Read later, the count could already include the load
  // this call starts, and wait_load_failure would be given the wrong starting point.
  const uint64_t before = state.load_record(*tab).started;
  if (auto done = state.host()->navigate(*tab, url->text); !done)
    return failed(fmt("navigate 失败: {}", done.error().message()));
  json::Record payload = json::Record::object();
  payload["tab_id"] = *tab;
  // Listeners get the address as the model wrote it, while the host was given the parsed text.
  payload["url"] = args.url;
  state.events().emit("browser:url_changed", std::move(payload));
  // The page gets its settling time; a load that fails within it is reported, not success.
  auto until = std::chrono::steady_clock::now() + state.timing().navigate_settle;
  // Waits in slices of at most 50 ms so that cancellation is noticed soon; with 30 ms left the
  // slice is 30 ms. Less than a whole millisecond rounds down to 0 and ends the loop.
  while (!cancel.stopped()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (auto failure = state.wait_load_failure(*tab, before, std::min(left, std::chrono::milliseconds(50))))
      return failed(fmt("navigate 失败: {}", *failure));
  }
  return ToolOutcome{fmt("已导航 tab {} 到 {}（已等 800ms 加载，若内容仍未就绪可再次 snapshot）", *tab, args.url), false};
}

// The tab a tool names (or the active one), a script run there and its answer: none when the page
// did not answer in time; `navigated` when a load started meanwhile.
struct TabRun {
  std::string tab;
  // Two layers: empty means that no answer came before the timeout or cancellation, and an error
  // inside means that the evaluation itself failed.
  std::optional<Result<std::string>> answer;
  bool navigated = false;
};

std::expected<TabRun, ToolError> run_in_tab(const BrowserArgs& args, const ToolContext& context,
                                             const Cancellation& cancel, const std::string& script, browser::World world,
                                             std::chrono::milliseconds timeout, const char* eval_failed) {
  auto& state = *context.browser;
  auto tab = resolve_browser_tab(state, args.tab_id);
  if (!tab) return std::unexpected(tab.error());
  if (auto live = get_tab_webview(state, *tab); !live) return std::unexpected(live.error());
  // Taken before the script is handed over, so that a load the script sets off is counted as new
  // in the comparison at the end.
  const uint64_t before = state.load_record(*tab).started;
  // Shared with the callback, because on a timeout this function returns while the page may still
  // answer.
  auto wait = std::make_shared<EvalWait>();
  if (auto handed = state.host()->eval(*tab, script, world, wait->callback(wait)); !handed)
    return failed(fmt(eval_failed, handed.error().message()));
  auto answer = wait->wait(timeout, cancel);
  // If the count was 3 before the script and is 4 now, navigated is true. It shows only that some
  // load started in the meantime, not that the script caused it.
  return TabRun{*tab, std::move(answer), state.load_record(*tab).started > before};
}

// Click and fill: the script reports whether it found the element; a navigation the action set
// off counts as done even when the page went away before it could answer.
Outcome element_action(const BrowserArgs& args, const ToolContext& context, const Cancellation& cancel,
                       const std::string& script, const char* eval_failed,
                       const std::function<std::string(const std::string& tab)>& success_text) {
  auto run = run_in_tab(args, context, cancel, script, browser::World::Isolated,
                        context.browser->timing().element_action, eval_failed);
  if (!run) return std::unexpected(std::move(run.error()));
  const auto& [tab, answer, navigated] = *run;
  std::string success = success_text(tab);
  // The order of these tests matters. A clear "true" or "false" from the script wins, so a missing
  // element is reported even if a load started meanwhile. Only without such an answer does a new
  // load count as success, and only after that is an evaluation error reported.
  if (answer && *answer && **answer == "true") return ToolOutcome{std::move(success), false};
  if (answer && *answer && **answer == "false")
    return failed(fmt("未找到 ref={} 对应的元素（页面可能已变化，请重新 browser_snapshot）", args.ref));
  if (navigated) return ToolOutcome{std::move(success), false};
  if (answer && !*answer) return failed(fmt(eval_failed, answer->error().message()));
  return failed(fmt(eval_failed, "页面没有在 2 秒内回应"));
}

Outcome click_work(const BrowserArgs& args, const ToolContext& context, const Cancellation& cancel) {
  // The lambda refers to args, which is fine because element_action calls it before returning.
  return element_action(args, context, cancel, browser::click_script(args.ref), "click eval 失败: {}",
                        [&](const std::string& tab) { return fmt("已点击 ref={} (tab {})", args.ref, tab); });
}

Outcome fill_work(const BrowserArgs& args, const ToolContext& context, const Cancellation& cancel) {
  // The result text carries the length instead of the value, so what was typed is not repeated
  // there.
  const std::string chars = std::to_string(scalar_count(args.value));
  return element_action(args, context, cancel, browser::fill_script(args.ref, args.value), "fill eval 失败: {}",
                        [&](const std::string& tab) {
                          return fmt("已填 ref={} value=<{}字符> (tab {})", args.ref, chars, tab);
                        });
}

Outcome eval_work(const BrowserArgs& args, const ToolContext& context, const Cancellation& cancel) {
  // Runs in the page's own world, unlike click and fill, which use the isolated one.
  auto run = run_in_tab(args, context, cancel, args.script, browser::World::Page, context.browser->timing().eval,
                        "eval 失败: {}");
  if (!run) return std::unexpected(std::move(run.error()));
  const auto& [tab, answer, navigated] = *run;
  std::string success = fmt("已 eval JS（{} 字符，tab {}）", std::to_string(scalar_count(args.script)), tab);
  // Any answer without an error counts, and its content is dropped: the success text gives only
  // the script's length and the tab.
  if (answer && *answer) return ToolOutcome{std::move(success), false};
  // A script that navigated the page away never answers; that is what it was asked to do.
  if (navigated) return ToolOutcome{std::move(success), false};
  if (answer) return failed(fmt("eval 失败: {}", answer->error().message()));
  return failed("eval 失败: 脚本 5 秒内没有结束");
}

// Without the browser's state (a run started before it exists) no tab is open.
template <Outcome (*Work)(const BrowserArgs&, const ToolContext&, const Cancellation&)>
Outcome with_browser(const BrowserArgs& args, const ToolContext& context, const Cancellation& cancel) {
  // The work functions use context.browser and its host without testing them, so each row of
  // kSpecs must go through this wrapper.
  if (!context.browser || !context.browser->host()) return failed(std::string(kNoBrowserTab));
  return Work(args, context, cancel);
}

// One tool as plain data. schema and work are bare function pointers, so the lambdas and functions
// used for them cannot capture anything.
struct Spec {
  std::string_view name;
  std::string_view description;
  json::Value (*schema)();
  safety::RiskLevel risk;
  // An initializer_list does not own its elements; these live as long as the kSpecs row. Keep a
  // Spec by reference instead of copying it out of a function.
  std::initializer_list<std::string_view> fields;  // record order; "tab_id" is optional
  Work work;
  // Set for a tool whose risk depends on the tabs that are open.
  bool asks_for_new_origins = false;
};

// Adapts one Spec to the Tool interface. It keeps a reference, so the Spec must outlive the tool,
// as the static rows of kSpecs do. The browser given here serves only risk; execute uses the one
// in its context.
class BrowserTool final : public Tool {
 public:
  BrowserTool(const Spec& spec, std::shared_ptr<browser::BrowserState> browser)
      : spec_(spec), browser_(std::move(browser)) {}
  std::string_view name() const override { return spec_.name; }
  std::string_view description() const override { return spec_.description; }
  json::Value parameters() const override { return spec_.schema(); }
  // Lowers the risk in one case only: a navigation to an http or https origin that is already open
  // in a tab. Whatever cannot be judged, such as arguments given as an array, a missing url or one
  // that does not parse, keeps the risk of the row.
  safety::RiskLevel risk(const json::Value& args) const override {
    if (!spec_.asks_for_new_origins) return spec_.risk;
    // A page or file the model read could tell it to carry data to a new host: a navigation
    // asks unless the address's origin is already open in a tab.
    if (!browser_ || !args.is_object() || !args.contains("url") || !args["url"].is_string()) return spec_.risk;
    auto url = browser::parse_url(args["url"].get<std::string>());
    if (!url || (url->scheme != "http" && url->scheme != "https")) return spec_.risk;
    return browser::origin_is_open(*browser_, url->origin) ? safety::RiskLevel::Low : spec_.risk;
  }

  ToolResult execute(ToolInput input, const ToolContext& context, const Cancellation& cancel) const override {
    auto invalid = [this](const Error& e) {
      return std::unexpected(ToolError::invalid_args(fmt("{} 参数: {}", spec_.name, e.message())));
    };
    // The reader refers to input, which this function holds by value until it returns. Arguments
    // given as an array follow the order of fields, so for browser_fill they are ref, value,
    // tab_id.
    auto reader = ArgsReader::open(input, spec_.fields);
    if (!reader) return invalid(reader.error());
    BrowserArgs args;
    // Stops at the first bad argument, before any work has touched the browser.
    for (std::string_view field : spec_.fields) {
      if (field == "tab_id") {
        auto tab = reader->optional("tab_id", json::read_string);
        if (!tab) return invalid(tab.error());
        args.tab_id = std::move(*tab);
        continue;
      }
      auto text = reader->required(field, json::read_string);
      if (!text) return invalid(text.error());
      // A field newly listed in a Spec also needs a branch here; without one its value would be
      // read and then dropped.
      if (field == "url") args.url = std::move(*text);
      else if (field == "ref") args.ref = std::move(*text);
      else if (field == "value") args.value = std::move(*text);
      else if (field == "script") args.script = std::move(*text);
    }
    return spec_.work(args, context, cancel);
  }

 private:
  const Spec& spec_;
  std::shared_ptr<browser::BrowserState> browser_;
};

// The order of the rows is the order in which make_browser_tools returns the tools. Only
// browser_navigate sets the last member, so the others report the same risk whatever their
// arguments are.
const Spec kSpecs[] = {
    {"browser_snapshot",
     "抓取内嵌浏览器当前页面的可交互元素（a11y 树）。返回 JSON 含 url / title / elements 数组（每个 element 含 "
     "ref/tag/text/type/name/href）。LLM 看完后用 ref 调 browser_click / browser_fill 操作元素。每次 snapshot 后 ref "
     "才有效，页面 DOM 变化后需重新 snapshot。",
     [] {
       return object_schema({{"tab_id", "string", "可选；不传 / 传 'current' / 'active' 时用第一个 active 浏览器 tab"}},
                            std::nullopt);
     },
     safety::RiskLevel::Low, {"tab_id"}, &with_browser<&snapshot_work>},
    {"browser_navigate", "让内嵌浏览器导航到指定 URL（http / https）。默认作用于第一个 active 浏览器 tab。",
     [] {
       return object_schema({{"url", "string", "完整 URL（含 http:// 或 https://）"}, {"tab_id", "string", "可选；缺省用 active"}},
                            {{"url"}});
     },
     safety::RiskLevel::High, {"url", "tab_id"}, &with_browser<&navigate_work>, true},
    {"browser_click", "点击 browser_snapshot 抓到的元素（按 ref 引用，如 'r5'）。需先 snapshot 拿 ref。",
     [] {
       return object_schema({{"ref", "string", "snapshot 抓的元素引用 'rN'"}, {"tab_id", "string", "可选；缺省用 active"}},
                            {{"ref"}});
     },
     safety::RiskLevel::High, {"ref", "tab_id"}, &with_browser<&click_work>},
    {"browser_fill", "给 browser_snapshot 抓到的 input/textarea 填值。需先 snapshot 拿 ref。",
     [] {
       return object_schema(
           {{"ref", "string", "snapshot 抓的元素引用 'rN'"}, {"value", "string", "要填的值"}, {"tab_id", "string"}},
           {{"ref", "value"}});
     },
     safety::RiskLevel::High, {"ref", "value", "tab_id"}, &with_browser<&fill_work>},
    {"browser_eval",
     "在内嵌浏览器内 eval 任意 JS（DESTRUCTIVE：可能修改任何 DOM / 发起任何请求 / 读敏感数据）。仅在必要时用，绝大多数操作走 "
     "browser_click / browser_fill 即可。",
     [] {
       return object_schema(
           {{"script", "string", "JavaScript 代码（同步 / 异步皆可，但返回值丢弃）"}, {"tab_id", "string"}}, {{"script"}});
     },
     safety::RiskLevel::Destructive, {"script", "tab_id"}, &with_browser<&eval_work>},
};

}  // namespace

// The tools share one browser state and may be given a null one; risk then stays at the row's
// level.
std::vector<std::shared_ptr<const Tool>> make_browser_tools(std::shared_ptr<browser::BrowserState> browser) {
  std::vector<std::shared_ptr<const Tool>> out;
  for (const Spec& spec : kSpecs) out.push_back(std::make_shared<const BrowserTool>(spec, browser));
  return out;
}

}  // namespace vorn::tools
