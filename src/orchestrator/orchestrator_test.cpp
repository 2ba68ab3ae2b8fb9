// The agent run without a window or a network: a scripted provider, scripted tools and command
// safety, the real sink with its events recorded.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <thread>

#include "orchestrator/chat.hpp"
#include "orchestrator/registry_tools.hpp"
#include "orchestrator/sink.hpp"
#include "orchestrator/state.hpp"
#include "orchestrator/tool_loop.hpp"
#include "store/conversations.hpp"
#include "store/testing.hpp"
#include "store/vorn_db.hpp"
#include "tools/tool.hpp"

namespace vorn::agent {
namespace {

using namespace std::chrono_literals;
using providers::ChatRequest;
using providers::ContentBlock;
using providers::Message;
using providers::Role;
using providers::StreamEvent;
using providers::TextBlock;
using providers::ToolUseBlock;

// ---------- a scripted provider ----------

struct Script {
  // When set, chat_stream returns this error in place of a stream, so events and stall of the same
  // script are never looked at.
  std::optional<providers::ProviderError> error;  // at the head
  std::vector<StreamEvent> events;
  // The stalled stream ends only through its cancel handle; a run that is never aborted would hang
  // on it.
  bool stall = false;  // after the events, wait until cancelled
};

// Plays one script back, one event for each next(). After the last event it returns nullopt, at
// once or, for a stalling script, once the handle is stopped.
class ScriptedStream final : public providers::EventStream {
 public:
  // The handle is dereferenced only when the script stalls; a script that simply ends never
  // touches it.
  ScriptedStream(Script script, providers::CancelHandle cancel) : script_(std::move(script)), cancel_(cancel) {}
  std::optional<StreamEvent> next() override {
    if (i_ < script_.events.size()) return script_.events[i_++];
    // The handle is polled every 5 ms. Once stopped, the stream ends with the same nullopt as a
    // finished answer, so the run has to tell an abort from a normal end by its own control.
    if (script_.stall)
      while (!cancel_->stopped()) std::this_thread::sleep_for(5ms);
    return std::nullopt;
  }

 private:
  Script script_;
  providers::CancelHandle cancel_;
  size_t i_ = 0;
};

// Answers each chat_stream call with the next script in the order they were pushed and keeps every
// request it was given. The mutex covers both lists, because a test may push or read while the run
// works on another thread.
class ScriptedProvider final : public providers::Provider {
 public:
  // One script serves one model request, so a test pushes as many as the rounds it expects: a tool
  // reply followed by a text reply makes two requests. One request too many gets the "no script"
  // error.
  void push(Script s) {
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(s));
  }
  // Returns a copy made under the lock, so the result stays fixed even if the run sends another
  // request meanwhile.
  std::vector<ChatRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::string_view id() const override { return "fake"; }
  std::string_view display_name() const override { return "Fake"; }
  std::vector<providers::ModelInfo> models() const override { return {{"m1", "Model 1", 1000}}; }
  providers::ProviderCapabilities capabilities() const override { return {}; }
  // The interface makes this method const, which is why the lists and the mutex are mutable. The
  // request is recorded before a script is looked for, so a request that ends in an error is
  // counted too.
  providers::ChatStreamResult chat_stream(ChatRequest request, providers::CancelHandle cancel) const override {
    Script s;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(request));
      if (scripts_.empty()) return std::unexpected(providers::ProviderError::other("no script"));
      s = std::move(scripts_.front());
      scripts_.pop_front();
    }
    // The script has already left the queue here, so an error is used up by one request and the
    // next request gets the next script.
    if (s.error) return std::unexpected(*s.error);
    return std::make_unique<ScriptedStream>(std::move(s), cancel);
  }

 private:
  mutable std::mutex mutex_;
  mutable std::deque<Script> scripts_;
  mutable std::vector<ChatRequest> requests_;
};

// Makes one TextDelta for each piece, empty ones included, then the usage, then Finish: {"Hel",
// "", "lo"} gives five events. Tests rely on this order when they cut the list or insert into it
// by index.
Script text_reply(std::vector<std::string> pieces, providers::Usage usage = {10, 5}) {
  Script s;
  for (auto& p : pieces) s.events.push_back(providers::TextDelta{p});
  s.events.push_back(usage);
  s.events.push_back(providers::Finish{providers::StopReason::EndTurn});
  return s;
}

struct Call {
  std::string id, name, args;
};
// Each call becomes three events: start, the whole argument text in one delta, and end. The
// optional text comes first. Every such round reports 20 input and 8 output tokens, numbers that
// the expected "ai:done" totals are built from.
Script tool_reply(std::vector<Call> calls, std::string text = "") {
  Script s;
  if (!text.empty()) s.events.push_back(providers::TextDelta{text});
  for (auto& c : calls) {
    s.events.push_back(providers::ToolCallStart{c.id, c.name});
    s.events.push_back(providers::ToolCallArgsDelta{c.id, c.args});
    s.events.push_back(providers::ToolCallEnd{c.id});
  }
  s.events.push_back(providers::Usage{20, 8});
  s.events.push_back(providers::Finish{providers::StopReason::ToolUse});
  return s;
}

// ---------- scripted tools and safety ----------

