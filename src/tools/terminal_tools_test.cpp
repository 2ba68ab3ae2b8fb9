// run_command, get_terminal_history and search_history on real bash and zsh sessions. The
// command pause waits for the expected output instead of sleeping its five seconds.
#include <gtest/gtest.h>

#include <thread>

#include "session/manager.hpp"
#include "session/test_support.hpp"
#include "tools/run_command.hpp"
#include "tools/terminal_history.hpp"

namespace vorn::tools {
namespace {

using session::testing::eventually;

// Gives each test its own home folder, runtime and session state, with context_ pointing at that
// state. No tab is active at first: a test that relies on the active tab sets
// context_.active_session_id itself.
class TerminalTools : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the folder handed to the shells outlives the
  // session state and the runtime declared after it.
  session::testing::TempHome home_;
  Runtime runtime_{2, 4};
  session::testing::RecordingSink sink_;
  std::shared_ptr<session::SessionState> state_ = session::make_session_state();
  ToolContext context_;
  Cancellation cancel_;

  void SetUp() override { context_.sessions = state_; }
  void TearDown() override {
    // The tabs are closed first, while the runtime they were opened with is still up.
    for (const auto& s : state_->manager().list()) (void)session::close_tab_session(*state_, nullptr, s->id());
    runtime_.shutdown();
  }

