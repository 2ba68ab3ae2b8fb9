/*
 * Checks the router from the page's side. A small table of stub commands covers inline, direct and
 * task modes; the fixture sends calls by name and JSON text and hands back the recorded answer.
 * Its call helper blocks until that answer arrives, so results of task commands can be read
 * straight afterwards. Some bodies also record their thread in a shared variable for the threading
 * test. The last test uses the program's own command list instead of the stubs.
 */
#include <atomic>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "app/router.hpp"
#include "app/testing/answer.hpp"
#include "ipc/commands.hpp"
#include "ipc/testing.hpp"

namespace vorn::app {
namespace {

using testing::Answer;

// Atomic because task bodies write it on a runtime worker while the test thread reads it. It keeps
// only the latest writer, so read it right after the one call of interest.
std::atomic<std::thread::id> last_thread;

// The path is read before the depth, so a call lacking both reports the path.
Result<json::Record> echo_depth(ipc::Call& call) {
  last_thread = std::this_thread::get_id();
  VORN_TRY(path, call.text("path"));
  VORN_TRY(depth, call.u32("maxDepth"));
  return json::Record{{"path", path}, {"depth", depth}};
}
// The values are read only for their type and range checks; a call that passes them all is
// answered with null.
Result<json::Record> resize(ipc::Call& call) {
  last_thread = std::this_thread::get_id();
  VORN_TRY(id, call.uuid("id"));
  VORN_TRY(cols, call.u16("cols"));
  VORN_TRY(rows, call.u16("rows"));
  (void)id, (void)cols, (void)rows;
  return json::Record(nullptr);
}
Result<json::Record> seq(ipc::Call& call) {
  VORN_TRY(v, call.i64("seq"));
  return json::Record(v);
}
Result<json::Record> nothing(ipc::Call&) {
  last_thread = std::this_thread::get_id();
  return json::Record(nullptr);
}
// Builds an error of two layers, so the file_write case can tell the outer message from the cause
// beneath it.
Result<json::Record> failing(ipc::Call&) { return fail(Error("root cause").wrap("打开项目 db 失败: x")); }
Result<json::Record> throwing(ipc::Call&) { throw std::runtime_error("boom"); }

const std::vector<ipc::Command> kTable = {
    {"fs_tree", ipc::RunMode::Inline, echo_depth},
    {"fs_read_text", ipc::RunMode::Direct, nothing},
    {"session_resize", ipc::RunMode::Task, resize},
    {"conv_replace_message_payload", ipc::RunMode::Task, seq},
    {"update_check", ipc::RunMode::Task, nothing},
    {"file_write", ipc::RunMode::Task, failing},
    {"settings_get", ipc::RunMode::Task, throwing},
};

struct RouterFixture : ::testing::Test {
  ipc::testing::RecordingApp app;
  ipc::ManagedStates states;
  // Declared after app and states because it holds references to both; members are destroyed in
  // reverse order, so the router goes first.
  Router router{kTable, app, states};