class FakeTools final : public ToolBox {
 public:
  // The tests count these three definitions in each request to see whether the tools were offered.
  std::vector<providers::ToolDefinition> definitions() const override {
    return {{"read_file", "reads", json::Value::object()},
            {"browser_click", "clicks", json::Value::object()},
            {"run_command", "runs", json::Value::object()}};
  }
  // Must list the same names as definitions(). A name outside it, such as "nope", is expected to
  // fail as an unknown tool.
  bool has(std::string_view name) const override {
    return name == "read_file" || name == "browser_click" || name == "run_command";
  }
  // read_file runs without a question and browser_click needs an approval. For run_command the
  // command itself decides, through FakeSafety: the tests expect `ls` to run unasked although the
  // tool is High here.
  Risk risk(std::string_view name, const tools::ToolInput&) const override {
    return name == "read_file" ? Risk::Low : Risk::High;
  }
  // Records the name and the compact JSON of the input, then succeeds. Since only calls that
  // really ran are listed, an empty `executed` proves that a refused or unreadable call never got
  // this far.
  ToolResult execute(std::string_view name, const tools::ToolInput& input) override {
    std::lock_guard lock(mutex);
    executed.push_back(std::string(name) + " " + input.value.dump());
    return {"ok: " + std::string(name), false};
  }
  // Guards `executed` during a run. The tests read the list without it, which is sound only
  // because the run has returned or its thread has been joined by then.
  std::mutex mutex;
  std::vector<std::string> executed;
};

class FakeSafety final : public CommandSafety {
 public:
  // Uses the shared reader and not a scripted one, so the argument errors the tests expect are the
  // texts read_shell_command really produces.
  Result<ShellCommand> read_command(const tools::ToolInput& input) const override {
    return read_shell_command(input);
  }
  // Matches anywhere in the command, so `rm -rf / --no-preserve-root` is caught in spite of the
  // trailing option. The label ends up in the refusal text of the call.
  std::optional<std::string> blacklist_label(std::string_view cmd) const override {
    if (cmd.find("rm -rf /") != std::string_view::npos) return "删除根目录";
    return std::nullopt;
  }
  // Gives one fixed command set for each risk level. The match for Low is exact, so `ls -l` would
  // be High. The second value is the reason that the events show behind "L2：".
  Classification classify(std::string_view cmd) const override {
    if (cmd == "ls" || cmd == "pwd") return {Risk::Low, "只读命令"};
    if (cmd.starts_with("sudo")) return {Risk::Destructive, "提权"};
    return {Risk::High, "默认"};
  }
  // Returns the entry that matched, not just a yes, because the event names it: "白名单：make".
  // Entries match the whole command exactly.
  std::optional<std::string> whitelist_match(std::string_view cmd) const override {
    for (const auto& p : whitelist)
      if (p == cmd) return p;
    return std::nullopt;
  }
  std::vector<std::string> whitelist;
};

// ---------- recording ----------

struct Recorder final : EventSink, session::NotificationSink {
  // Events and status notifications go into one list under one mutex, so a test can check their
  // order relative to each other and not only within each kind.
  void emit(std::string_view name, json::Record payload) override {
    std::lock_guard lock(mutex);
    lines.push_back(std::string(name) + " " + json::dump(payload));
    changed.notify_all();
  }
  void notify(const session::Notification& n) override {
    std::lock_guard lock(mutex);
    // The level and the message are always separated by a space, so a notification without a
    // message leaves a trailing one: "status running ".
    lines.push_back(std::string("status ") + session::to_word(n.level) + " " + n.message);
    changed.notify_all();
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return lines;
  }
  // Looks through all lines from the start, so an event recorded before the call counts at once,
  // and so does an old one with the same prefix. To wait for a second event of a kind, the prefix
  // must include what sets it apart, such as the call id. Returns false on a timeout.
  bool wait_for(const std::string& prefix, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] {
      for (const auto& l : lines)
        if (l.starts_with(prefix)) return true;
      return false;
    });
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
};

// Everything one run needs, wired together. The parts are held by shared pointers, so the test can
// still script, answer and inspect them after the run has taken its inputs. Settings must be
// changed before run() or start(), since inputs() copies the timeout and the run reads `busy`
// without a lock.
struct Harness {
  std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
  std::shared_ptr<FakeTools> tools = std::make_shared<FakeTools>();
  std::shared_ptr<FakeSafety> safety = std::make_shared<FakeSafety>();
  std::shared_ptr<PendingApprovals> pending = std::make_shared<PendingApprovals>();
  // The run id is 7. Tests answer questions with resolve(..., 7) and use other numbers, such as 8,
  // for a run that is not this one.
  std::shared_ptr<RunControl> control = std::make_shared<RunControl>(7, pending);
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  // What the run is told about the tab's shell: false is idle at its prompt, true has a command
  // running, nullopt is unknown.
  std::optional<bool> busy = false;
  // Long enough for a test to answer a question. Tests that leave one unanswered shorten it, or
  // they would wait the full 10 s.
  std::chrono::milliseconds approval_timeout = 10s;
  std::thread thread;

  // Builds the inputs of a run that stores nothing: the sink gets no database and no earlier write
  // to wait for. The request carries no tools either, so the ones seen in the recorded requests
  // were added by the loop.
  LoopInputs inputs(std::optional<std::string> session = "tab-1") {
    LoopInputs in;
    in.request.model = "m1";
    in.request.messages = {Message{Role::User, std::string("hi")}};
    in.request.system = "SYS";
    in.provider = provider;
    in.tools = tools;
    in.safety = safety;
    in.pending = pending;
    in.control = control;
    WebviewSink::Config c;
    // A raw pointer, unlike the notification sink below: the recorder has to outlive the sink,
    // which the harness ensures by joining the run before its members go.
    c.app = recorder.get();
    c.notifications = recorder;
    c.conversation_id = "c1";
    c.control = control;
    in.sink = std::make_shared<WebviewSink>(std::move(c));
    in.conversation_id = "c1";
    in.active_session_id = std::move(session);
    // Captures the harness itself, so the harness must neither move nor end while a run can still
    // ask.
    in.shell_busy = [this](const std::string&) { return busy; };
    in.approval_timeout = approval_timeout;
    in.now_ms = [] { return uint64_t{1}; };
    return in;
  }
  // Runs on the caller's thread and returns when the run is over, so it suits runs that need
  // nobody to answer or abort them.
  void run(std::optional<std::string> session = "tab-1") { run_tool_loop(inputs(std::move(session))); }
  // Runs on a second thread, for tests that answer questions or abort while the run is under way.
  void start() {
    thread = std::thread([this] { run(); });
  }
  // A failed ASSERT leaves a test while its run may still be waiting. The abort must come before
  // the join: a stalled stream would otherwise never end, and a question would hold the join until
  // its timeout. Without the join, destroying a running std::thread would terminate the process.
  // Tests that joined already, or used run(), have nothing joinable here.
  ~Harness() {
    control->abort();
    if (thread.joinable()) thread.join();
  }
};