  // Opens a tab and waits for the shell's first prompt.
  std::string open(const std::string& shell) {
    auto id = session::open_tab_session(*state_, nullptr, runtime_, sink_,
                                        session::SessionConfig{shell, home_.path().string(), 100, 30});
    EXPECT_TRUE(id) << (id ? "" : id.error().chain_text());
    std::string sid = id->to_string();
    // Any text in the last five lines counts as the prompt.
    EXPECT_TRUE(eventually([&] { return !tail(sid, 5).empty(); })) << shell << " printed no prompt";
    return sid;
  }
  // A tab that cannot be read yields empty text, so the polling helpers treat it as output that
  // has not arrived yet.
  std::string tail(const std::string& id, size_t lines) {
    return session::read_session_tail(*state_, id, lines).value_or("");
  }
  // The marker must not occur in the typed line, or the terminal's echo of it would end the wait
  // before the command has printed anything. A failed ASSERT leaves only this helper; the calling
  // test carries on.
  void type_and_wait(const std::string& id, const std::string& line, const std::string& marker) {
    ASSERT_TRUE(session::write_to_session(*state_, id, line + "\n"));
    ASSERT_TRUE(eventually([&] { return tail(id, 10000).find(marker) != std::string::npos; })) << marker;
  }
  // A pause that ends as soon as the tab shows `marker`.
  CommandPause until_output(const std::string& id, std::string marker) {
    // The id and the marker are captured by copy because the pause runs after this function has
    // returned. The fixture is captured by pointer and has to outlive the tool that holds the
    // pause.
    return [this, id, marker](const Cancellation&) {
      EXPECT_TRUE(eventually([&] { return tail(id, 10000).find(marker) != std::string::npos; })) << marker;
      // Returns true even when the marker never came, so execute still reads the tab and the test
      // can show what it answered.
      return true;
    };
  }
  // execute pauses right after it has written the command, so a call of this pause means that the
  // earlier checks let the command through.
  static CommandPause must_not_pause() {
    return [](const Cancellation&) {
      ADD_FAILURE() << "the command reached the tab";
      return true;
    };
  }
  // Folds success and failure into one string, so a test can compare either with a single expected
  // text.
  static std::string display(const ToolResult& r) { return r ? r->content : r.error().display(); }
};

// Runs the fixture once for each shell path; GetParam() returns that path.
class RunCommandShells : public TerminalTools, public ::testing::WithParamInterface<std::string> {};

TEST_P(RunCommandShells, TypesTheCommandAndAnswersTheNewOutputWithoutEscapes) {
  std::string id = open(GetParam());
  context_.active_session_id = id;
  // Each command's output is new to the tab, so the pause ends on that command's own answer.
  struct Case {
    const char* args;
    const char* marker;
  };
  // The arithmetic keeps the marker out of the typed text: the echo shows $((6*7)), and only the
  // shell's output holds vorn-42. The second case prints vorn-48 and reaches the tab through the
  // untrimmed alias " active ".
  for (const Case& c : {Case{R"j({"cmd":"echo vorn-$((6*7))"})j", "vorn-42"},
                        Case{R"j({"session_id":" active ","cmd":"echo vorn-$((6*8))"})j", "vorn-48"}}) {
    // The pause carries the marker, so each case needs a tool of its own.
    RunCommandTool tool(until_output(id, c.marker));
    auto r = tool.execute(ToolInput::parse(c.args), context_, cancel_);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_FALSE(r->is_error);
    EXPECT_NE(r->content.find(c.marker), std::string::npos) << r->content;
    // zsh's line editor draws with control sequences; none reaches the model. (Its keypad-mode
    // switches ESC = and ESC > are outside the stripped forms and stay.)
    EXPECT_EQ(r->content.find("\x1b["), std::string::npos) << r->content;
  }
  // Array arguments and an explicit tab id reach the same tab.
  RunCommandTool by_id(until_output(id, "vorn-43"));
  // This context names no active tab, so only the id in the first array element can lead to the
  // tab. 6*7+1 gives 43, a marker the earlier cases have not printed.
  auto r = by_id.execute(ToolInput::parse(fmt(R"j(["{}","echo vorn-$((6*7+1))"])j", id)), ToolContext{.sessions = state_},
                         cancel_);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_NE(r->content.find("vorn-43"), std::string::npos) << r->content;
}

// Test names may hold only letters, digits and underscores, so the folder part goes: /usr/bin/zsh
// becomes zsh.
INSTANTIATE_TEST_SUITE_P(RealShells, RunCommandShells, ::testing::Values("/bin/bash", "/usr/bin/zsh"),
                         [](const auto& info) { return info.param.substr(info.param.rfind('/') + 1); });

// Text after a carriage return, Ctrl-U, Ctrl-W or DEL would run in place of what was checked, so
// such a command is refused before it reaches the tab.
TEST_F(TerminalTools, RunCommandRefusesBeforeTouchingTheTab) {
  std::string id = open("/bin/bash");
  context_.active_session_id = id;
  RunCommandTool tool(must_not_pause());
  // Compared with the tab's text after both loops, to show that none of the refused calls typed
  // anything.
  std::string before = tail(id, 10000);
  const std::string control = "参数无效: cmd 不能含控制字符（回车、Ctrl-U、Ctrl-W、DEL 等会改写实际执行的命令）";
  struct Case {
    std::string cmd;
    std::string text;
  };
  // The bytes c2 9b are the UTF-8 form of U+009B, a control character above the ASCII range. That
  // literal is split before "1m" because a hex escape would otherwise take in the digit 1.
  for (const Case& c : {Case{"ls\nrm -rf x", "参数无效: cmd 不能含换行符（一次只能跑一条命令）"}, Case{"ls\rrm x", control},
                        Case{"rm -rf ~\x15ls", control}, Case{"rm -rf ~ \x17ls", control}, Case{"ls\x7f", control},
                        Case{"ls \xc2\x9b" "1m", control}, Case{"ls\x1b[A", control}, Case{"ls\x03", control}}) {
    json::Value args = json::Value::object();
    args["cmd"] = c.cmd;
    // Built from a value instead of JSON text, so the control bytes need no escaping.
    auto r = tool.execute(ToolInput(args), context_, cancel_);
    ASSERT_FALSE(r) << c.cmd;
    EXPECT_EQ(r.error().display(), c.text);
  }
  struct ArgCase {
    const char* args;
    std::string text;
  };
  // These are parsed from text because an object filled through operator[] would end up with a
  // single cmd, and the duplicate could not be expressed.
  for (const ArgCase& c : {ArgCase{"{}", "参数无效: run_command 参数: missing field `cmd`"},
                           ArgCase{R"({"cmd":5})", "参数无效: run_command 参数: invalid type: integer `5`, expected a string"},
                           ArgCase{R"(["a","b","c"])", "参数无效: run_command 参数: invalid length 3, expected at most 2 elements"},
                           // Which of the two would have run is anyone's guess: neither does.
                           ArgCase{R"({"cmd":"ls","cmd":"rm -rf ~"})", "参数无效: run_command 参数: duplicate field `cmd`"}}) {
    auto r = tool.execute(ToolInput::parse(c.args), context_, cancel_);
    ASSERT_FALSE(r) << c.args;
    EXPECT_EQ(r.error().display(), c.text);
  }
  EXPECT_EQ(tail(id, 10000), before) << "nothing was typed";
}

TEST_F(TerminalTools, TabChoiceErrors) {
  std::string id = open("/bin/bash");
  RunCommandTool run(must_not_pause());
  GetTerminalHistoryTool history;
  struct Case {
    std::optional<std::string> active;
    std::string args;
    std::string text;
  };
  // With a tab active, "Active" still fails, since aliases match only in lower case. The last id
  // is a well-formed UUID that belongs to no tab, and it gets the same kind of error as the
  // malformed one.
  for (const Case& c : {Case{std::nullopt, R"({"cmd":"ls"})", "会话不存在: 无活跃 tab —— 用户需要先打开一个终端 tab"},
                        Case{std::nullopt, R"({"cmd":"ls","session_id":"current"})",
                             "会话不存在: 无活跃 tab —— 用户需要先打开一个终端 tab"},
                        Case{id, R"({"cmd":"ls","session_id":" Active "})", "会话不存在: Active"},
                        Case{id, R"({"cmd":"ls","session_id":"not-a-uuid"})", "会话不存在: not-a-uuid"},
                        Case{id, R"({"cmd":"ls","session_id":"0b6e4f9c-6a43-4a4e-9d36-1c2f3a4b5c6d"})",
                             "会话不存在: 0b6e4f9c-6a43-4a4e-9d36-1c2f3a4b5c6d"}}) {
    context_.active_session_id = c.active;
    EXPECT_EQ(display(run.execute(ToolInput::parse(c.args), context_, cancel_)), c.text) << c.args;
    // The history tool gets the same arguments, including a cmd it does not declare; the extra
    // field is ignored and the tab error is the same.
    EXPECT_EQ(display(history.execute(ToolInput::parse(c.args), context_, cancel_)), c.text) << c.args;
  }
}

// An aborted run must not sit out the command pause.
TEST_F(TerminalTools, RunCommandStopsWaitingWhenTheRunIsCancelled) {
  std::string id = open("/bin/bash");
  context_.active_session_id = id;
  // Ten minutes is far beyond the 30 seconds allowed below, so the test passes only if the
  // cancellation ends the wait.
  RunCommandTool tool(timed_pause(std::chrono::minutes(10)));
  auto started = std::chrono::steady_clock::now();
  // execute blocks this thread, so the cancellation has to come from another one. The 100 ms let
  // the call reach its pause first.
  std::thread canceller([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel_.cancel();
  });
  auto r = tool.execute(ToolInput::parse(R"({"cmd":"true"})"), context_, cancel_);
  // Destroying a thread that has not been joined would terminate the process.
  canceller.join();
  EXPECT_EQ(display(r), "执行失败: 已取消");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

TEST(TimedPause, WaitsItsTimeUnlessCancelled) {
  Cancellation running;
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(timed_pause(std::chrono::milliseconds(60))(running));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(60));
  Cancellation stopped;
  stopped.cancel();
  // Cancelled before it starts, the pause returns false at once; otherwise this line would take an
  // hour.
  EXPECT_FALSE(timed_pause(std::chrono::hours(1))(stopped));
}

TEST(CommandAnswer, StripsEscapesAndCutsOnACharacterBoundary) {
  const std::string note = "[5 秒内无输出 —— 命令可能仍在执行，可稍后再调 get_terminal_history 查看]";
  const std::string cut = "\n\n[输出过长已截断到前 2000 字节；输出可能未完整]";
  struct Case {
    std::string fresh;
    std::string answer;
  };
  // The 1998-byte case ends in a three-byte character, 2001 bytes in all, and a cut at 2000 would
  // split it, so the whole character goes. The last case has 2004 bytes with its escape sequence
  // but exactly 2000 without it, so it gets no note.
  for (const Case& c : {Case{"", note}, Case{"\x1b[0m\x1b]0;title\x07", note},
                        Case{"\x1b[1;31mred\x1b[0m\r\n", "red\r\n"}, Case{std::string(2000, 'a'), std::string(2000, 'a')},
                        Case{std::string(2001, 'a'), std::string(2000, 'a') + cut},
                        Case{std::string(1998, 'a') + "\xe4\xb8\xad", std::string(1998, 'a') + cut},
                        Case{"\x1b[0m" + std::string(2000, 'b'), std::string(2000, 'b')}}) {
    EXPECT_EQ(command_answer(c.fresh), c.answer) << c.fresh.size();
  }
}

TEST(NewOutput, TakesWhatGrewElseTheTabsLastLines) {
  auto last = [] { return std::optional<std::string>("last lines"); };
  // Stands for a tab whose last lines cannot be read, for instance because it is gone.
  auto unreadable = [] { return std::optional<std::string>(); };
  // The line break is part of what was added, so the answer starts with it.
  EXPECT_EQ(new_output("a\nb", "a\nb\nc", last), "\nc");
  EXPECT_EQ(new_output("a\nb", "a\nb", last), "last lines") << "nothing new: the tab's last lines";
  EXPECT_EQ(new_output("a\nb", "b\nc", last), "last lines") << "older output left the window";
  EXPECT_EQ(new_output("a", "a", unreadable), "");
}

TEST_F(TerminalTools, HistoryAnswersTheLastLinesWithTheTabsInformation) {
  std::string id = open("/bin/bash");
  context_.active_session_id = id;
  // sed adds the n, so n700 appears only in the output and not in the echoed command.
  type_and_wait(id, "seq 1 700 | sed 's/^/n/'", "n700");
  GetTerminalHistoryTool tool;

  auto all = tool.execute(ToolInput::parse(R"({"lines":10000})"), context_, cancel_);
  ASSERT_TRUE(all) << all.error().display();
  // 500 lines are joined by 499 line feeds, with none after the last.
  EXPECT_EQ(std::count(all->content.begin(), all->content.end(), '\n'), 499) << "capped at 500 lines";
  EXPECT_NE(all->content.find("n700"), std::string::npos);
  EXPECT_EQ(all->content.find("\nn100\n"), std::string::npos) << "older lines are left out";
  // No information has been stored for the tab yet, so zero lines give an empty text without
  // headings.
  EXPECT_EQ(display(tool.execute(ToolInput::parse(R"({"lines":0})"), context_, cancel_)), "");

  session::TabMetadata metadata;
  metadata.git_branch = "main";
  metadata.git_dirty = true;
  metadata.git_unpushed_count = 2;
  metadata.cwd = "/x";
  metadata.listening_ports = {3000, 5173};
  // Stored by hand under the tab's id, so the test needs no repository and no listening ports.
  state_->metadata().put(*parse_uuid(id), metadata);
  // Zero lines keep the shell's own text out, so the whole answer can be compared exactly.
  EXPECT_EQ(display(tool.execute(ToolInput::parse(R"({"lines":0,"session_id":"main"})"), context_, cancel_)),
            "=== 当前 tab 元信息 ===\n分支: main（dirty）（2 commits 未推送） / cwd: /x / 监听端口: 3000, 5173\n\n=== 终端历史 ===\n");
  // A negative number is refused while it is read as u32; it is not clamped to zero.
  EXPECT_EQ(display(tool.execute(ToolInput::parse(R"({"lines":-1})"), context_, cancel_)),
            "参数无效: get_terminal_history: invalid value: integer `-1`, expected u32");
}

TEST(MetadataBlock, NamesOnlyWhatIsKnown) {
  session::TabMetadata m;
  EXPECT_EQ(metadata_block(m), "");
  m.git_branch = "dev";
  // A count that is known to be zero must look the same as an unknown one.
  m.git_unpushed_count = 0;
  EXPECT_EQ(metadata_block(m), "分支: dev");
  m.listening_ports = {8080};
  EXPECT_EQ(metadata_block(m), "分支: dev / 监听端口: 8080");
}

TEST_F(TerminalTools, SearchFindsLinesInEveryTabOldestFirst) {
  std::string a = open("/bin/bash");
  std::string b = open("/usr/bin/zsh");
  // The command text itself never holds "hit-", only its output does.
  type_and_wait(a, "for i in $(seq 1 60); do echo h\"\"it-$i; done", "hit-60");
  // The shell drops the empty quotes, so the command prints hit-zsh.
  type_and_wait(b, "echo h\"\"it-zsh", "hit-zsh");
  SearchHistoryTool tool;

  // The two tabs hold 61 matching lines, more than the cap; 50 hits are joined by 49 line feeds.
  auto capped = tool.execute(ToolInput::parse(R"({"query":"hit-","max_results":100})"), context_, cancel_);
  ASSERT_TRUE(capped);
  EXPECT_EQ(std::count(capped->content.begin(), capped->content.end(), '\n'), 49) << "at most 50 hits";

  // Eleven lines match, hit-1 and hit-10 to hit-19, and the default limit of ten leaves out the
  // last.
  auto few = tool.execute(ToolInput::parse(R"({"query":"hit-1"})"), context_, cancel_);
  ASSERT_TRUE(few);
  std::string prefix = "[" + a.substr(0, 8) + "] ";
  EXPECT_EQ(few->content.substr(0, prefix.size() + 5), prefix + "hit-1") << few->content;
  EXPECT_NE(few->content.find(prefix + "hit-10\n"), std::string::npos) << "oldest first, trimmed";

  // Only one line matches, so the whole answer can be compared, including the label of the second
  // tab.
  auto zsh = tool.execute(ToolInput::parse(R"({"query":"hit-zsh"})"), context_, cancel_);
  ASSERT_TRUE(zsh);
  EXPECT_EQ(zsh->content, "[" + b.substr(0, 8) + "] hit-zsh");

  // An empty query is answered as a search without hits, while a missing one is an argument error.
  EXPECT_EQ(display(tool.execute(ToolInput::parse(R"({"query":""})"), context_, cancel_)), "未找到包含 '' 的输出");
  EXPECT_EQ(display(tool.execute(ToolInput::parse(R"({"query":"zz-none"})"), context_, cancel_)),
            "未找到包含 'zz-none' 的输出");
  EXPECT_EQ(display(tool.execute(ToolInput::parse(R"({"max_results":3})"), context_, cancel_)),
            "参数无效: search_history: missing field `query`");
}

}  // namespace
}  // namespace vorn::tools
