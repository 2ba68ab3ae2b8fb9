// The settings commands as the page calls them: exact answers and error texts, the live record
// after each call, and what reached config.toml.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "core/fs.hpp"
#include "ipc/commands.hpp"
#include "ipc/testing.hpp"
#include "settings/settings.hpp"
#include "settings/settings_file.hpp"
#include "settings/settings_json.hpp"

namespace vorn::ipc {
namespace {

namespace stdfs = std::filesystem;
using settings::AppSettings;

// Points HOME at a fresh folder so that each test has its own config.toml, and starts the live
// settings with one provider holding a key, which shows whether the key survives an update or
// leaks into an answer. Calls go through the commands, while live() and file() look past them at
// the state and the disk.
class SettingsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be a writable array: mkdtemp replaces the X characters in place, and the result is the
    // folder's real path.
    char pattern[] = "/tmp/vorn-settings-ipc-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    // An unset HOME stays an empty optional, so TearDown can unset it again instead of leaving an
    // empty value.
    if (const char* h = std::getenv("HOME")) saved_home_ = h;
    setenv("HOME", home_.c_str(), 1);
    AppSettings initial;
    initial.providers["anthropic"] = {true, "sk-live", "https://api.example.test"};
    // An update that leaves the theme out must bring it back to the default, not keep this value.
    initial.terminal.theme = "solarized";
    states_.settings = std::make_shared<settings::SettingsState>(initial);
  }
  void TearDown() override {
    if (saved_home_) setenv("HOME", saved_home_->c_str(), 1);
    else unsetenv("HOME");
    // With an error_code, remove_all reports a failed cleanup there instead of throwing out of
    // TearDown.
    std::error_code ec;
    stdfs::remove_all(home_, ec);
  }

  // The command bodies return null at once and answer later through the deferred reply; the Result
  // given back here is that later answer.
  Result<json::Record> call(std::string_view name, std::string_view args) {
    const Command* command = testing::find(settings_commands(), name);
    EXPECT_NE(command, nullptr) << name;
    EXPECT_EQ(command->mode, RunMode::Task);
    return testing::invoke(*command, args, states_, app_);
  }
  // Comparing dumped text makes key order, nulls and the spelling of floats part of what the tests
  // pin.
  std::string answer(std::string_view name, std::string_view args) {
    auto r = call(name, args);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? json::dump(*r) : "";
  }
  std::string error(std::string_view name, std::string_view args) {
    auto r = call(name, args);
    EXPECT_FALSE(r) << name << " " << args;
    return r ? "" : r.error().message();
  }
  AppSettings live() { return states_.settings->snapshot(); }
  stdfs::path file() const { return home_ / ".vorn" / "config.toml"; }

  stdfs::path home_;
  std::optional<std::string> saved_home_;
  ManagedStates states_;
  testing::RecordingApp app_;
};

// An update replaces the whole record instead of merging: fields missing from {} take their
// defaults, and just the provider map is carried over from the live settings.
TEST_F(SettingsCommands, UpdateWithEmptyObjectStoresDefaultsButKeepsProviders) {
  EXPECT_EQ(answer("settings_update", R"({"settings":{}})"), "null");
  AppSettings want = settings::default_settings();
  want.providers["anthropic"] = {true, "sk-live", "https://api.example.test"};
  EXPECT_EQ(live(), want);
  // The file holds the same, the key included: it stays in the back end's own file.
  EXPECT_EQ(settings::load_settings(), want);
}