// ---------- tests ----------

TEST(AgentEvents, PayloadsKeepTheirKeyOrderAndLeaveOutAbsentOptionals) {
  struct Case {
    json::Record payload;
    std::string json;
  };
  // The two kinds of absence differ: a missing risk_reason or auto_approved_reason leaves its key
  // out, while a missing usage is written as null.
  const Case cases[] = {
      {token_payload({"c", "字"}), R"({"conversation_id":"c","text":"字"})"},
      {tool_request_payload({"c", "t1", "run_command", "{}", Risk::Destructive, "L2：x"}),
       R"({"conversation_id":"c","call_id":"t1","name":"run_command","args_preview":"{}","risk":"destructive","risk_reason":"L2：x"})"},
      {tool_request_payload({"c", "t1", "browser_click", "{}", Risk::High, std::nullopt}),
       R"({"conversation_id":"c","call_id":"t1","name":"browser_click","args_preview":"{}","risk":"high"})"},
      {tool_started_payload({"c", "t1", "read_file"}), R"({"conversation_id":"c","call_id":"t1","name":"read_file"})"},
      {tool_finished_payload({"c", "t1", "out", false, "白名单：ls"}),
       R"({"conversation_id":"c","call_id":"t1","content":"out","is_error":false,"auto_approved_reason":"白名单：ls"})"},
      {tool_finished_payload({"c", "t1", "no", true, std::nullopt}),
       R"({"conversation_id":"c","call_id":"t1","content":"no","is_error":true})"},
      {done_payload({"c", providers::StopReason::MaxTokens, providers::Usage{3, 4}}),
       R"({"conversation_id":"c","stop_reason":"max_tokens","usage":{"input_tokens":3,"output_tokens":4}})"},
      {done_payload({"c", providers::StopReason::EndTurn, std::nullopt}),
       R"({"conversation_id":"c","stop_reason":"end_turn","usage":null})"},
      {error_payload({"c", "boom"}), R"({"conversation_id":"c","message":"boom","kind":"protocol"})"},
      {init_required_payload("c", "/w/p", "p"), R"({"conversation_id":"c","cwd":"/w/p","default_name":"p"})"},
  };
  // Compares the dumped text and not parsed values, because a parsed comparison could let a
  // changed key order pass.
  for (const auto& c : cases) EXPECT_EQ(json::dump(c.payload), c.json);
}

// The user's message is written while the run's request goes out; the reply must still land
// after it, even when the run ends first.
TEST(AgentSink, TheReplyIsStoredAfterTheUsersMessage) {
  // Made before the database, so that the files of this test land under the temporary home.
  store::testing::TempHome home;
  auto db = store::VornDb::create();
  store::ConversationRow row{"c1", "t", true, "", "", 1, 1};
  // The conversation has to exist first; messages for an unknown one are refused.
  ASSERT_TRUE(db->with_scope_db(store::kGlobalScopeKey, [&](store::Db& c) { return store::insert_conversation(c, row); }));
  Recorder recorder;
  // Plays the part of the promise in start_chat_run: it is fulfilled once the user's row is
  // written, and the sink holds the shared future as earlier_write.
  std::promise<void> user_row;
  WebviewSink::Config c;
  c.app = &recorder;
  c.db = db;
  c.scope_key = std::string(store::kGlobalScopeKey);
  c.conversation_id = "c1";
  c.provider_id = "p";
  c.earlier_write = user_row.get_future().share();
  WebviewSink sink(std::move(c));
  sink.on_token({"c1", "答"});
  // on_done blocks until the promise is fulfilled, and this thread is the one that fulfils it.
  // Called here directly, it would never return.
  std::thread run([&] { sink.on_done({"c1", providers::StopReason::EndTurn, providers::Usage{1, 2}}); });
  // A sink that waits passes however long this takes; a slow machine can only let a wrong sink
  // slip through, never fail a right one.
  std::this_thread::sleep_for(20ms);  // gives a sink that does not wait the chance to write first
  // The one line is the token's event.
  EXPECT_EQ(recorder.snapshot().size(), 1u) << "ai:done before the rows were written";
  ASSERT_TRUE(store::append_message_in_scope(*db, store::kGlobalScopeKey, "c1", "user", R"({"content":"问"})"));
  // Only after the append, since this releases the reply: the other way round the two rows could
  // land in either order.
  user_row.set_value();
  // on_done has returned after this, so the reply row and the second event can be checked without
  // waiting.
  run.join();
  auto rows = db->with_scope_db(store::kGlobalScopeKey, [](store::Db& conn) { return store::list_messages(conn, "c1"); });
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].kind, "user");
  EXPECT_EQ((*rows)[1].payload, R"({"content":"答","usage":{"input_tokens":1,"output_tokens":2}})");
  EXPECT_EQ(recorder.snapshot().size(), 2u);  // the token and "ai:done"
}

