/*
 * Drives the session and system commands with JSON argument text and checks the answers, error
 * texts and events, using real bash processes. Each test gets fresh states from the fixture; run()
 * finds a command and invokes it, and error_of() and open_bash() build on run(). Shell output
 * arrives on its own time, so the tests poll the session's output ring or wait for recorded app
 * events instead of reading once. Sessions still open when a test ends are closed in TearDown,
 * while the states they live in still exist.
 */
#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "ipc/commands.hpp"
#include "ipc/testing.hpp"
#include "platform/system_monitor.hpp"
#include "session/cwd_poller.hpp"
#include "session/manager.hpp"
#include "session/snapshot.hpp"
#include "session/test_support.hpp"
#include "settings/settings.hpp"

using namespace vorn;
using namespace vorn::ipc;
using namespace vorn::ipc::testing;
using vorn::session::testing::eventually;
using vorn::session::testing::TempHome;

namespace {

class SessionCommands : public ::testing::Test {
 protected:
  // Declared first, so it is set up before app and states and goes away after them. The first test
  // expects a shell opened without a cwd to sit in home.path().
  TempHome home;
  RecordingApp app;
  ManagedStates states;

  void SetUp() override {
    states.sessions = session::make_session_state();
    states.cwd_poller = session::make_cwd_poller();
    states.settings = std::make_shared<settings::SettingsState>(settings::AppSettings{});
    states.monitor = platform::make_system_monitor_state();
  }
  // Runs even when an ASSERT ends a test early, so a failed test does not leave its shell behind.
  // The close result is dropped on purpose: a failure here does not turn the test red.
  void TearDown() override {
    for (const auto& s : states.sessions->manager().list())
      (void)session::close_tab_session(*states.sessions, states.cwd_poller.get(), s->id());
  }
  // Session commands are searched first, so a name present in both tables would resolve to the
  // session one.
  Result<json::Record> run(std::string_view name, std::string_view args) {
    const Command* c = find(session_commands(), name);
    if (!c) c = find(system_commands(), name);
    EXPECT_NE(c, nullptr) << name;
    return invoke(*c, args, states, app);
  }
  // An unexpected success is reported and turned into an empty string, because r.error() may not
  // be read on a Result that holds a value.
  std::string error_of(std::string_view name, std::string_view args) {
    auto r = run(name, args);
    EXPECT_FALSE(r) << name << " " << args;
    return r ? std::string() : r.error().message();
  }
  std::string open_bash() {
    auto r = run("session_open", R"({"cfg":{"shell":"/bin/bash","cols":80,"rows":24}})");
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r->get<std::string>();
  }
  // Reads the session's output straight from the manager, past the commands. Only for the id of a
  // session that is still open: the parse and the lookup are dereferenced without a check.
  std::string ring(const std::string& id) {
    return (*states.sessions->manager().get(*parse_uuid(id)))->output_snapshot();
  }
};

TEST_F(SessionCommands, OpenWriteResizeAndCloseARealShell) {
  std::string id = open_bash();
  EXPECT_EQ(id.size(), 36u);
  // An open tab with nothing gathered yet answers a full record of nulls and empties; once closed,
  // the same call answers a bare null (see the end of this test).
  EXPECT_EQ(json::dump(*run("tab_get_metadata", R"({"id":")" + id + R"("})")),
            R"({"git_branch":null,"git_dirty":false,"git_unpushed_count":null,"cwd":null,"listening_ports":[]})");

  // The terminal echoes the typed line, quotes included, so the text OK-DONE without quotes can
  // only come from the command having run.
  std::string cmd = base64::encode("stty size; echo OK-\"DONE\"\n");
  ASSERT_TRUE(run("session_resize", R"({"id":")" + id + R"(","cols":0,"rows":0})")) << "sizes pass unchanged";
  ASSERT_TRUE(run("session_resize", R"({"id":")" + id + R"(","cols":120,"rows":40})"));
  EXPECT_EQ(*run("session_write", R"({"id":")" + id + R"(","bytesBase64":""})"), json::Record(nullptr));
  ASSERT_TRUE(run("session_write", R"({"id":")" + id + R"(","bytesBase64":")" + cmd + R"("})"));
  // stty prints rows before columns, so cols 120 and rows 40 give "40 120". The terminal turns
  // each newline of output into \r\n.
  EXPECT_TRUE(eventually([&] { return ring(id).find("40 120\r\nOK-DONE") != std::string::npos; })) << ring(id);
  EXPECT_TRUE(app.wait_for([&](const auto& ev) {
    for (const auto& e : ev) if (e.name == "session:data" && e.payload["session_id"] == id) return true;
    return false;
  }));

  // With OK-DONE seen, stty has ended, since bash waits for it before running its built-in echo,
  // so no child process is left.
  EXPECT_EQ(*run("session_has_running_command", R"({"id":")" + id + R"("})"), json::Record(false));
  EXPECT_EQ(*run("session_current_cwd", R"({"id":")" + id + R"("})"), json::Record(home.path().string()));

  EXPECT_EQ(*run("session_close", R"({"id":")" + id + R"("})"), json::Record(nullptr));
  // After the close, a second close is an error naming the id, while the three queries below
  // answer null or false without an error.
  EXPECT_EQ(error_of("session_close", R"({"id":")" + id + R"("})"), "session 不存在: " + id);
  EXPECT_EQ(*run("tab_get_metadata", R"({"id":")" + id + R"("})"), json::Record(nullptr));
  EXPECT_EQ(*run("session_current_cwd", R"({"id":")" + id + R"("})"), json::Record(nullptr));
  EXPECT_EQ(*run("session_has_running_command", R"({"id":")" + id + R"("})"), json::Record(false));
}

// Malformed ids, base64 and sizes answer their exact texts and change nothing.
TEST_F(SessionCommands, BadInputAnswersItsTextAndChangesNothing) {
  std::string id = open_bash();
  std::string upper = id;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string unknown = "0f0e0d0c-0b0a-4908-8706-050403020100";
  std::string unknown_upper = "0F0E0D0C0B0A490887060504030201 00";
  // Without the space these are the 32 hex digits of `unknown`, in upper case and with no hyphens.
  // The case using them expects the hyphenated lower-case form in the error, so the text must come
  // from the parsed id, not from what was sent.
  unknown_upper.erase(unknown_upper.find(' '), 1);
  struct Case {
    std::string command, args, error;
  };
  // The third case joins an unknown id with bad base64 and expects the base64 error, which pins
  // decoding before the session lookup. Symbols are reported by character code: '!' is 33 and '%'
  // is 37. The sizes 70000 and -1 fall outside the u16 range of 0 to 65535.
  const std::vector<Case> cases = {
      {"session_write", R"({"id":")" + id + R"(","bytesBase64":"aGk"})", "base64 解码失败: Invalid padding"},
      {"session_write", R"({"id":")" + id + R"(","bytesBase64":"a!k="})", "base64 解码失败: Invalid symbol 33, offset 1."},
      {"session_write", R"({"id":")" + unknown + R"(","bytesBase64":"%%%%"})", "base64 解码失败: Invalid symbol 37, offset 0."},
      {"session_write", R"({"id":")" + unknown_upper + R"(","bytesBase64":"aGk="})", "session 不存在: " + unknown},
      {"session_resize", R"({"id":")" + unknown + R"(","cols":1,"rows":1})", "session 不存在: " + unknown},
      {"session_resize", R"({"id":")" + id + R"(","cols":70000,"rows":1})",
       "invalid args `cols` for command `session_resize`: invalid value: integer `70000`, expected u16"},
      {"session_resize", R"({"id":")" + id + R"(","cols":-1,"rows":1})",
       "invalid args `cols` for command `session_resize`: invalid value: integer `-1`, expected u16"},
      {"session_close", R"({"id":"nope"})", ""},
      {"session_ack", R"({"id":")" + unknown + R"(","bytes":4096})", "session 不存在: " + unknown},
      {"session_ack", R"({"id":")" + id + R"(","bytes":-1})",
       "invalid args `bytes` for command `session_ack`: invalid value: integer `-1`, expected u32"},
      {"session_open", R"({"cfg":{"cols":80}})", "invalid args `cfg` for command `session_open`: missing field `rows`"},
      {"session_open", R"({"cfg":"zsh"})",
       "invalid args `cfg` for command `session_open`: invalid type: string \"zsh\", expected struct SessionConfig"},
      {"session_open", R"({"cfg":[null,null,80]})",
       "invalid args `cfg` for command `session_open`: invalid length 3, expected struct SessionConfig with 4 elements"},
      {"session_open", R"({"cfg":{"cols":80,"rows":24,"rows":24}})",
       "invalid args `cfg` for command `session_open`: duplicate field `rows`"},
      {"session_snapshot_save", R"({"snapshot":{"schema_version":1,"saved_at_ms":0,"tabs":[1]}})",
       "invalid args `snapshot` for command `session_snapshot_save`: invalid type: integer `1`, expected struct TabSnapshot"},
  };
  for (const auto& c : cases) {
    std::string err = error_of(c.command, c.args);
    // An empty expected text marks the malformed id, where only the start of the message is pinned
    // and the parser's own detail is left open.
    if (c.error.empty()) {
      EXPECT_TRUE(err.starts_with("invalid args `id` for command `session_close`: ")) << err;
    } else {
      EXPECT_EQ(err, c.error) << c.command << " " << c.args;
    }
  }
  EXPECT_EQ(*run("session_current_cwd", R"({"id":"nope"})"), json::Record(nullptr));
  // Still just the session from open_bash(): none of the refused session_open calls left one
  // behind, and the refused close removed none.
  EXPECT_EQ(states.sessions->manager().count(), 1u);
  EXPECT_FALSE(std::filesystem::exists(session::snapshot_path())) << "a refused snapshot writes nothing";
  ASSERT_TRUE(run("session_write", R"({"id":")" + upper + R"(","bytesBase64":")" + base64::encode("echo A\"B\"C\n") + R"("})"));
  EXPECT_TRUE(eventually([&] { return ring(id).find("ABC") != std::string::npos; })) << "an upper-case id works";
}