TEST_F(SettingsCommands, UpdateClampsPanelWidthsOnlyAndIgnoresSentProviders) {
  struct Case {
    uint32_t sent, stored;
  };
  // Both ends of the 180 to 600 range are allowed. 179 and 601 lie one step outside and move to
  // the nearest end, while 180 and 600 stay as sent.
  for (Case c : {Case{50, 180}, Case{179, 180}, Case{180, 180}, Case{600, 600}, Case{601, 600}, Case{4000, 600}}) {
    const std::string width = std::to_string(c.sent);
    EXPECT_EQ(answer("settings_update", R"({"settings":{"ui":{"file_tree_width":)" + width +
                                            R"(,"ai_sidebar_width":)" + width + "}}}"),
              "null");
    EXPECT_EQ(live().ui.file_tree_width, c.stored) << c.sent;
    EXPECT_EQ(live().ui.ai_sidebar_width, c.stored) << c.sent;
  }
  // Other numbers are stored as sent, however odd, and unknown keys are ignored. The sent
  // providers neither replace the live key nor add an entry.
  EXPECT_EQ(answer("settings_update",
                   R"({"settings":{"terminal":{"font_size":100,"line_height":7.5},"browser":{"max_active_tabs":0},)"
                   R"("providers":{"anthropic":{"api_key":"sk-from-page"},"evil":{}},"unknown":{"a":1}}})"),
            "null");
  AppSettings now = live();
  EXPECT_EQ(now.terminal.font_size, 100);
  EXPECT_EQ(now.terminal.line_height, 7.5f);
  EXPECT_EQ(now.browser.max_active_tabs, 0u);
  EXPECT_EQ(now.providers.size(), 1u);
  EXPECT_EQ(now.providers.at("anthropic").api_key, "sk-live");
  EXPECT_EQ(settings::load_settings(), now);
}

TEST_F(SettingsCommands, UpdateRefusesUnreadableValuesAndChangesNothing) {
  const AppSettings before = live();
  // A missing key and a null value have different texts. Reading is strict: 240.0 is refused for a
  // u32 although it is whole, variant names are case-sensitive, and a repeated field is an error
  // even though JSON syntax permits it.
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", "invalid args `settings` for command `settings_update`: command settings_update missing required key settings"},
      {R"({"settings":null})", "invalid args `settings` for command `settings_update`: invalid type: null, expected struct AppSettings"},
      {R"({"settings":{"terminal":null}})",
       "invalid args `settings` for command `settings_update`: invalid type: null, expected struct TerminalSettings"},
      {R"({"settings":{"ui":{"file_tree_width":240.0}}})",
       "invalid args `settings` for command `settings_update`: invalid type: floating point `240.0`, expected u32"},
      {R"({"settings":{"ui":{"theme_mode":"Dark"}}})",
       "invalid args `settings` for command `settings_update`: unknown variant `Dark`, expected one of `auto`, `dark`, `light`"},
      {R"({"settings":{"ui":{"confirm_quit":false,"confirm_quit":true}}})",
       "invalid args `settings` for command `settings_update`: duplicate field `confirm_quit`"},
  };
  for (const auto& [args, text] : cases) EXPECT_EQ(error("settings_update", args), text);
  EXPECT_EQ(live(), before);
  // SetUp writes no file, so one found here could only come from a refused update having saved.
  EXPECT_FALSE(stdfs::exists(file()));
}