TEST(AgentUsage, EachUsageCarriesTheCountsSoFarAndTotalsSaturate) {
  // Anthropic reports output 1 at the start and the full count at the end; repeats of one
  // cumulative count must not multiply it.
  struct Case {
    std::vector<providers::Usage> events;
    providers::Usage round;
  };
  // Each expected value is the latest cumulative count, not a sum: {100, 1} then {100, 42} gives
  // {100, 42}, where adding would give {200, 43}. Three reports of {0, 9} stay {0, 9}.
  const Case cases[] = {
      {{{100, 1}, {100, 42}}, {100, 42}},
      {{{100, 5}, {120, 7}}, {120, 7}},
      {{{0, 9}, {0, 9}, {0, 9}}, {0, 9}},
      {{{50, 0}}, {50, 0}},
  };
  for (const auto& c : cases) {
    providers::Usage round;
    for (auto e : c.events) round = merge_round_usage(round, e);
    EXPECT_EQ(round, c.round);
  }
  // The true sum, 4,400,000,000, is above the 32-bit maximum 4,294,967,295, so the result stops
  // there; plain unsigned addition would wrap round to 105,032,704.
  EXPECT_EQ(saturating_add(4'000'000'000u, 400'000'000u), 4'294'967'295u);
  EXPECT_EQ(saturating_add(1, 2), 3u);
}

TEST(AgentMessages, EmptyAssistantItemsAreNotSent) {
  // Seven messages go in and four come out. The three empty assistant forms vanish: an empty
  // string, no blocks, and one empty text block. The assistant message with a tool call loses just
  // its empty text block, and the empty user message stays.
  std::vector<Message> in = {
      {Role::User, std::string("a")},
      {Role::Assistant, std::string("")},
      {Role::Assistant, std::vector<ContentBlock>{}},
      {Role::Assistant, std::vector<ContentBlock>{TextBlock{""}}},
      {Role::Assistant, std::vector<ContentBlock>{TextBlock{""}, ToolUseBlock{"t", "read_file", json::Value::object()}}},
      {Role::User, std::string("")},
      {Role::Assistant, std::string("kept")},
  };
  std::vector<Message> want = {
      {Role::User, std::string("a")},
      {Role::Assistant, std::vector<ContentBlock>{ToolUseBlock{"t", "read_file", json::Value::object()}}},
      {Role::User, std::string("")},
      {Role::Assistant, std::string("kept")},
  };
  EXPECT_EQ(sendable_messages(in), want);
}

TEST(AgentMessages, LastUserTextAndDefaultProjectName) {
  using B = std::vector<ContentBlock>;
  providers::ToolResultBlock result{"t", "r", false};
  // The walk goes backwards. The last user message holds only a tool result and thus no text, so
  // the earlier one answers.
  EXPECT_EQ(last_user_text({{Role::User, std::string("first")}, {Role::User, B{result}}}), "first");
  // Text blocks are joined by a newline, and the tool result between them adds neither text nor a
  // second newline.
  EXPECT_EQ(last_user_text({{Role::User, B{TextBlock{"a"}, result, TextBlock{"b"}}}}), "a\nb");
  // A plain string is taken even when empty, so the result is "" and not "x". Only a message made
  // of blocks is passed over for having no text.
  EXPECT_EQ(last_user_text({{Role::User, std::string("x")}, {Role::User, std::string("")}}), "");
  EXPECT_EQ(last_user_text({{Role::Assistant, std::string("x")}}), std::nullopt);
  // The root has no last component, so the fallback name is used.
  EXPECT_EQ(default_project_name("/"), "项目");
  EXPECT_EQ(default_project_name("/work/demo"), "demo");
  // With a trailing slash the path's filename is empty; the function steps up to "/work/demo" and
  // takes the name from there.
  EXPECT_EQ(default_project_name("/work/demo/"), "demo");
}

TEST(AgentLoop, APlainAnswerStreamsTokensThenEnds) {
  Harness h;
  h.provider->push(text_reply({"Hel", "", "lo"}));
  h.run();
  // The whole list is compared, so an extra, missing or reordered line fails. The empty piece
  // still makes an event, and the done status comes before "ai:done".
  EXPECT_EQ(h.recorder->snapshot(), (std::vector<std::string>{
                                        "status running ",
                                        R"(ai:token {"conversation_id":"c1","text":"Hel"})",
                                        R"(ai:token {"conversation_id":"c1","text":""})",
                                        R"(ai:token {"conversation_id":"c1","text":"lo"})",
                                        "status done AI 完成",
                                        R"(ai:done {"conversation_id":"c1","stop_reason":"end_turn","usage":{"input_tokens":10,"output_tokens":5}})",
                                    }));
  auto requests = h.provider->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].tools.size(), 3u);
  EXPECT_EQ(requests[0].system, "SYS");
}

TEST(AgentLoop, WithoutAnActiveTabNoStatusIsMadeButEveryEventIsSent) {
  Harness h;
  h.provider->push(text_reply({"x"}));
  // With a tab the same answer would give four lines; without one, the running and done statuses
  // fall away and two events remain.
  h.run(std::nullopt);
  auto lines = h.recorder->snapshot();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("ai:token"));
  EXPECT_TRUE(lines[1].starts_with("ai:done"));
}

