/*
 * Drives Application from outside, as a window would: page calls, close requests and the event
 * loop go in through a fake shell, and the answers, events, notifications and analytics posts it
 * records are checked. The fixture builds an application with settings but no sessions or browser,
 * and installs its handlers before a test sends anything. Most page calls here wait for their
 * answer before the test goes on; the typing test deliberately does not. The last tests cover real
 * shell sessions and the notification feed and are built when those areas are present.
 */
#include <thread>

#include <gtest/gtest.h>

#include "app/application.hpp"
#include "app/notification_feed.hpp"
#include "app/testing/answer.hpp"
#include "core/base64.hpp"
#include "core/uuid.hpp"
#include "ipc/testing.hpp"
#include "shell/fake_shell.hpp"

#if __has_include("session/manager.hpp")
#include "session/cwd_poller.hpp"
#include "session/manager.hpp"
#include "session/test_support.hpp"
// Set when the session headers can be found; the typing test needs it together with the
// notification feed's own macro.
#define VORN_TEST_SESSIONS 1
#endif

namespace vorn::app {
namespace {

using testing::Answer;
using testing::deliver_page_call;

// Counts what the exit flush sends.
class CountingTransport final : public shell::AnalyticsTransport {
 public:
  // The vector is borrowed and has to outlive the Analytics object that owns this transport.
  explicit CountingTransport(std::vector<std::string>* bodies) : bodies_(bodies) {}
  Result<void> post(const std::string&, const std::string& body, std::chrono::milliseconds) override {
    // Reporting success keeps the exit flush from logging a warning.
    bodies_->push_back(body);
    return {};
  }

 private:
  std::vector<std::string>* bodies_;
};

// Member order matters: members are destroyed in reverse, so the application goes before the
// analytics and shell it refers to, and the analytics goes before the vector its transport writes
// to.
struct AppFixture : ::testing::Test {
  shell::FakeShell fake;
  std::vector<std::string> sent;
  shell::Analytics analytics{{"A-US-0000000000", "http://127.0.0.1:9/unused", std::chrono::milliseconds(100)},
                             std::make_unique<CountingTransport>(&sent)};
  std::unique_ptr<Application> app;

  void SetUp() override {
    // States left null switch their areas off: the constructor then attaches no browser host and
    // no notification sink.
    ipc::ManagedStates states;
    states.settings = std::make_shared<settings::SettingsState>(settings::AppSettings{});
    app = std::make_unique<Application>(fake, std::move(states), analytics);
    app->install();
  }

  // The lock is released on return, so a close request made afterwards finds it free and reads the
  // new value.
  void set_confirm_quit(bool on) {
    auto lock = app->states().settings->lock();
    app->states().settings->settingsLocked().ui.confirm_quit = on;
  }

  std::shared_ptr<Answer> page_call(std::string cmd, std::string args, shell::Origin origin = shell::Origin::AppPage,
                                    std::string webview = "main") {
    auto answer = deliver_page_call(fake, std::move(cmd), std::move(args), origin, std::move(webview));
    // A time-out is recorded as a failure but does not stop the test; the caller still gets the
    // answer object.
    EXPECT_TRUE(answer->wait());
    return answer;
  }

