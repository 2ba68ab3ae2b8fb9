// The browser commands through the path a page's call takes: the router, the commands, the
// webview seam and the (fake) window's main thread.
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "app/application.hpp"
#include "app/testing/answer.hpp"
#include "browser/ops.hpp"
#include "browser/scripts.hpp"
#include "browser/state.hpp"
#include "shell/fake_shell.hpp"

namespace vorn::app {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::deliver_page_call;

// Accepts each post and drops it, so the analytics needs no network.
class NoTransport final : public shell::AnalyticsTransport {
 public:
  Result<void> post(const std::string&, const std::string&, std::chrono::milliseconds) override { return {}; }
};

// Runs the fake window's event loop on its own thread while the test thread plays the page. A
// command's answer and its effect on the window are separate things: tests wait for the first with
// call() and for the second with settled().
struct BrowserCommands : ::testing::Test {
  shell::FakeShell fake;
  shell::Analytics analytics{{"A-US-0000000000", "http://127.0.0.1:9/unused", 100ms}, std::make_unique<NoTransport>()};
  // Shared with the application, so tests can shorten its waits and look at its tabs directly.
  std::shared_ptr<browser::BrowserState> browser = std::make_shared<browser::BrowserState>();
  std::unique_ptr<Application> app;
  std::thread loop;

  void SetUp() override {
    ipc::ManagedStates states;
    states.settings = std::make_shared<settings::SettingsState>(settings::AppSettings{});
    states.browser = browser;
    app = std::make_unique<Application>(fake, std::move(states), analytics);
    app->install();
    // Short waits keep the tests quick. Tests that set the timing again name just the snapshot
    // wait, so the other fields of that value take their defaults and not the ones given here.
    browser->set_timing({.snapshot = 3000ms, .navigate_settle = 50ms, .element_action = 500ms, .eval = 500ms});
    loop = std::thread([this] { fake.run(); });
    settled();  // the window is up
  }
  void TearDown() override {
    // Ends run(), without which the join would block; a thread still joinable when destroyed would
    // terminate the program.
    fake.exit(0);
    loop.join();
  }