TEST(AgentLoop, ToolArgumentsAreParsedLenientlyAndUnendedCallsRunLast) {
  Harness h;
  // Built by hand because tool_reply always ends its calls with well-formed events. This script
  // also has no usage and no Finish, and its calls are still expected to run.
  Script s;
  auto start = [&](std::string id, std::string name) { s.events.push_back(providers::ToolCallStart{id, name}); };
  auto args = [&](std::string id, std::string a) { s.events.push_back(providers::ToolCallArgsDelta{id, a}); };
  start("u1", "read_file");  // never ended
  args("u1", "{\"path\":\"late\"}");
  start("a", "read_file");
  // Blank arguments count as an empty object.
  args("a", "  ");
  s.events.push_back(providers::ToolCallEnd{"a"});
  start("b", "read_file");
  // Text that is not JSON also becomes an empty object, and the call still runs.
  args("b", "{oops");
  s.events.push_back(providers::ToolCallEnd{"b"});
  start("c", "read_file");
  // Valid JSON that is not an object is handed to the tool unchanged.
  args("c", "[1,2]");
  s.events.push_back(providers::ToolCallEnd{"c"});
  start("c", "read_file");  // the same id again: one call id is one call
  s.events.push_back(providers::ToolCallEnd{"c"});
  h.provider->push(s);
  h.provider->push(text_reply({"done"}));
  h.run();
  // The order is a, b, c, u1: ended calls come first, and u1 is last although it started first.
  // The second start and end of "c" add no fifth entry.
  EXPECT_EQ(h.tools->executed, (std::vector<std::string>{"read_file {}", "read_file {}", "read_file [1,2]",
                                                         R"(read_file {"path":"late"})"}));
  auto requests = h.provider->requests();
  ASSERT_EQ(requests.size(), 2u);
  // The second round carries the calls and their results, in the calls' order.
  const auto& msgs = requests[1].messages;
  // The user's message, the assistant message with the calls, and one message holding all four
  // results.
  ASSERT_EQ(msgs.size(), 3u);
  auto results = std::get<std::vector<ContentBlock>>(msgs[2].content);
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(std::get<providers::ToolResultBlock>(results[3]).tool_use_id, "u1");
}

TEST(AgentLoop, ShellCommandsPassBlacklistClassifierWhitelistAndTheIdleCheck) {
  // name, cmd, whitelist, shell busy → the event that follows the call's first one
  struct Case {
    std::string cmd;
    std::vector<std::string> whitelist;
    std::optional<bool> busy;
    std::string expect;  // first line of the call after the status lines
  };
  // A blacklisted command is refused at once. Otherwise a Low or whitelisted command starts
  // without a question only when the shell is known to be idle; a busy and an unknown shell both
  // lead to a question.
  const Case cases[] = {
      {"rm -rf / --no-preserve-root", {}, false,
       R"(ai:tool_finished {"conversation_id":"c1","call_id":"t1","content":"L1 黑名单拦截：删除根目录（命令 = rm -rf / --no-preserve-root）","is_error":true})"},
      {"ls", {}, false, R"(ai:tool_started {"conversation_id":"c1","call_id":"t1","name":"run_command"})"},
      {"make", {"make"}, false, R"(ai:tool_started {"conversation_id":"c1","call_id":"t1","name":"run_command"})"},
      // Typed into a running program (ssh, a REPL), the text is not a shell command: ask.
      {"ls", {}, true, "status waiting AI 等待审批：run_command"},
      {"make", {"make"}, true, "status waiting AI 等待审批：run_command"},
      {"ls", {}, std::nullopt, "status waiting AI 等待审批：run_command"},
      {"make", {}, false, "status waiting AI 等待审批：run_command"},
      // A destructive command always asks, whitelisted or not.
      {"sudo make", {"sudo make"}, false, "status waiting AI 等待审批：run_command"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    Harness h;
    h.safety->whitelist = c.whitelist;
    h.busy = c.busy;
    // Nobody answers here, so a case that asks must time out quickly as a refusal for the run to
    // reach its end.
    h.approval_timeout = 1ms;
    json::Value args = {{"cmd", c.cmd}};
    h.provider->push(tool_reply({{"t1", "run_command", args.dump()}}));
    h.provider->push(text_reply({"ok"}));
    h.run();
    auto lines = h.recorder->snapshot();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], c.expect);
  }
}

TEST(AgentLoop, AutoApprovedCallsNameTheirReason) {
  Harness h;
  h.safety->whitelist = {"make"};
  // Four calls with four outcomes: Low by the classifier, whitelisted, a Low tool that needs no
  // reason, and an unknown tool. The second passes its arguments as an array, and the expected
  // reason shows that the element after the empty one is read as the command.
  h.provider->push(tool_reply({{"t1", "run_command", R"({"cmd":"ls"})"}, {"t2", "run_command", R"(["", "make"])"},
                               {"t3", "read_file", R"({"path":"a"})"}, {"t4", "nope", "{}"}}));
  h.provider->push(text_reply({"ok"}));
  h.run();
  auto lines = h.recorder->snapshot();
  std::vector<std::string> finished;
  for (const auto& l : lines)
    if (l.starts_with("ai:tool_finished")) finished.push_back(l);
  EXPECT_EQ(finished, (std::vector<std::string>{
                          R"(ai:tool_finished {"conversation_id":"c1","call_id":"t1","content":"ok: run_command","is_error":false,"auto_approved_reason":"L2：只读命令"})",
                          R"(ai:tool_finished {"conversation_id":"c1","call_id":"t2","content":"ok: run_command","is_error":false,"auto_approved_reason":"白名单：make"})",
                          R"(ai:tool_finished {"conversation_id":"c1","call_id":"t3","content":"ok: read_file","is_error":false})",
                          R"(ai:tool_finished {"conversation_id":"c1","call_id":"t4","content":"未知工具: nope","is_error":true})",
                      }));
}

TEST(AgentLoop, UnreadableCommandArgumentsFailWithoutAsking) {
  Harness h;
  h.provider->push(tool_reply({{"t1", "run_command", R"({"cmd":5})"}, {"t2", "run_command", "{}"}}));
  h.provider->push(text_reply({"ok"}));
  h.run();
  auto lines = h.recorder->snapshot();
  EXPECT_EQ(lines[1],
            R"(ai:tool_finished {"conversation_id":"c1","call_id":"t1","content":"参数无效: run_command 参数: invalid type: integer `5`, expected a string","is_error":true})");
  EXPECT_EQ(lines[2],
            R"(ai:tool_finished {"conversation_id":"c1","call_id":"t2","content":"参数无效: run_command 参数: missing field `cmd`","is_error":true})");
  EXPECT_TRUE(h.tools->executed.empty());
  EXPECT_EQ(h.pending->size(), 0u);
}

