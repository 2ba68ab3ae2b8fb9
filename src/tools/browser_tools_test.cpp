// The agent's browser tools over a stand-in for the window's webviews.
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "browser/ops.hpp"
#include "browser/state.hpp"
#include "tools/browser.hpp"

namespace vorn::tools {
namespace {

using namespace std::chrono_literals;

// Stores each event as its name and dumped JSON, so tests can compare payloads as text. The mutex
// matters because the watcher thread of the navigation test reads the list while the tool may be
// adding to it.
class RecordingEvents final : public EventSink {
 public:
  void emit(std::string_view name, json::Record payload) override {
    std::lock_guard lock(mutex);
    events.push_back({std::string(name), payload.dump()});
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
};

// Plays the window: each evaluation is answered by `page` (none: the page never answers).
class FakeHost final : public browser::WebviewHost {
 public:
  bool has_window() override { return true; }
  Result<void> create(const std::string& label, const std::string& url, browser::Rect, const std::string&) override {
    urls[label] = url;
    return {};
  }
  Result<void> close(const std::string& label) override {
    urls.erase(label);
    return {};
  }
  // Starts the load in the state before the hook runs, so a hook that calls load_failed reports on
  // a load that has already begun.
  Result<void> navigate(const std::string& label, const std::string& url) override {
    urls[label] = url;
    if (state) state->load_started(label);
    if (on_navigate) on_navigate(label);
    return {};
  }
  Result<void> set_bounds(const std::string&, browser::Rect) override { return {}; }
  Result<void> set_visible(const std::string&, bool) override { return {}; }
  Result<void> eval(const std::string& label, const std::string& script, browser::World world,
                    std::function<void(Result<std::string>)> done) override {
    scripts.push_back({script, world});
    // Success here means only that the script was accepted. `done` is left uncalled, so the tool
    // has to run into its own time limit.
    if (!page) return {};
    auto answer = page(label, script);
    // Answers from another thread, as a real page would after eval has returned. The lambda owns
    // copies of `done` and the answer because the detached thread can outlive this call.
    if (answer && done) std::thread([done, a = *answer] { done(a); }).detach();
    return {};
  }

  // Not owned; the fixture sets it in SetUp and keeps the state alive. Until then it is null,
  // which navigate checks.
  browser::BrowserState* state = nullptr;
  std::map<std::string, std::string> urls;
  std::vector<std::pair<std::string, browser::World>> scripts;
  // An empty optional means silence, while a filled one holds either the script's value or its
  // exception. The arguments are the tab's label and the script.
  std::function<std::optional<Result<std::string>>(const std::string&, const std::string&)> page;
  std::function<void(const std::string&)> on_navigate;
};

// Member order matters: the state is built from `host` and a pointer to `events`, so both come
// before it. Destruction runs in reverse, so the fixture drops its handles to the state before
// `events` goes.
struct BrowserTools : ::testing::Test {
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  RecordingEvents events;
  // Short waits keep the timeout tests quick. The expected messages still speak of 800ms, 2
  // seconds and 5s, so those texts do not follow these values.
  std::shared_ptr<browser::BrowserState> state =
      std::make_shared<browser::BrowserState>(host, &events, browser::Timing{300ms, 200ms, 300ms, 300ms});
  std::map<std::string, std::shared_ptr<const Tool>> tools;
  ToolContext context;
  Cancellation cancel;