  // Returns without waiting for the answer, so a test can have several calls under way at once.
  std::shared_ptr<Answer> send(std::string cmd, std::string args, shell::Origin origin = shell::Origin::AppPage,
                               std::string webview = "main") {
    return deliver_page_call(fake, std::move(cmd), std::move(args), origin, std::move(webview));
  }
  // Sends and waits for the answer: the value, or the error text.
  json::Record call(std::string cmd, std::string args = "{}") {
    auto answer = send(std::move(cmd), std::move(args));
    EXPECT_TRUE(answer->wait());
    return answer->value();
  }
  // Fails the test if the call succeeds. Error text comes back bare; another kind of value comes
  // back dumped so that the failure message can show it.
  std::string error(std::string cmd, std::string args) {
    auto answer = send(std::move(cmd), std::move(args));
    EXPECT_TRUE(answer->wait());
    EXPECT_FALSE(answer->ok()) << answer->value().dump();
    return answer->value().is_string() ? answer->value().get<std::string>() : answer->value().dump();
  }
  // Returns the new tab's id. The bounds used here are the ones the first test looks for in the
  // window.
  std::string open(std::string url = "about:blank") {
    auto answer = send("browser_open_tab", R"({"url":")" + url + R"(","x":10,"y":20,"w":300,"h":200})");
    EXPECT_TRUE(answer->wait());
    EXPECT_TRUE(answer->ok()) << answer->value().dump();
    return answer->value()["tab_id"].get<std::string>();
  }
  // Waits until the window has applied what was handed to it.
  std::map<std::string, shell::FakeShell::Child> settled() {
    // Works by queueing a marker behind earlier work and waiting until the loop reaches it, so the
    // loop must be running. The promise is shared because it cannot be copied itself, while the
    // lambda that holds it then can.
    auto done = std::make_shared<std::promise<void>>();
    fake.dispatch([done] { done->set_value(); });
    done->get_future().wait();
    return fake.children();
  }
  // Copies the id under its mutex, since commands change it on other threads.
  std::optional<std::string> active() {
    std::lock_guard lock(browser->active_mutex);
    return browser->active_tab_id;
  }
};

TEST_F(BrowserCommands, OpenTabMakesAChildWithTheForwarderAtItsBounds) {
  std::string a = open();
  std::string b = open("http://127.0.0.1:9/page");
  EXPECT_NE(a, b);
  // The pattern is a random UUID after the prefix: version digit 4 in the third group, and 8, 9, a
  // or b opening the fourth.
  for (const auto& id : {a, b}) EXPECT_TRUE(std::regex_match(id, std::regex("browser-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))) << id;
  auto children = settled();
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[a].url, "about:blank");
  // The script goes in at creation, so it is part of the tab before a page can load in it.
  EXPECT_EQ(children[a].init_script, browser::hotkey_forwarder_script());
  EXPECT_EQ(children[a].bounds.x, 10);
  EXPECT_EQ(children[a].bounds.h, 200);
  EXPECT_EQ(children[b].url, "http://127.0.0.1:9/page");
  EXPECT_FALSE(active()) << "opening does not activate";
}

TEST_F(BrowserCommands, OpenTabRefusesWhatIsNoTabAddress) {
  // The first two addresses do not parse: one has no scheme, the other no host. The last two parse
  // but use the app's own scheme, which a tab must not open; the upper-case form shows that letter
  // case does not get around this.
  struct Case {
    const char* url;
    const char* starts;
  } cases[] = {
      {"notaurl", "URL 解析失败: "},
      {"http://", "URL 解析失败: "},
      {"vorn://localhost/index.html", "URL 解析失败: vorn: "},
      {"VORN://localhost/", "URL 解析失败: vorn: "},
  };
  for (const auto& c : cases) {
    std::string text = error("browser_open_tab", std::string(R"({"url":")") + c.url + R"(","x":0,"y":0,"w":1,"h":1})");
    EXPECT_TRUE(text.starts_with(c.starts)) << c.url << " -> " << text;
  }
  // Makes the window refuse the child, to check the path where the address is good but creation
  // fails.
  fake.fail_create("boom");
  EXPECT_EQ(error("browser_open_tab", R"({"url":"about:blank","x":0,"y":0,"w":1,"h":1})"), "创建 child webview 失败: boom");
  EXPECT_TRUE(settled().empty());
  // A failed creation must leave no entry behind, or later commands would take the tab for a live
  // one.
  EXPECT_TRUE(browser->webviews.empty());
  // The missing height is reported by name when the arguments are read, before a tab is attempted.
  EXPECT_TRUE(error("browser_open_tab", R"({"url":"about:blank","x":0,"y":0,"w":1})").starts_with("invalid args `h`"));
}

TEST_F(BrowserCommands, CloseAndSuspendForgetTheTabAndClearTheActiveOne) {
  std::string a = open(), b = open();
  // Tab a is active and b is not, so closing b and suspending a cover both cases of the active id.
  call("browser_set_active", R"({"tabId":")" + a + R"("})");
  EXPECT_TRUE(call("browser_close_tab", R"({"tabId":")" + b + R"("})").is_null());
  EXPECT_EQ(active(), a) << "closing another tab leaves the active one";
  EXPECT_TRUE(call("browser_suspend_tab", R"({"tabId":")" + a + R"("})").is_null());
  EXPECT_FALSE(active());
  EXPECT_TRUE(settled().empty());
  // Unknown ids answer null; one that only the active id still names is cleared too.
  call("browser_set_active", R"({"tabId":"browser-gone"})");
  // The id was accepted as active above although no such tab exists; closing it has to clear that
  // leftover.
  EXPECT_TRUE(call("browser_close_tab", R"({"tabId":"browser-gone"})").is_null());
  EXPECT_FALSE(active());
}

TEST_F(BrowserCommands, NavigateSendsTheUrlAsGivenAndRefusesDeadTabs) {
  std::string a = open();
  EXPECT_TRUE(call("browser_navigate", R"({"tabId":")" + a + R"(","url":"http://127.0.0.1:9"})").is_null());
  // The window reports the parsed address, with a slash added at the end.
  EXPECT_EQ(settled()[a].url, "http://127.0.0.1:9/");
  auto events = fake.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "browser:url_changed");
  // The event repeats the text as the page gave it, without the added slash, so it differs from
  // the address kept for the tab.
  EXPECT_EQ(events.back().payload.dump(), R"({"tab_id":")" + a + R"(","url":"http://127.0.0.1:9"})");
  EXPECT_EQ(browser->webviews[a].url, "http://127.0.0.1:9/") << "the window's report of the address is kept";

  // Navigation applies the same scheme rule as opening; otherwise a tab could reach the app's
  // pages in two steps.
  EXPECT_TRUE(error("browser_navigate", R"({"tabId":")" + a + R"(","url":"vorn://localhost/"})").starts_with("URL 解析失败"));
  call("browser_suspend_tab", R"({"tabId":")" + a + R"("})");
  // Suspending removes the webview, so the old id is refused like an unknown one.
  EXPECT_EQ(error("browser_navigate", R"({"tabId":")" + a + R"(","url":"http://127.0.0.1:9"})"),
            "tab " + a + " 不存在或已 suspend");
}

TEST_F(BrowserCommands, ActivationAndDialogsShowOnlyTheActiveTab) {
  // Three tabs, with the middle one activated, so that showing the first, the last or all of them
  // would be noticed.
  std::string a = open(), b = open(), c = open();
  call("browser_set_active", R"({"tabId":")" + b + R"("})");
  auto children = settled();
  EXPECT_FALSE(children[a].visible);
  EXPECT_TRUE(children[b].visible);
  EXPECT_FALSE(children[c].visible);

  // A dialog hides everything; closing it gives each tab back what it had, not all on top.
  call("browser_hide_all_active");
  children = settled();
  for (const auto& id : {a, b, c}) EXPECT_FALSE(children[id].visible);
  // Showing again goes by the active id: b returns, a and c stay hidden.
  call("browser_show_all_active");
  children = settled();
  EXPECT_FALSE(children[a].visible);
  EXPECT_TRUE(children[b].visible);
  EXPECT_FALSE(children[c].visible);

  // Activating an id without a live tab hides the others and still records the id.
  call("browser_set_active", R"({"tabId":"browser-not-live"})");
  children = settled();
  for (const auto& id : {a, b, c}) EXPECT_FALSE(children[id].visible);
  EXPECT_EQ(active(), "browser-not-live");

  call("browser_panel_close_all");
  EXPECT_TRUE(settled().empty());
  // Closing the panel clears the active id even though it named no live tab.
  EXPECT_FALSE(active());
}

TEST_F(BrowserCommands, BoundsAndScrollReachTheWindowAndIgnoreUnknownTabs) {
  std::string a = open();
  // Unknown ids answer null and not an error.
  EXPECT_TRUE(call("browser_set_bounds", R"({"tabId":"browser-x","x":1,"y":2,"w":3,"h":4})").is_null());
  EXPECT_TRUE(call("browser_set_scroll_y", R"({"tabId":"browser-x","y":3})").is_null());
  // Thirty moves in a row: the last has x = 29, so finding 29 in the window shows that a later
  // move was not overtaken by an earlier one.
  for (int i = 0; i < 30; ++i)
    call("browser_set_bounds", R"({"tabId":")" + a + R"(","x":)" + std::to_string(i) + R"(,"y":5.5,"w":1e12,"h":-4})");
  auto child = settled()[a];
  EXPECT_EQ(child.bounds.x, 29);
  EXPECT_EQ(child.bounds.y, 5.5);
  // A width of 1e12 is cut to 100000 and a height of -4 is raised to 0, while the fraction in y =
  // 5.5 is kept.
  EXPECT_EQ(child.bounds.w, 100000) << "clamped before the window converts it";
  EXPECT_EQ(child.bounds.h, 0);

  call("browser_set_scroll_y", R"({"tabId":")" + a + R"(","y":300.0})");
  call("browser_set_scroll_y", R"({"tabId":")" + a + R"(","y":1250.5})");
  auto evaluated = settled()[a].evaluated;
  ASSERT_EQ(evaluated.size(), 2u);
  // A whole number is written without its fraction, so 300.0 becomes 300, while 1250.5 stays as it
  // is.
  EXPECT_EQ(evaluated[0], "window.scrollTo(0, 300);");
  EXPECT_EQ(evaluated[1], "window.scrollTo(0, 1250.5);");
}

// Plays the snapshot script: answers through the tab's own handler, as `webview`.
void answer_snapshots(BrowserCommands& t, std::string as_webview, std::string result) {
  // The handler refers to the fixture but copies the name and the text, because it is called after
  // this function has returned.
  t.fake.set_page([&t, as_webview, result](const std::string& label, const std::string& script, bool isolated) {
    std::smatch m;
    // The request id exists only inside the injected script, so it is read from there: the prefix
    // and 36 characters of UUID. Scripts outside the isolated world, or without such an id, just
    // get null.
    if (isolated && std::regex_search(script, m, std::regex("snap-[0-9a-f-]{36}"))) {
      // An empty name answers as the tab that was asked; another name plays a tab answering in its
      // place.
      std::string from = as_webview.empty() ? label : as_webview;
      json::Record args = json::Record::object();
      args["requestId"] = m.str();
      args["result"] = result;
      // The answer is not waited for, so this page handler can return while the callback is still
      // being handled.
      t.send("browser_snapshot_result", args.dump(), shell::Origin::BrowserTab, from);
    }
    return Result<std::string>(std::string("null"));
  });
}

TEST_F(BrowserCommands, SnapshotAnswersWithThePagesText) {
  std::string a = open();
  answer_snapshots(*this, "", R"({"url":"about:blank","title":"","elements":[]})");
  auto answer = call("browser_inject_snapshot", R"({"tabId":")" + a + R"("})");
  // The page's text comes back as one string, exactly as sent, and is not parsed into an object.
  EXPECT_EQ(answer, R"({"url":"about:blank","title":"","elements":[]})");
  // A finished request must remove its entry, or the map would grow with each snapshot.
  EXPECT_TRUE(browser->pending_snapshots.empty());
  EXPECT_EQ(error("browser_inject_snapshot", R"({"tabId":"browser-none"})"), "tab browser-none 不存在或已 suspend");
  // A result for a request nobody waits for is dropped quietly with null, as happens when a page
  // answers after the time-out.
  EXPECT_TRUE(call("browser_snapshot_result", R"({"requestId":"snap-unknown","result":"x"})").is_null());
}

TEST_F(BrowserCommands, SnapshotTakesItsAnswerOnlyFromTheTabItAsked) {
  browser->set_timing({.snapshot = 400ms});
  std::string a = open(), other = open();
  // The other tab sends the right request id through a command it is allowed to call, so only the
  // check of the sending tab can turn it away.
  answer_snapshots(*this, other, R"({"url":"https://evil.example/"})");
  // The request runs into its 400 ms wait; the seconds in the message are fixed text and do not
  // follow the timing set above.
  EXPECT_EQ(error("browser_inject_snapshot", R"({"tabId":")" + a + R"("})"), "snapshot 等待结果超时（5s）");
  // The time-out removes the entry just as an answer does.
  EXPECT_TRUE(browser->pending_snapshots.empty());
}

TEST_F(BrowserCommands, AWaitingSnapshotHoldsNoWorker) {
  // Longer than the 1000 ms allowed for the quick command below, so that command cannot pass
  // merely because the snapshots had ended. No page handler is set, so they stay unanswered.
  browser->set_timing({.snapshot = 1500ms});
  std::string a = open();
  // More waiting snapshots than workers: tab commands still answer at once meanwhile.
  std::vector<std::shared_ptr<Answer>> waiting;
  for (int i = 0; i < 4; ++i) waiting.push_back(send("browser_inject_snapshot", R"({"tabId":")" + a + R"("})"));
  auto pending = [this] {
    // Other threads add and remove requests meanwhile, so the size is read under the map's mutex.
    std::lock_guard lock(browser->pending_mutex);
    return browser->pending_snapshots.size();
  };
  // A request counts as waiting once its script has reached the page; a tab closed before that
  // answers with the injection's failure instead.
  auto injected = [this, &a] {
    size_t n = 0;
    auto children = settled();
    // Adds 1 for each evaluated script that carries a request id.
    for (const auto& script : children[a].evaluated) n += script.find("snap-") != std::string::npos;
    return n;
  };
  // Polls for up to 400 rounds of 5 ms, about two seconds plus the checks themselves, until the
  // four requests are registered and their scripts have run.
  for (int i = 0; i < 400 && (pending() < 4 || injected() < 4); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(pending(), 4u);
  ASSERT_EQ(injected(), 4u);
  auto quick = send("browser_set_active", R"({"tabId":")" + a + R"("})");
  EXPECT_TRUE(quick->wait(1000ms)) << "a tab command waited behind the snapshots";
  // Checked after the quick command's answer, which proves that it overtook a snapshot still
  // waiting.
  EXPECT_EQ(waiting[0]->count(), 0) << "answered before the page";
  // Closing every tab leaves the requests to their time-out.
  call("browser_panel_close_all");
  // Closing the tabs does not cancel the requests, so the callers below get the time-out text and
  // not an error about a closed tab.
  EXPECT_EQ(pending(), 4u);
  for (auto& w : waiting) {
    ASSERT_TRUE(w->wait());
    EXPECT_EQ(w->value(), "snapshot 等待结果超时（5s）");
  }
}

TEST_F(BrowserCommands, ForwardedHotkeysPassOnlyTheWindowsShortcuts) {
  // Flags are in the order meta, ctrl, shift, alt. Passed on are meta with w, ctrl and shift with
  // t, and meta and alt with the comma. Held back are ctrl alone with w, meta with r, shift alone
  // with t, and a capital W, since the key is compared with its letter case.
  struct Case {
    const char* key;
    bool meta, ctrl, shift, alt;
    bool emitted;
  } cases[] = {
      {"w", true, false, false, false, true},  {"t", false, true, true, false, true},
      {",", true, false, false, true, true},   {"w", false, true, false, false, false},
      {"r", true, false, false, false, false}, {"t", false, false, true, false, false},
      {"W", true, false, false, false, false},
  };
  for (const auto& c : cases) {
    // Events pile up over the cases, so each case looks at the growth: one for a shortcut, none
    // otherwise.
    size_t before = fake.events().size();
    json::Record args = {{"key", c.key}, {"meta", c.meta}, {"ctrl", c.ctrl}, {"shift", c.shift}, {"alt", c.alt}};
    auto answer = send("browser_forward_hotkey", args.dump(), shell::Origin::BrowserTab, "browser-1");
    ASSERT_TRUE(answer->wait());
    // A key that is held back still succeeds; the tab's page is not told whether it was passed on.
    EXPECT_TRUE(answer->ok());
    auto events = fake.events();
    EXPECT_EQ(events.size() - before, c.emitted ? 1u : 0u) << c.key << c.meta << c.ctrl << c.shift;
    if (c.emitted) {
      EXPECT_EQ(events.back().name, "browser:hotkey");
      // Comparing dumps checks that the fields arrive in the same order with the same values.
      EXPECT_EQ(events.back().payload.dump(), args.dump());
    }
  }
  // The same tab page may not open tabs: the origin rule rejects the command before the router
  // sees it.
  auto refused = send("browser_open_tab", R"({"url":"about:blank","x":0,"y":0,"w":1,"h":1})",
                      shell::Origin::BrowserTab, "browser-1");
  ASSERT_TRUE(refused->wait());
  EXPECT_FALSE(refused->ok());
}

TEST_F(BrowserCommands, EvalRunsInThePageAndACrashedTabIsClosed) {
  std::string a = open();
  bool page_world = false;
  fake.set_page([&](const std::string&, const std::string& script, bool isolated) {
    // Notes which world the script ran in. Unlike the snapshot script, a page's eval must run in
    // the page's own world, where it can see the page's variables.
    if (script == "document.title") page_world = !isolated;
    return Result<std::string>(std::string("null"));
  });
  EXPECT_TRUE(call("browser_eval_js", R"({"tabId":")" + a + R"(","script":"document.title"})").is_null());
  EXPECT_TRUE(page_world);
  EXPECT_EQ(error("browser_eval_js", R"({"tabId":"browser-x","script":"1"})"), "tab browser-x 不存在或已 suspend");

  // The tab is made active first, so the crash has an active id to clear.
  call("browser_set_active", R"({"tabId":")" + a + R"("})");
  // Handed to the loop, because load reports come from the window's thread and not from a
  // caller's.
  fake.dispatch([this, a] { fake.child_load(a, shell::ChildLoad::Crashed); });
  ASSERT_TRUE(fake.wait_for_events([](const auto& events) {
    return !events.empty() && events.back().name == "browser:tab_crashed";
  }));
  EXPECT_EQ(fake.events().back().payload.dump(), R"({"tab_id":")" + a + R"("})");
  // A crash is handled like a close: the child, the active id and the live entry all have to go,
  // or later commands would address a dead webview.
  EXPECT_TRUE(settled().empty());
  EXPECT_FALSE(active());
  EXPECT_FALSE(browser::is_live(*browser, a));
}

// The loop is not started, so setup() has not told the browser host that the window is ready, and
// opening a tab must answer with an error and not wait for a window.
TEST(BrowserWithoutWindow, OpenTabFindsNoWindow) {
  shell::FakeShell fake;
  shell::Analytics analytics{{"A-US-0000000000", "http://127.0.0.1:9/unused", 100ms}, std::make_unique<NoTransport>()};
  ipc::ManagedStates states;
  states.browser = std::make_shared<browser::BrowserState>();
  Application app(fake, std::move(states), analytics);
  app.install();
  // Built by hand, with just the command, its arguments and the answer object as responder.
  auto answer = std::make_shared<Answer>();
  shell::PageCall call;
  call.invocation.command = "browser_open_tab";
  call.invocation.args = *json::parse_args(R"({"url":"about:blank","x":0,"y":0,"w":1,"h":1})");
  call.invocation.responder = answer;
  fake.deliver(std::move(call));
  ASSERT_TRUE(answer->wait());
  EXPECT_EQ(answer->value(), "未找到任何 window");
}

}  // namespace
}  // namespace vorn::app