// A key given twice leaves the command to be run undecided: the call fails as unreadable, with
// the reader's own words, before anything is classified, asked or run. The other tools' readers
// refuse such arguments the same way, and nobody is asked about a call that cannot be read.
TEST(AgentLoop, ArgumentsHoldingAKeyTwiceAreRefusedWithoutAskingOrRunning) {
  store::testing::TempHome home;
  std::string folder = home.dir("project").string();
  // Both files exist, so read_file would succeed whichever of the two paths it picked; only a
  // refusal of the doubled key makes the call fail.
  std::ofstream(folder + "/a") << "secret a";
  std::ofstream(folder + "/b") << "secret b";
  Harness h;
  // The harness's inputs are taken first and then given the registry's own tools and safety. For
  // that reason the loop is called directly below: h.run() would build new inputs with the
  // scripted ones.
  auto in = h.inputs();
  auto bound = registry_agent_tools(tools::build_tool_registry())
                   ->bind(RunContext{folder, "tab-1", nullptr, nullptr, h.control->stream_cancel()}, {"ls"});
  in.tools = bound.tools;
  in.safety = bound.safety;
  // The first two calls hold the same pair in both orders. With `ls` whitelisted and Low, a reader
  // that took the first key would accept t1 and one that took the last would accept t2, so both
  // fail only if the duplicate itself is refused.
  h.provider->push(tool_reply({{"t1", "run_command", R"({"cmd":"ls","cmd":"rm -rf /"})"},
                               {"t2", "run_command", R"({"cmd":"rm -rf /","cmd":"ls"})"},
                               {"t3", "read_file", R"({"path":"a","path":"b"})"},
                               {"t4", "browser_click", R"({"ref":"e1","ref":"e2"})"}}));
  h.provider->push(text_reply({"ok"}));
  run_tool_loop(std::move(in));
  auto lines = h.recorder->snapshot();
  std::vector<std::string> finished;
  for (const auto& l : lines) {
    EXPECT_FALSE(l.starts_with("ai:tool_request")) << l;
    EXPECT_FALSE(l.starts_with("status waiting")) << l;
    if (l.starts_with("ai:tool_finished")) finished.push_back(l);
  }
  EXPECT_EQ(finished, (std::vector<std::string>{
                          R"(ai:tool_finished {"conversation_id":"c1","call_id":"t1","content":"参数无效: run_command 参数: duplicate field `cmd`","is_error":true})",
                          R"(ai:tool_finished {"conversation_id":"c1","call_id":"t2","content":"参数无效: run_command 参数: duplicate field `cmd`","is_error":true})",
                          R"(ai:tool_finished {"conversation_id":"c1","call_id":"t3","content":"参数无效: read_file 参数: duplicate field `path`","is_error":true})",
                          R"(ai:tool_finished {"conversation_id":"c1","call_id":"t4","content":"参数无效: browser_click 参数: duplicate field `ref`","is_error":true})",
                      }));
  EXPECT_EQ(h.pending->size(), 0u);
  // The stand-in reader of builds without tools refuses them too.
  EXPECT_EQ(read_shell_command(tools::ToolInput::parse(R"({"cmd":"ls","cmd":"rm -rf /"})")).error().message(),
            "参数无效: run_command 参数: duplicate field `cmd`");
}

// Waits until the run asks about `call_id`.
void wait_for_question(Harness& h, const std::string& call_id) {
  // A failed ASSERT in a helper returns from the helper only, so the test goes on and its next
  // expectation fails as well.
  ASSERT_TRUE(h.recorder->wait_for("ai:tool_request {\"conversation_id\":\"c1\",\"call_id\":\"" + call_id));
  // The event alone does not show that the question can be answered yet, so this also waits, for
  // about a second or more, until it is registered. Without that, an early resolve() could find
  // nothing and return false.
  for (int i = 0; i < 1000 && !h.pending->contains(call_id); ++i) std::this_thread::sleep_for(1ms);
}