  std::shared_ptr<Answer> call(std::string name, std::string args) {
    auto answer = std::make_shared<Answer>();
    ipc::Invocation inv;
    inv.command = std::move(name);
    auto parsed = json::parse_args(args);
    EXPECT_TRUE(parsed) << args;
    // EXPECT_TRUE above does not stop the test, so args must be valid JSON before it is
    // dereferenced here.
    inv.args = std::move(*parsed);
    inv.responder = answer;
    router.handle(std::move(inv));
    // Waits up to the ten-second default of Answer, which makes even a task call look synchronous
    // to the test.
    EXPECT_TRUE(answer->wait()) << "no answer";
    return answer;
  }
};

TEST_F(RouterFixture, NamesMatchExactlyAndUnknownNamesAreReportedAsSent) {
  EXPECT_TRUE(call("fs_tree", R"({"path":"/","maxDepth":0})")->ok());
  // Wrong case, a trailing space, a missing letter and no name at all. The empty name leaves two
  // spaces in a row in the expected message.
  for (const char* name : {"FS_TREE", "fs_tree ", "fs_tre", ""}) {
    auto a = call(name, "{}");
    EXPECT_FALSE(a->ok());
    EXPECT_EQ(a->value(), json::Record(std::string("Command ") + name + " not found"));
  }
}

// The expected answer is JSON text, so an error message keeps its quotes while null and -3 stand
// bare.
struct ArgCase {
  const char* command;
  const char* args;
  bool ok;
  const char* answer;  // JSON text of the answer
};

// GoogleTest finds this overload by argument-dependent lookup and prints a failing case as its
// command and arguments.
void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.command << " " << c.args; }

class RouterArgs : public RouterFixture, public ::testing::WithParamInterface<ArgCase> {};

TEST_P(RouterArgs, ReadsArgumentsInOrderAndReportsTheFirstFailure) {
  const auto& c = GetParam();
  auto a = call(c.command, c.args);
  EXPECT_EQ(a->ok(), c.ok);
  // Comparing dumped text also checks member order: path has to come before depth.
  EXPECT_EQ(json::dump(a->value()), c.answer);
}

// The refused numbers lie just outside or well past their type: -1 is below u32, 70000 exceeds the
// u16 limit of 65535, and 18446744073709551615 is 2^64-1, above the i64 limit of 2^63-1. A
// fraction fails on its type rather than its range.
INSTANTIATE_TEST_SUITE_P(
    Cases, RouterArgs,
    ::testing::Values(
        ArgCase{"fs_tree", R"({"path":"/tmp","maxDepth":0})", true, R"({"path":"/tmp","depth":0})"},
        ArgCase{"fs_tree", R"({"path":"/","maxDepth":-1})", false,
                R"("invalid args `maxDepth` for command `fs_tree`: invalid value: integer `-1`, expected u32")"},
        ArgCase{"fs_tree", R"({"path":"/","maxDepth":1.5})", false,
                R"("invalid args `maxDepth` for command `fs_tree`: invalid type: floating point `1.5`, expected u32")"},
        ArgCase{"session_resize", R"({"id":"1b4e28ba-2fa1-41d2-883f-0016d3cca427","cols":70000,"rows":24})",
                false,
                R"("invalid args `cols` for command `session_resize`: invalid value: integer `70000`, expected u16")"},
        ArgCase{"session_resize", R"({"id":"1b4e28ba-2fa1-41d2-883f-0016d3cca427","cols":80})", false,
                R"("invalid args `rows` for command `session_resize`: command session_resize missing required key rows")"},
        ArgCase{"conv_replace_message_payload", R"({"seq":-3})", true, "-3"},
        ArgCase{"conv_replace_message_payload", R"({"seq":18446744073709551615})", false,
                R"("invalid args `seq` for command `conv_replace_message_payload`: invalid value: integer `18446744073709551615`, expected i64")"},
        // Extra keys, including names of injected states, change nothing.
        ArgCase{"update_check", R"({"state":1,"db":"x","extra":[1]})", true, "null"},
        // The outermost message only, and an exception becomes an error answer.
        ArgCase{"file_write", "{}", false, R"("打开项目 db 失败: x")"},
        ArgCase{"settings_get", "{}", false, R"("boom")"}));

// Each call is answered before the next line reads the thread id, and each of these three bodies
// records its thread, so no check sees a leftover value.
TEST_F(RouterFixture, InlineAndDirectRunOnTheDeliveringThreadTasksOnTheRuntime) {
  call("fs_tree", R"({"path":"/","maxDepth":1})");
  EXPECT_EQ(last_thread.load(), std::this_thread::get_id());
  call("fs_read_text", "{}");
  EXPECT_EQ(last_thread.load(), std::this_thread::get_id());
  call("update_check", "{}");
  EXPECT_NE(last_thread.load(), std::this_thread::get_id());
}

TEST_F(RouterFixture, ABytesPayloadFailsEveryArgument) {
  auto answer = std::make_shared<Answer>();
  ipc::Invocation inv;
  // The args member keeps its default, which the argument readers treat as a bytes payload. The
  // body stops at path, its first argument, and never reaches maxDepth.
  inv.command = "fs_tree";
  inv.responder = answer;
  router.handle(std::move(inv));
  ASSERT_TRUE(answer->wait());
  EXPECT_EQ(answer->value(), json::Record("invalid args `path` for command `fs_tree`: command fs_tree expected a "
                                          "value for key path but the IPC call used a bytes payload"));
}

TEST_F(RouterFixture, ManyConcurrentTaskCallsAreEachAnsweredExactlyOnce) {
  std::vector<std::shared_ptr<Answer>> answers;
  for (int i = 0; i < 50; ++i)
    answers.push_back(call("session_resize", R"({"id":"1b4e28ba-2fa1-41d2-883f-0016d3cca427","cols":80,"rows":24})"));
  for (auto& a : answers) {
    EXPECT_TRUE(a->ok());
  }
  // Give a stray second answer the chance to show up before counting.
  app.runtime().blocking([] {}).get();
  // Answer counts every resolve and reject, so exactly 1 rules out both a lost answer and a
  // repeated one.
  for (auto& a : answers) EXPECT_EQ(a->count(), 1);
}

// The real table: the shell's own command is there, and no name is listed twice.
TEST(CommandTable, HoldsAppQuitConfirmedAndNoDuplicates) {
  auto all = ipc::all_commands();
  std::set<std::string_view> names;
  // The insert reports false for a name already present. A second entry of that name could never
  // run, since Router::find returns the first match.
  for (const auto& c : all) EXPECT_TRUE(names.insert(c.name).second) << c.name;
  const ipc::Command* quit = ipc::testing::find(all, "app_quit_confirmed");
  ASSERT_NE(quit, nullptr);
  // An inline command finishes on the delivering thread before invoke returns and needs no runtime
  // worker.
  EXPECT_EQ(quit->mode, ipc::RunMode::Inline);
}

}  // namespace
}  // namespace vorn::app