TEST_F(SettingsCommands, GetShowsNoKeyAndTheShortestFloats) {
  // The line height is kept as a float, so the extra digits are lost and it must print as 1.45.
  // The null active_file is left out of the answer altogether.
  ASSERT_EQ(answer("settings_update",
                   R"({"settings":{"terminal":{"line_height":1.4500000000000002},"editor":{"active_file":null}}})"),
            "null");
  const std::string got = answer("settings_get", "{}");
  EXPECT_THAT(got, ::testing::HasSubstr(R"("line_height":1.45,)"));
  // Just the key is blanked; the provider's name, enabled flag and base URL still reach the page.
  EXPECT_THAT(got, ::testing::HasSubstr(
                       R"("providers":{"anthropic":{"enabled":true,"api_key":"","base_url":"https://api.example.test"}})"));
  EXPECT_THAT(got, ::testing::HasSubstr(R"("editor":{"open_files":[]}})"));
  EXPECT_THAT(got, ::testing::Not(::testing::HasSubstr("sk-live")));
}

// Unlike an update, a reset drops the providers too, in the live record, the answer and the file.
TEST_F(SettingsCommands, ResetEmptiesProvidersAndGetAgrees) {
  const std::string reset = answer("settings_reset", "{}");
  EXPECT_EQ(reset, json::dump(settings::settings_to_json(settings::default_settings())));
  EXPECT_THAT(reset, ::testing::HasSubstr(R"("providers":{})"));
  EXPECT_EQ(answer("settings_get", "{}"), reset);
  EXPECT_EQ(live(), settings::default_settings());
  EXPECT_EQ(*fs::read_file(file()), *settings::settings_to_toml(settings::default_settings()));
}

TEST_F(SettingsCommands, FailedSaveAnswersItsStepAndKeepsTheNewLiveValues) {
  // A plain file where the settings folder belongs makes every save fail at its second step.
  std::ofstream(home_ / ".vorn") << "not a folder";
  EXPECT_EQ(error("settings_update", R"({"settings":{"ui":{"confirm_quit":false}}})"), "创建配置目录失败");
  // The command assigns the live record before it saves, so a failed save is reported but the
  // change is not rolled back. The page gets an error while the new value is in force until the
  // process ends or it is changed again.
  EXPECT_FALSE(live().ui.confirm_quit);
  EXPECT_EQ(live().providers.at("anthropic").api_key, "sk-live");

  EXPECT_EQ(error("settings_reset", "{}"), "创建配置目录失败");
  EXPECT_EQ(live(), settings::default_settings());
}

TEST_F(SettingsCommands, CloseHandlerSeesTheLockBusyDuringASave) {
  // The close handler only tries the lock; a holder (such as a running save) makes it fail at
  // once, and the handler then asks for confirmation.
  auto held = states_.settings->lock();
  EXPECT_FALSE(states_.settings->try_lock().owns_lock());
  held.unlock();
  // The guard is a temporary that ends with this statement, so the lock is free again afterwards.
  EXPECT_TRUE(states_.settings->try_lock().owns_lock());
}

TEST_F(SettingsCommands, WaitersHoldNoWorkerAndTheLastArrivalWins) {
  // Far more updates than the runtime has workers wait while the lock is held elsewhere; other
  // work still runs meanwhile, and once the lock is free they apply in the order they came.
  auto held = states_.settings->lock();
  const Command* update = testing::find(settings_commands(), "settings_update");
  std::vector<std::shared_ptr<testing::CapturingResponder>> answers;
  for (int width = 200; width < 210; ++width) {
    Invocation inv;
    inv.command = "settings_update";
    inv.args = *json::parse_args(R"({"settings":{"ui":{"file_tree_width":)" + std::to_string(width) + "}}}");
    auto responder = std::make_shared<testing::CapturingResponder>();
    inv.responder = responder;
    answers.push_back(responder);
    // The Call ends with each turn of the loop while its update is still waiting. The queued
    // continuation therefore has its own copy of the reply and the incoming settings, and
    // `answers` keeps the responder reachable.
    Call call(std::move(inv), app_, states_);
    // Runs the body on the test's own thread, which holds the lock: a body that blocked on the
    // lock would hang here.
    ASSERT_TRUE(update->body(call));
    ASSERT_TRUE(call.deferred());
  }
  std::promise<void> other;
  app_.runtime().spawn([&] { other.set_value(); });
  // The 30 seconds are a limit, not a delay: the wait ends as soon as the job has run.
  EXPECT_EQ(other.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(states_.settings->waiting(), 10u);
  EXPECT_FALSE(states_.settings->try_lock().owns_lock());

  held.unlock();
  // Each answer is sent after its save, so once all ten are in, both the live record and the file
  // are final. The widths 200 to 209 lie inside the clamp range, so the last one sent must be
  // found unchanged.
  for (auto& a : answers) {
    auto got = a->wait();
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(json::dump(**got), "null");
  }
  EXPECT_EQ(live().ui.file_tree_width, 209u);
  auto stored = settings::load_settings();
  EXPECT_EQ(stored.ui.file_tree_width, 209u);
}

}  // namespace
}  // namespace vorn::ipc