TEST(AgentLoop, ApprovalGrantedRefusedAndTimedOut) {
  Harness h;
  h.approval_timeout = 10s;
  // Three rounds: two questions in the first, one in the second, and a closing text in the third.
  // The second question is asked only once the first call is finished.
  h.provider->push(tool_reply({{"t1", "browser_click", R"({"ref":"r1"})"}, {"t2", "run_command", R"({"cmd":"make"})"}}));
  h.provider->push(tool_reply({{"t3", "run_command", R"({"cmd":"sudo x"})"}}));
  h.provider->push(text_reply({"end"}));
  h.start();

  wait_for_question(h, "t1");
  // A question of another run, or an unknown id, is not answered.
  EXPECT_FALSE(h.pending->resolve("t1", true, 8));
  EXPECT_FALSE(h.pending->resolve("zz", true, 7));
  EXPECT_TRUE(h.pending->resolve("t1", true, 7));
  wait_for_question(h, "t2");
  // A refusal does not end the run; it becomes an error result, and the model gets its next round.
  EXPECT_TRUE(h.pending->resolve("t2", false, 7));
  wait_for_question(h, "t3");
  h.pending->drop_run(7 + 100);  // dropping another run's questions leaves this one
  EXPECT_TRUE(h.pending->contains("t3"));
  EXPECT_TRUE(h.pending->resolve("t3", false, 7));
  ASSERT_TRUE(h.recorder->wait_for("ai:done"));
  h.thread.join();

  auto lines = h.recorder->snapshot();
  // A refused call has a finished event but no started one. In the totals, output adds up over the
  // rounds, 8 + 8 + 5 = 21, while input is the largest round's: 20 out of 20, 20 and 10.
  std::vector<std::string> want = {
      "status running ",
      "status waiting AI 等待审批：browser_click",
      "ai:tool_request {\"conversation_id\":\"c1\",\"call_id\":\"t1\",\"name\":\"browser_click\",\"args_preview\":\"{\\n  \\\"ref\\\": \\\"r1\\\"\\n}\",\"risk\":\"high\"}",
      R"(ai:tool_started {"conversation_id":"c1","call_id":"t1","name":"browser_click"})",
      R"(ai:tool_finished {"conversation_id":"c1","call_id":"t1","content":"ok: browser_click","is_error":false})",
      "status waiting AI 等待审批：run_command",
      "ai:tool_request {\"conversation_id\":\"c1\",\"call_id\":\"t2\",\"name\":\"run_command\",\"args_preview\":\"{\\n  \\\"cmd\\\": \\\"make\\\"\\n}\",\"risk\":\"high\",\"risk_reason\":\"L2：默认\"}",
      R"(ai:tool_finished {"conversation_id":"c1","call_id":"t2","content":"用户拒绝执行此操作","is_error":true})",
      "status waiting AI 等待审批：run_command",
      "ai:tool_request {\"conversation_id\":\"c1\",\"call_id\":\"t3\",\"name\":\"run_command\",\"args_preview\":\"{\\n  \\\"cmd\\\": \\\"sudo x\\\"\\n}\",\"risk\":\"destructive\",\"risk_reason\":\"L2：提权\"}",
      R"(ai:tool_finished {"conversation_id":"c1","call_id":"t3","content":"用户拒绝执行此操作","is_error":true})",
      R"(ai:token {"conversation_id":"c1","text":"end"})",
      "status done AI 完成",
      R"(ai:done {"conversation_id":"c1","stop_reason":"end_turn","usage":{"input_tokens":20,"output_tokens":21}})",
  };
  EXPECT_EQ(lines, want);
  // Only the approved call reached the tools.
  EXPECT_EQ(h.tools->executed, (std::vector<std::string>{R"(browser_click {"ref":"r1"})"}));
}

TEST(AgentLoop, AnUnansweredQuestionTimesOutAsARefusal) {
  Harness h;
  h.approval_timeout = 20ms;  // stands in for the 300 s
  h.provider->push(tool_reply({{"t1", "browser_click", "{}"}}));
  h.provider->push(text_reply({"end"}));
  h.run();
  auto lines = h.recorder->snapshot();
  EXPECT_EQ(lines[3], R"(ai:tool_finished {"conversation_id":"c1","call_id":"t1","content":"用户拒绝执行此操作","is_error":true})");
  // A question that timed out must also leave the pending set, or a late answer would still find
  // it.
  EXPECT_EQ(h.pending->size(), 0u);
  EXPECT_TRUE(h.tools->executed.empty());
}

TEST(AgentLoop, TenRoundsThenASummaryWithoutTools) {
  Harness h;
  // Every round asks for a tool again, so the run never ends by itself and reaches the limit of
  // ten.
  for (int i = 0; i < 10; ++i) h.provider->push(tool_reply({{"t" + std::to_string(i), "read_file", "{}"}}));
  h.provider->push(text_reply({"summary"}, {30, 3}));
  h.run();
  auto requests = h.provider->requests();
  ASSERT_EQ(requests.size(), 11u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(requests[i].tools.size(), 3u);
    EXPECT_EQ(requests[i].system, "SYS");
    // Each finished round adds two messages, the calls and their results, to the first one:
    // request 0 has 1 message and request 9 has 19.
    EXPECT_EQ(requests[i].messages.size(), 1u + 2u * i);
  }
  // The eleventh request offers no tools, so the model can only answer in text, and the summary
  // instruction replaces the system prompt. It carries all ten rounds: 1 + 2 * 10 = 21 messages.
  EXPECT_TRUE(requests[10].tools.empty());
  EXPECT_EQ(requests[10].system, std::string(kSummaryInstruction));
  // Counts bytes, not characters, and so notices a change to the instruction's text.
  EXPECT_EQ(std::string(kSummaryInstruction).size(), 135u);
  EXPECT_EQ(requests[10].messages.size(), 21u);
  auto lines = h.recorder->snapshot();
  EXPECT_EQ(lines[lines.size() - 2], "status done AI 完成（总结收尾）");
  // Output is 10 * 8 + 3 = 83; input is the largest round's, the summary's 30.
  EXPECT_EQ(lines.back(),
            R"(ai:done {"conversation_id":"c1","stop_reason":"end_turn","usage":{"input_tokens":30,"output_tokens":83}})");
}

