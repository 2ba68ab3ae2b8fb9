// The real window under Xvfb: page calls with reply, events in order into the app page only, the
// content policy on the app page, browser-tab pages on their own handler, and close interception.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "core/base64.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/window_testing.hpp"

namespace vorn::shell {
namespace {

struct Seen {
  std::mutex mutex;
  json::Value report;
  json::Value events;
  int batches_taken = 0;
  int scripted = 0;
  json::Value surplus_take;
  json::Value stream;
  json::Value tab_args;
  std::string tab_webview;
  Origin tab_origin = Origin::AppPage;
  int tab_calls = 0;
  bool closing = false;
};

// 16 KiB of terminal output that differs per event and holds every byte value.
std::string output(int i) {
  std::string bytes(16 << 10, '\0');
  for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>((k * 7 + i) & 0xFF);
  return bytes;
}

TEST(GtkShell, PageCallsEventsPolicyAndTabsInTheRealWindow) {
  testing::TempHome home;
  gtk::Options options = testing::window_options("gtk_shell_test", "index.html");
  options.browser_tab_may_call = [](std::string_view cmd) { return cmd == "browser_forward_hotkey"; };
  // Run once with the page extension (events as a stream) and once without (events as answers).
  const bool with_extension = std::getenv("VORN_TEST_WITHOUT_PAGE_EXTENSION") == nullptr;
  options.page_extensions = with_extension ? VORN_PAGE_EXTENSIONS : (home.home() / "none").string();
  auto created = gtk::create(std::move(options));
  ASSERT_TRUE(created) << created.error().message();
  Shell& shell = **created;
  Seen seen;
  std::atomic<bool> delivered_off_main{true};
  const auto main_thread = std::this_thread::get_id();

  shell.on_ready([&] {
    // Stands in for the scripts the browser injects: it must not see the app's handler, and its
    // call is tagged with its tab whatever the message claims.
    // Its other calls are refused from the command name alone, before the rest of the message is
    // read: a nesting deep enough to exhaust a stack, as text (the command after it) or as an object.
    const std::string injected = R"(
      (async () => {
        const tab = window.webkit.messageHandlers.vornTab;
        const ask = (message) => tab.postMessage(message).catch((e) => ({ thrown: String(e) }));
        const deep = '['.repeat(200000) + ']'.repeat(200000);
        // (WebKit itself cannot pass on an object nested much deeper than this.)
        let nested = [];
        for (let i = 0; i < 2000; i++) nested = [nested];
        const refusedText = await ask('{"args":{"v":' + deep + '},"cmd":"settings_get"}');
        const refusedObject = await ask({ cmd: 'file_write', args: { v: nested } });
        const tooDeep = await ask('{"cmd":"browser_forward_hotkey","args":{"v":' + deep + '}}');
        tab.postMessage({
          cmd: 'browser_forward_hotkey',
          args: { hasAppHandler: Boolean(window.webkit.messageHandlers.vorn), webview: 'main',
                  refusedText, refusedObject, tooDeep },
        });
      })();)";
    ASSERT_TRUE(shell.create_child("tab-7", "data:text/html,<p>tab</p>", {0, 0, 200, 200}, injected));
  });
  // Ends the run once both pages have reported.
  auto finish_when_done = [&] {
    std::lock_guard lock(seen.mutex);
    if (!seen.events.is_array() || !seen.tab_args.is_object() || seen.closing) return;
    seen.closing = true;
    // Close the window the way the window manager does, twice: the first request is refused
    // by the handler and must leave the window open; the second lets it close, which ends the run.
    shell.dispatch([] {
      for (int i = 0; i < 2; ++i) {
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w; w = w->next)
          if (gtk_widget_get_visible(GTK_WIDGET(w->data))) gtk_window_close(GTK_WINDOW(w->data));
        g_list_free(windows);
        while (gtk_events_pending()) gtk_main_iteration();
      }
    });
  };
  int close_requests = 0;
  shell.on_close_requested([&](std::string_view label) {
    EXPECT_EQ(label, "main");
    return ++close_requests == 1 ? CloseDecision::Cancel : CloseDecision::Allow;
  });
  bool exit_handler_ran = false;
  shell.on_exit([&] { exit_handler_ran = true; });
  // Output comes both ways a sender has: as Base64 in the payload, and as bytes beside it.
  auto emit_output = [&](int i) {
    if (i % 2 == 0) {
      shell.emit("seq", json::Record{{"i", i}, {"text", "\"</script>\n"}, {"bytes_base64", base64::encode(output(i))}});
    } else {
      shell.emit_bytes("seq", json::Record{{"i", i}, {"text", "\"</script>\n"}}, output(i));
    }
  };
  shell.on_page_call([&](PageCall call) {
    if (std::this_thread::get_id() == main_thread) delivered_off_main = false;
    auto& inv = call.invocation;
    const json::Value& args = inv.args->object;
    if (call.origin == Origin::BrowserTab) {
      std::unique_lock lock(seen.mutex);
      ++seen.tab_calls;
      seen.tab_args = args;
      seen.tab_webview = inv.webview;
      seen.tab_origin = call.origin;
      inv.responder->resolve(nullptr);
      lock.unlock();
      finish_when_done();
      return;
    } else if (inv.command == "echo") {
      inv.responder->resolve(json::Record{{"got", args["x"].get<int>() + 1}});
    } else if (inv.command == "report") {
      {
        std::lock_guard lock(seen.mutex);
        seen.report = args;
      }
      inv.responder->resolve(nullptr);
      // The page does not take yet, so these go as scripts; the rest, once it takes, as frames
      // with their output as bytes. Both ways must keep the order, the text and every byte.
      for (int i = 0; i < 25; ++i) emit_output(i);
      shell.emit("half", nullptr);
    } else if (inv.command == "taking") {
      inv.responder->resolve(nullptr);
      for (int i = 25; i < 50; ++i) emit_output(i);
      // A small batch behind a large one must not overtake it on the page.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      shell.emit("done", nullptr);
    } else if (inv.command == "report_events") {
      {
        std::lock_guard lock(seen.mutex);
        seen.events = args["events"];
        seen.batches_taken = args["taken"].get<int>();
        seen.scripted = args["scripted"].get<int>();
        seen.surplus_take = args["surplus"];
        seen.stream = args["stream"];
      }
      inv.responder->resolve(nullptr);
      finish_when_done();
    } else {
      inv.responder->reject(json::Record("Command " + inv.command + " not found"));
    }
  });
  // A safety net so a broken page or a close that does not end the loop cannot hang the run.
  testing::Watchdog watchdog(shell);
  int code = shell.run();
  watchdog.finish();