  // Counts from the start of the test, so callers compare running totals. It also checks that each
  // request carries a null payload.
  size_t confirm_requests() {
    size_t n = 0;
    for (const auto& e : fake.events())
      if (e.name == "app:confirm-quit-requested") {
        EXPECT_TRUE(e.payload.is_null());
        ++n;
      }
    return n;
  }
};

TEST_F(AppFixture, CloseWithConfirmationOffGoesThroughSilently) {
  set_confirm_quit(false);
  EXPECT_EQ(fake.request_close("main"), shell::CloseDecision::Allow);
  EXPECT_EQ(confirm_requests(), 0u);
}

TEST_F(AppFixture, CloseWithConfirmationOnAsksOncePerRequest) {
  set_confirm_quit(true);
  EXPECT_EQ(fake.request_close("main"), shell::CloseDecision::Cancel);
  EXPECT_EQ(confirm_requests(), 1u);
  EXPECT_EQ(fake.request_close("main"), shell::CloseDecision::Cancel);
  // A second close is not merged with the first: the total goes from 1 to 2.
  EXPECT_EQ(confirm_requests(), 2u);
  // Other windows are not the application's concern.
  EXPECT_EQ(fake.request_close("devtools"), shell::CloseDecision::Allow);
  EXPECT_EQ(confirm_requests(), 2u);
}

// A close while a settings save holds the lock must not wait for it: it counts as confirmation on.
TEST_F(AppFixture, CloseWhileSettingsAreBusyAsksInsteadOfWaiting) {
  // With confirmation off, the Cancel below can come only from the lock being busy.
  set_confirm_quit(false);
  auto held = app->states().settings->lock();
  // The request comes from another thread because this one holds the lock until the test ends. A
  // handler that waited for the lock would leave join() hanging.
  std::thread closer([&] { EXPECT_EQ(fake.request_close("main"), shell::CloseDecision::Cancel); });
  closer.join();
  EXPECT_EQ(confirm_requests(), 1u);
}

TEST_F(AppFixture, QuitConfirmedEndsWithZeroRecordsTheExitAndFlushes) {
  // Confirmation is on to show that a confirmed quit does not ask again: no request event is
  // expected at the end.
  set_confirm_quit(true);
  std::thread loop_result;
  int code = -1;
  // run() blocks until the application exits, so it gets its own thread; joining it makes the exit
  // code and the sent bodies ready to read.
  std::thread loop([&] { code = fake.run(); });
  // The set-up step ran when the loop started.
  auto answer = page_call("app_quit_confirmed", "{}");
  EXPECT_TRUE(answer->ok());
  EXPECT_TRUE(answer->value().is_null());
  loop.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(confirm_requests(), 0u);
  // One body is expected for two events: setup() queues the first, on_exit() adds the second, and
  // the flush posts both together.
  ASSERT_EQ(sent.size(), 1u);
  auto started = sent[0].find("\"app_started\"");
  auto exited = sent[0].find("\"app_exited\"");
  EXPECT_NE(started, std::string::npos);
  EXPECT_NE(exited, std::string::npos);
  // Positions inside the body stand for the order of recording.
  EXPECT_LT(started, exited);
}

TEST_F(AppFixture, BrowserTabPagesReachOnlyTheirTwoCallbacks) {
  // The analytics operation is granted to the app page, yet it is refused here because the origin
  // rule runs before the branch for shell operations.
  for (const char* cmd : {"app_quit_confirmed", "session_open", "file_write", "plugin:analytics|track"}) {
    auto a = page_call(cmd, "{}", shell::Origin::BrowserTab, "tab-1");
    EXPECT_FALSE(a->ok()) << cmd;
    EXPECT_EQ(a->value(), json::Record(std::string("Command ") + cmd + " not allowed from this page"));
  }
  // No exit code means the refused quit command never ran.
  EXPECT_FALSE(fake.exit_code());
  // The callbacks pass the origin rule and go on to the router, which reads their arguments.
  auto a = page_call("browser_forward_hotkey", "{}", shell::Origin::BrowserTab, "tab-1");
  EXPECT_EQ(a->value(), json::Record("invalid args `key` for command `browser_forward_hotkey`: command "
                                     "browser_forward_hotkey missing required key key"));
}

TEST_F(AppFixture, ShellOperationsFollowTheGrantedSet) {
  // Answered by the application itself without asking the shell.
  EXPECT_EQ(page_call("plugin:notification|is_permission_granted", "{}")->value(), json::Record(true));
  auto notify = page_call("plugin:notification|notify", R"({"title":"vorn","body":"任务完成"})");
  EXPECT_TRUE(notify->ok());
  ASSERT_EQ(fake.notifications().size(), 1u);
  EXPECT_EQ(fake.notifications()[0], (std::pair<std::string, std::string>{"vorn", "任务完成"}));
  // "系统通知声音" off: the page says silent, and the notification is.
  EXPECT_TRUE(page_call("plugin:notification|notify", R"({"title":"vorn","body":"b","silent":true})")->ok());
  EXPECT_TRUE(page_call("plugin:notification|notify", R"({"title":"vorn","body":"b","silent":false})")->ok());
  // One entry for each of the three notifications so far: no silent field gives Default, true
  // gives Silent, false gives Default again.
  EXPECT_EQ(fake.notification_sounds(),
            (std::vector<shell::NotificationSound>{shell::NotificationSound::Default, shell::NotificationSound::Silent,
                                                  shell::NotificationSound::Default}));
  // A missing title is an error, while a missing body would count as empty text.
  auto bad = page_call("plugin:notification|notify", R"({"body":"x"})");
  EXPECT_EQ(bad->value(),
            json::Record("invalid args `title` for command `plugin:notification|notify`: command "
                         "plugin:notification|notify missing required key title"));
  EXPECT_TRUE(page_call("plugin:analytics|track", R"({"name":"tab_opened"})")->ok());
  // The event loop does not run in this test, so the queue holds no app_started from setup().
  EXPECT_EQ(analytics.queued_names(), std::vector<std::string>{"tab_opened"});
  // The plugin prefix sends these to the shell's own operations and not to the router, hence the
  // different refusal text.
  for (const char* op : {"plugin:log|log", "plugin:window|set_size", "plugin:webview|create"}) {
    auto a = page_call(op, "{}");
    EXPECT_FALSE(a->ok());
    EXPECT_EQ(a->value(), json::Record(std::string("operation ") + op + " not allowed"));
  }
}

#ifdef VORN_APP_HAS_NOTIFICATION_FEED
#ifdef VORN_TEST_SESSIONS
// The page sends each typed key as its own write the moment it is typed, without waiting for the
// answer to the one before; the shell must still read them in the order typed.
TEST(KeyWrites, WritesSentWithoutWaitingReachTheShellInOrder) {
  session::testing::TempHome home;
  shell::FakeShell fake;
  std::vector<std::string> sent;
  shell::Analytics analytics{{"A-US-0000000000", "http://127.0.0.1:9/unused", std::chrono::milliseconds(100)},
                             std::make_unique<CountingTransport>(&sent)};
  ipc::ManagedStates states;
  states.settings = std::make_shared<settings::SettingsState>(settings::AppSettings{});
  states.sessions = session::make_session_state();
  states.cwd_poller = session::make_cwd_poller();
  // Kept because the states are moved into the application on the next line, and the test still
  // needs the sessions.
  auto sessions = states.sessions;
  Application app(fake, std::move(states), analytics);
  app.install();

  // The typed line is 6 + 78 + 1 = 85 characters; 400 columns leave room for it after the prompt,
  // so wrapping does not split the text searched for below.
  auto opened = deliver_page_call(fake, "session_open", R"({"cfg":{"shell":"/bin/bash","cols":400,"rows":24}})");
  ASSERT_TRUE(opened->wait());
  ASSERT_TRUE(opened->ok());
  const std::string id = opened->value().get<std::string>();
  std::string typed;
  // Three runs of the alphabet: swapping two neighbouring letters changes the text, so a reordered
  // write makes the search fail.
  for (int i = 0; i < 78; ++i) typed += static_cast<char>('a' + i % 26);
  std::vector<std::shared_ptr<Answer>> answers;
  for (char c : "echo =" + typed + "=\r")
    answers.push_back(deliver_page_call(fake, "session_write",
                                        R"({"id":")" + id + R"(","bytesBase64":")" + base64::encode(std::string(1, c)) + R"("})"));
  // Answers are collected after the last of the 86 writes has been sent; waiting inside the
  // sending loop would hide an ordering error.
  for (auto& a : answers) {
    ASSERT_TRUE(a->wait());
    EXPECT_TRUE(a->ok());
  }
  auto session = *sessions->manager().get(*parse_uuid(id));
  // Once as the terminal echoed the typing, once as the command printed it.
  auto seen = [&] {
    std::string out = session->output_snapshot();
    size_t first = out.find("=" + typed + "=");
    return first != std::string::npos && out.find("=" + typed + "=", first + 1) != std::string::npos;
  };
  EXPECT_TRUE(session::testing::eventually(seen)) << session->output_snapshot();
  // Application closes sessions itself only on a page reload, so the test ends the shell it
  // opened.
  for (const auto& s : sessions->manager().list()) (void)session::close_tab_session(*sessions, nullptr, s->id());
}
#endif

TEST(NotificationFeed, SendsTheRecordWithWordsInFieldOrder) {
  ipc::testing::RecordingApp sink;
  NotificationFeed feed(sink);
  session::Notification n;
  n.session_id = "conv-1";
  // An empty message still has to appear as a field in the record.
  n.message = "";
  n.timestamp_ms = 1700000000123;
  n.level = session::NotificationLevel::Waiting;
  n.source = session::NotificationSource::AiToolLoop;
  feed.notify(n);
  // Quote, backslash, newline and a control character must reach the payload unchanged; escaping
  // belongs to the later dump.
  n.message = "say \"hi\"\\\n\x01";
  n.level = session::NotificationLevel::Error;
  n.source = session::NotificationSource::Osc777;
  feed.notify(n);
  auto events = sink.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "notification:received");
  // Comparing the dumped text checks the field order too, which comparing single fields would not.
  EXPECT_EQ(json::dump(events[0].payload),
            R"({"session_id":"conv-1","level":"waiting","message":"","source":"ai_tool_loop","timestamp_ms":1700000000123})");
  EXPECT_EQ(events[1].payload["message"], "say \"hi\"\\\n\x01");
  EXPECT_EQ(events[1].payload["level"], "error");
  EXPECT_EQ(events[1].payload["source"], "osc777");
}
#endif

}  // namespace
}  // namespace vorn::app