TEST(AgentLoop, ProviderErrorsEndTheRun) {
  struct Case {
    std::vector<Script> scripts;
    std::string status;
    std::string error;
  };
  Script mid = text_reply({"par"});
  // Goes in at index 1, right after the only text delta, so the stream breaks after some text has
  // already been sent and before its usage and Finish.
  mid.events.insert(mid.events.begin() + 1, providers::StreamError{"连接中断"});
  Script head;
  head.error = providers::ProviderError::rate_limited();
  std::vector<Script> summary_fails;
  // Ten tool rounds use up the limit, so the error pushed after them meets the summary request,
  // whose failure has a message of its own.
  for (int i = 0; i < 10; ++i) summary_fails.push_back(tool_reply({{"t" + std::to_string(i), "read_file", "{}"}}));
  summary_fails.push_back(head);
  const Case cases[] = {
      {{head}, "status error AI 出错：" + head.error->display(),
       R"(ai:error {"conversation_id":"c1","message":")" + head.error->display() + R"(","kind":"protocol"})"},
      {{mid}, "status error AI 出错：其他: 连接中断",
       R"(ai:error {"conversation_id":"c1","message":"其他: 连接中断","kind":"protocol"})"},
      {summary_fails, "status error 总结阶段失败: " + head.error->display(),
       R"(ai:error {"conversation_id":"c1","message":"总结阶段失败: )" + head.error->display() + R"(","kind":"protocol"})"},
  };
  for (const auto& c : cases) {
    Harness h;
    for (const auto& s : c.scripts) h.provider->push(s);
    h.run();
    auto lines = h.recorder->snapshot();
    // Also keeps size() - 2 below from wrapping round when there are too few lines.
    ASSERT_GE(lines.size(), 2u);
    // The status comes just before the error event, and nothing follows that event.
    EXPECT_EQ(lines[lines.size() - 2], c.status);
    EXPECT_EQ(lines.back(), c.error);
  }
}

TEST(AgentLoop, AnAbortedRunSaysNothingMoreAndDropsItsQuestions) {
  {
    // Stalled in the model stream.
    Harness h;
    Script s = text_reply({"partial"});
    // Keeps the text delta and drops the usage and Finish, so the stream has no end of its own and
    // stalls after the token.
    s.events.resize(1);
    s.stall = true;
    h.provider->push(s);
    h.start();
    // Makes sure the run is inside the stream before the abort; an earlier abort would test
    // something else.
    ASSERT_TRUE(h.recorder->wait_for("ai:token"));
    h.control->abort();
    // Returns only if the abort reaches the stalled stream through its cancel handle.
    h.thread.join();
    auto lines = h.recorder->snapshot();
    // The token is still the last line: an aborted run sends no status, no "ai:done" and no
    // "ai:error".
    EXPECT_EQ(lines.back(), R"(ai:token {"conversation_id":"c1","text":"partial"})");
  }
  {
    // Waiting for an approval.
    Harness h;
    h.provider->push(tool_reply({{"t1", "browser_click", "{}"}}));
    h.start();
    wait_for_question(h, "t1");
    // The run is blocked on its question at this point, so the count can grow only through
    // something said after the abort.
    size_t before = h.recorder->snapshot().size();
    h.control->abort();
    h.thread.join();
    EXPECT_EQ(h.recorder->snapshot().size(), before);
    EXPECT_EQ(h.pending->size(), 0u);
    EXPECT_TRUE(h.tools->executed.empty());
  }
}

TEST(AgentState, OneLiveRunAndParkedChats) {
  AiState ai({});
  // Both controls share the state's pending set, so aborting a run can drop its questions from
  // there.
  auto first = std::make_shared<RunControl>(ai.new_run_id(), ai.pending);
  auto second = std::make_shared<RunControl>(ai.new_run_id(), ai.pending);
  ai.replace_running(first);
  ai.pending->ask("x", first->id());
  // Replacing the live run aborts the old one, which also removes its question "x".
  ai.replace_running(second);
  EXPECT_TRUE(first->aborted());
  EXPECT_FALSE(ai.pending->contains("x"));
  ai.pending->ask("y", second->id());
  // The answer is given under the live run's id, so it reaches "y", which was asked by `second`.
  decide_tool_call(ai, "y", true);
  EXPECT_FALSE(ai.pending->contains("y"));
  chat_cancel(ai);
  EXPECT_TRUE(second->aborted());
  EXPECT_EQ(ai.running(), nullptr);
  chat_cancel(ai);  // nothing running: nothing happens

  ChatSendArgs a;
  a.conversation_id = "c";
  a.model = "one";
  ai.park(a);
  a.model = "two";
  // Parking under the same conversation id replaces the earlier request, so the model taken back
  // is "two".
  ai.park(a);
  auto parked = ai.take_parked("c");
  ASSERT_TRUE(parked);
  EXPECT_EQ(parked->model, "two");
  // Taking a parked chat removes it, so it can be resumed only once.
  EXPECT_FALSE(ai.take_parked("c"));
}

TEST(AgentState, ChatSendArgsReadDefaultsAndRefuseWrongTypes) {
  // A message may be given as a [role, text] pair, and the unknown key "extra" is ignored.
  auto ok = read_chat_send_args(json::Value::parse(
      R"({"conversation_id":"c","provider_id":"p","model":"m","messages":[["user","hi"]],"extra":1})"));
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->max_tokens, 4096u);
  EXPECT_EQ(ok->temperature, 1.0f);
  EXPECT_FALSE(ok->system);
  EXPECT_EQ(ok->messages.size(), 1u);
  // A required field has no default: leaving out provider_id is an error that names it.
  auto missing = read_chat_send_args(json::Value::parse(R"({"conversation_id":"c","model":"m","messages":[]})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "missing field `provider_id`");
}

TEST(AgentState, ListProvidersDescribesEachProvider) {
  AiState empty({});
  EXPECT_EQ(json::dump(list_providers(empty)), "[]");
  providers::ProviderRegistry registry;
  registry["fake"] = std::make_shared<ScriptedProvider>();
  AiState ai(std::move(registry));
  // The provider returns default-made capabilities, so the three true values are the struct's own
  // defaults. Comparing the dump fixes the key order too.
  EXPECT_EQ(json::dump(list_providers(ai)),
            R"([{"id":"fake","display_name":"Fake","models":[{"id":"m1","display_name":"Model 1","context_window":1000}],"capabilities":{"supports_tools":true,"supports_streaming_tools":true,"needs_args_concat":true}}])");
}

}  // namespace
}  // namespace vorn::agent