  EXPECT_EQ(code, 0);
  EXPECT_EQ(close_requests, 2);
  EXPECT_TRUE(exit_handler_ran);
  EXPECT_TRUE(delivered_off_main);
  std::lock_guard lock(seen.mutex);
  EXPECT_EQ(seen.report["echo"], (json::Value{{"ok", {{"got", 42}}}}));
  EXPECT_EQ(seen.report["unknown"], (json::Value{{"err", "Command missing not found"}}));
  EXPECT_EQ(seen.report["inlineRan"], false) << "the content policy let an inline script run";
  EXPECT_EQ(seen.report["hasTabHandler"], false);
  ASSERT_TRUE(seen.events.is_array());
  ASSERT_EQ(seen.events.size(), 50u);
  EXPECT_EQ(seen.scripted, 26) << "events before the page took came some other way";
  EXPECT_GE(seen.batches_taken, 1);
  if (with_extension) {
    EXPECT_EQ(seen.stream, "ready") << "the page had no stream";
  } else {
    EXPECT_TRUE(seen.stream.is_null()) << "a stream without the page extension";
  }
  // The page keeps two takes waiting, or its stream; one more take is answered at once, and empty.
  EXPECT_EQ(seen.surplus_take, "");
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(seen.events[i]["i"], i);
    EXPECT_EQ(seen.events[i]["text"], "\"</script>\n");
    EXPECT_EQ(seen.events[i]["bytes_base64"], base64::encode(output(i))) << "event " << i;
  }
  EXPECT_EQ(seen.tab_origin, Origin::BrowserTab);
  EXPECT_EQ(seen.tab_webview, "tab-7");
  EXPECT_EQ(seen.tab_args["hasAppHandler"], false);
  EXPECT_EQ(seen.tab_calls, 1);
  // A call sent as text is answered as text, one sent as an object with an object.
  EXPECT_EQ(seen.tab_args["refusedText"], "{\"err\":\"Command settings_get not allowed from this page\"}");
  EXPECT_EQ(seen.tab_args["refusedObject"], (json::Value{{"err", "Command file_write not allowed from this page"}}));
  EXPECT_EQ(seen.tab_args["tooDeep"], "{\"err\":\"malformed message: recursion limit exceeded\"}");
}

}  // namespace
}  // namespace vorn::shell