  void SetUp() override {
    host->state = state.get();
    for (auto& t : make_browser_tools(state)) tools[std::string(t->name())] = t;
    context.browser = state;
  }
  std::string open(const std::string& url = "https://one.test/") { return *browser::open_tab(*state, url, {}); }
  // `at` throws for a misspelt tool name, so a typo fails the test instead of adding a null tool
  // to the map.
  ToolResult run(const std::string& tool, const std::string& args) {
    return tools.at(tool)->execute(ToolInput(json::Value::parse(args)), context, cancel);
  }
  // Uses EXPECT because ASSERT needs a function returning void. A failure yields an empty text, so
  // the caller's comparison can still run.
  std::string ok(const std::string& tool, const std::string& args) {
    auto r = run(tool, args);
    EXPECT_TRUE(r) << tool << " " << args << ": " << (r ? "" : r.error().message());
    return r ? r->content : "";
  }
  // An unexpected success is recorded here and returned as a failure with an empty message, since
  // error() must not be called on a result that holds a value.
  ToolError err(const std::string& tool, const std::string& args) {
    auto r = run(tool, args);
    EXPECT_FALSE(r) << tool << " " << args;
    return r ? ToolError::failed("") : r.error();
  }
  // The page answers click/fill with whether it found the element, eval with a value.
  void page_answers(const std::string& value) {
    host->page = [value](const std::string&, const std::string&) { return std::optional<Result<std::string>>(value); };
  }
};

// `a` is opened first and `b` made active, so picking the active tab can be told apart from
// picking the first one.
TEST_F(BrowserTools, ChooseTheActiveTabUnlessOneIsNamed) {
  std::string a = open(), b = open();
  browser::set_active(*state, b);
  page_answers("true");
  // Each piece is spliced in before the closing brace, giving for instance
  // {"ref":"r1","tab_id":null}. The entry " active " shows that surrounding spaces are ignored.
  for (const char* arg : {"", R"(,"tab_id":null)", R"(,"tab_id":"")", R"(,"tab_id":"current")",
                          R"(,"tab_id":" active ")", R"(,"tab_id":"default")"}) {
    EXPECT_EQ(ok("browser_click", std::string(R"({"ref":"r1")") + arg + "}"), "已点击 ref=r1 (tab " + b + ")") << arg;
  }
  EXPECT_EQ(ok("browser_click", R"({"ref":"r1","tab_id":" )" + a + R"( "})"), "已点击 ref=r1 (tab " + a + ")");
  // The alias words are case-sensitive: "ACTIVE" is looked up as a tab id and not found.
  EXPECT_EQ(err("browser_click", R"({"ref":"r1","tab_id":"ACTIVE"})"),
            ToolError::failed("tab ACTIVE 不存在或已 suspend"));
  // The active id names a closed tab: the first live tab stands in.
  ASSERT_TRUE(browser::close_tab(*state, b));
  // Set again after the close, so the active id names the closed tab whatever close_tab did to it.
  browser::set_active(*state, b);
  EXPECT_EQ(ok("browser_click", R"({"ref":"r1"})"), "已点击 ref=r1 (tab " + a + ")");
}

TEST_F(BrowserTools, WithoutALiveTabEveryToolSaysSo) {
  const ToolError none = ToolError::failed(std::string(kNoBrowserTab));
  EXPECT_EQ(err("browser_snapshot", "{}"), none);
  // With a tab open, ftp would be refused as Denied. Getting the "no tab" error instead shows that
  // the tab is looked up before the URL is judged.
  EXPECT_EQ(err("browser_navigate", R"({"url":"ftp://x"})"), none);
  EXPECT_EQ(err("browser_click", R"({"ref":"r1"})"), none);
  EXPECT_EQ(err("browser_fill", R"({"ref":"r1","value":"v"})"), none);
  EXPECT_EQ(err("browser_eval", R"({"script":"1"})"), none);
  // Arguments are checked even earlier: a missing `value` is reported although no tab is open.
  EXPECT_EQ(err("browser_fill", R"({"ref":"r1"})").kind(), ToolError::Kind::InvalidArgs);
  EXPECT_EQ(err("browser_fill", R"({"ref":"r1"})").message(), "browser_fill 参数: missing field `value`");
  // This context has no browser state, though the tools were made with one. The tab is therefore
  // looked up through the context, not through the pointer given to make_browser_tools.
  ToolContext bare;
  EXPECT_EQ(tools.at("browser_eval")->execute(ToolInput(json::Value::parse(R"({"script":"1"})")), bare, cancel).error(),
            none);
}

TEST_F(BrowserTools, NavigateTakesOnlyWebAddressesAndReportsAFailedLoad) {
  std::string a = open();
  struct Case {
    const char* url;
    ToolError::Kind kind;
    const char* message;
  } refused[] = {
      {"ftp://files.test/a", ToolError::Kind::Denied, "不允许的 URL scheme: ftp（仅 http/https）"},
      {"file:///etc/passwd", ToolError::Kind::Denied, "不允许的 URL scheme: file（仅 http/https）"},
      {"vorn://localhost/index.html", ToolError::Kind::Denied, "不允许的 URL scheme: vorn（仅 http/https）"},
      {"javascript:alert(1)", ToolError::Kind::Denied, "不允许的 URL scheme: javascript（仅 http/https）"},
  };
  for (const auto& c : refused) {
    auto e = err("browser_navigate", std::string(R"({"url":")") + c.url + R"("})");
    EXPECT_EQ(e.kind(), c.kind) << c.url;
    EXPECT_EQ(e.message(), c.message);
  }
  // Text that does not parse as a URL is InvalidArgs, whereas a parsed URL with another scheme is
  // Denied. Only the prefix is compared, leaving the parser's own wording free to change.
  auto bad = err("browser_navigate", R"({"url":"no scheme here"})");
  EXPECT_EQ(bad.kind(), ToolError::Kind::InvalidArgs);
  EXPECT_TRUE(bad.message().starts_with("URL 解析失败: ")) << bad.message();

  // The event goes out before the settling wait; the text names the URL as given.
  bool event_before_answer = false;
  host->on_navigate = [&](const std::string&) {};
  // Polls in 1ms steps for at most 100 rounds, nominally less than the shortest wait in the
  // fixture's Timing, so that an event it sees should have been sent while the tool was still
  // waiting.
  std::thread watcher([&] {
    for (int i = 0; i < 100 && !event_before_answer; ++i) {
      {
        std::lock_guard lock(events.mutex);
        event_before_answer = !events.events.empty();
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  EXPECT_EQ(ok("browser_navigate", R"({"url":"HTTPS://two.test"})"),
            "已导航 tab " + a + " 到 HTTPS://two.test（已等 800ms 加载，若内容仍未就绪可再次 snapshot）");
  // The join has to come before the checks below: the flag is a plain bool, and `events` is read
  // there without its lock.
  watcher.join();
  EXPECT_TRUE(event_before_answer);
  EXPECT_EQ(events.events.back().second, R"({"tab_id":")" + a + R"(","url":"HTTPS://two.test"})");
  EXPECT_EQ(host->urls[a], "https://two.test/");

  // Nothing is contacted; the hook itself reports the failure from inside the host's navigate,
  // right after load_started.
  host->on_navigate = [this](const std::string& label) { state->load_failed(label, "Could not connect: Connection refused"); };
  EXPECT_EQ(err("browser_navigate", R"({"url":"http://127.0.0.1:9/"})"),
            ToolError::failed("navigate 失败: Could not connect: Connection refused"));
}

TEST_F(BrowserTools, NavigateAsksOnlyForOriginsNoTabHasOpen) {
  const auto& nav = *tools.at("browser_navigate");
  auto risk = [&](const char* url) { return nav.risk(json::Value{{"url", url}}); };
  EXPECT_EQ(risk("https://one.test/x"), safety::RiskLevel::High);
  open("https://one.test/start");
  EXPECT_EQ(risk("https://one.test/x"), safety::RiskLevel::Low);
  // Origins are compared after parsing: letter case in scheme and host does not count, and 443 is
  // the default port of https.
  EXPECT_EQ(risk("HTTPS://ONE.test:443/y"), safety::RiskLevel::Low);
  // A different scheme, a host that merely begins with the open one, and another port are each a
  // new origin, so a plain prefix comparison would not do.
  EXPECT_EQ(risk("http://one.test/x"), safety::RiskLevel::High);
  EXPECT_EQ(risk("https://one.test.evil.test/"), safety::RiskLevel::High);
  EXPECT_EQ(risk("https://one.test:8443/"), safety::RiskLevel::High);
  // Without a URL there is no origin to compare, so the risk stays High.
  EXPECT_EQ(nav.risk(json::Value::object()), safety::RiskLevel::High);
  // Index 1 is browser_navigate, so the order of the returned vector matters here. Made without a
  // state, the tool cannot see that one.test is open and asks anyway.
  EXPECT_EQ(make_browser_tools()[1]->risk(json::Value{{"url", "https://one.test/x"}}), safety::RiskLevel::High);
}

TEST_F(BrowserTools, ClickAndFillReportWhatThePageFound) {
  std::string a = open();
  page_answers("true");
  // The length counts characters, not bytes: 中文字 is 9 bytes in UTF-8 but is reported as 3. The
  // value itself stays out of the answer.
  EXPECT_EQ(ok("browser_fill", R"({"ref":"r2","value":"中文字"})"), "已填 ref=r2 value=<3字符> (tab " + a + ")");
  EXPECT_EQ(host->scripts.back().second, browser::World::Isolated);
  EXPECT_NE(host->scripts.back().first.find(R"(el.value = "中文字";)"), std::string::npos);
  // A script result of "false" means that no element carried the ref, which the tool turns into an
  // error.
  page_answers("false");
  EXPECT_EQ(err("browser_click", R"({"ref":"r9"})"),
            ToolError::failed("未找到 ref=r9 对应的元素（页面可能已变化，请重新 browser_snapshot）"));
  // A page that never answers: a failure, unless the click set off a navigation.
  host->page = [](const std::string&, const std::string&) { return std::optional<Result<std::string>>(); };
  EXPECT_EQ(err("browser_click", R"({"ref":"r1"})"), ToolError::failed("click eval 失败: 页面没有在 2 秒内回应"));
  // The page is just as silent as before, but a load starts while the script runs. That alone
  // turns the missing answer into a successful click.
  host->page = [this](const std::string& label, const std::string&) {
    state->load_started(label);
    return std::optional<Result<std::string>>();
  };
  EXPECT_EQ(ok("browser_click", R"({"ref":"r1"})"), "已点击 ref=r1 (tab " + a + ")");
}

TEST_F(BrowserTools, EvalFailsWithTheScriptsException) {
  std::string a = open();
  page_answers("42");
  // The script has 10 characters though 12 bytes, as 数 takes three. The result 42 does not appear
  // in the answer.
  EXPECT_EQ(ok("browser_eval", R"({"script":"6 * 7 // 数"})"), "已 eval JS（10 字符，tab " + a + "）");
  EXPECT_EQ(host->scripts.back().second, browser::World::Page);
  host->page = [](const std::string&, const std::string&) {
    // The optional is filled, so the page did answer; the error inside it stands for the exception
    // the script threw.
    return std::optional<Result<std::string>>(fail("ReferenceError: Can't find variable: nope"));
  };
  // The x delimiter is needed because the script contains )" after nope(, which would end a plain
  // raw string early.
  EXPECT_EQ(err("browser_eval", R"x({"script":"nope()"})x"),
            ToolError::failed("eval 失败: ReferenceError: Can't find variable: nope"));
}

TEST_F(BrowserTools, SnapshotReturnsThePagesTextOrTimesOut) {
  std::string a = open();
  // A snapshot does not come back as the script's result. The script carries a request id, "snap-"
  // and 36 characters, and the text is delivered under that id through snapshot_result. Here this
  // happens inside eval, so the request must be registered before the script is sent.
  host->page = [this, a](const std::string& label, const std::string& script) {
    std::smatch m;
    if (std::regex_search(script, m, std::regex("snap-[0-9a-f-]{36}")))
      browser::snapshot_result(*state, label, m.str(), R"({"url":"https://one.test/","title":"t","elements":[]})");
    return std::optional<Result<std::string>>();
  };
  EXPECT_EQ(ok("browser_snapshot", "{}"), R"({"url":"https://one.test/","title":"t","elements":[]})");
  host->page = nullptr;
  EXPECT_EQ(err("browser_snapshot", "{}"), ToolError::failed("snapshot 等待超时（5s）"));
  // Stays last, because the token is shared by all runs of this test and remains cancelled.
  cancel.cancel();
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(run("browser_snapshot", "{}"));
  // The bound proves something only while it is shorter than the snapshot wait set in the
  // fixture's Timing.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 250ms) << "a cancelled run stops waiting";
}

}  // namespace
}  // namespace vorn::tools