TEST_F(SessionCommands, ConfiguredShellAndArrayConfig) {
  // The comma keeps this one full expression: the guard returned by lock() is a temporary that
  // lives until the semicolon, so the assignment happens under the lock. As two statements, the
  // lock would be released before the write.
  states.settings->lock(), states.settings->settingsLocked().shell.default_shell = "/bin/bash";
  // An array config gives its fields by position: shell, cwd, cols, rows. The null shell falls
  // back to the configured default, which $0 then shows.
  auto r = run("session_open", R"({"cfg":[null,"/tmp",80,24]})");
  ASSERT_TRUE(r) << r.error().message();
  std::string id = r->get<std::string>();
  ASSERT_TRUE(run("session_write", R"({"id":")" + id + R"(","bytesBase64":")" + base64::encode("echo \"$0:$PWD\"\n") + R"("})"));
  EXPECT_TRUE(eventually([&] { return ring(id).find("/bin/bash:/tmp\r\n") != std::string::npos; })) << ring(id);
  // An empty shell string does not count as absent: it fails to spawn although a working default
  // is configured.
  EXPECT_EQ(error_of("session_open", R"({"cfg":{"shell":"","cols":80,"rows":24}})"), "spawn shell 子进程失败");
}

TEST_F(SessionCommands, SnapshotRoundTripThroughCommands) {
  EXPECT_EQ(*run("session_snapshot_load", "{}"), json::Record(nullptr));
  const std::string snap = R"({"schema_version":1,"saved_at_ms":5,"tabs":[{"tab_id":"a","title":"t","unread":0}]})";
  EXPECT_EQ(*run("session_snapshot_save", R"({"snapshot":)" + snap + "}"), json::Record(nullptr));
  // Fields the page left out, cwd and active_tab_id, come back as explicit nulls.
  EXPECT_EQ(json::dump(*run("session_snapshot_load", "{}")),
            R"({"schema_version":1,"saved_at_ms":5,"tabs":[{"tab_id":"a","title":"t","cwd":null,"unread":0}],"active_tab_id":null})");
  EXPECT_EQ(*run("session_snapshot_clear", "{}"), json::Record(nullptr));
  EXPECT_EQ(*run("session_snapshot_load", "{}"), json::Record(nullptr));
}

TEST_F(SessionCommands, MetricsStartOnceAndCountSessions) {
  open_bash();
  EXPECT_EQ(*run("system_metrics_start", "{}"), json::Record(nullptr));
  EXPECT_EQ(*run("system_metrics_start", "{}"), json::Record(nullptr));
  // Without this wait the loop below could run over no metrics events and check nothing.
  ASSERT_TRUE(app.wait_for([](const auto& ev) {
    for (const auto& e : ev) if (e.name == "system:metrics") return true;
    return false;
  }));
  for (const auto& e : app.events()) {
    if (e.name != "system:metrics") continue;
    EXPECT_EQ(e.payload["active_sessions"], 1);
    EXPECT_GE(e.payload["rss_mb"].get<uint64_t>(), 1u);
  }
}

}  // namespace
