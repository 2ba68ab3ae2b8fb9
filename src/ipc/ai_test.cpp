// Whole agent runs through the chat commands: the real providers (libcurl) against a scripted
// local model service, messages and token counts in real SQLite files under a temporary home.
#include <gtest/gtest.h>

#include <thread>

#include "ipc/commands.hpp"
#include "ipc/testing.hpp"
#include "core/base64.hpp"
#include "core/uuid.hpp"
#include "orchestrator/registry_tools.hpp"
#include "orchestrator/state.hpp"
#include "providers/registry.hpp"
#include "providers/testing/env_guard.hpp"
#include "providers/testing/local_server.hpp"
#include "scope/marker.hpp"
#include "scope/resolve.hpp"
#include "session/cwd_poller.hpp"
#include "session/manager.hpp"
#include "session/metadata.hpp"
#include "session/test_support.hpp"
#include "settings/settings.hpp"
#include "store/conversations.hpp"
#include "store/testing.hpp"
#include "store/vorn_db.hpp"
#include "tools/tool.hpp"

namespace vorn::ipc {
namespace {

using namespace std::chrono_literals;
using providers::testing::EnvGuard;
using providers::testing::LocalServer;
using providers::testing::Reply;
using testing::RecordedEvent;

// The blank line ends a server-sent event, so data must hold no raw line break. Text that could
// contain one goes through dump() first, which escapes it.
std::string sse(const std::string& data) { return "data: " + data + "\n\n"; }
// The Anthropic stream labels its events with a name, and the JSON in data repeats that name as
// its type. Callers here pass the same word in both places.
std::string named(const std::string& event, const std::string& data) {
  return "event: " + event + "\ndata: " + data + "\n\n";
}

// An OpenAI-compatible streamed text answer.
Reply openai_text(std::vector<std::string> pieces, int prompt = 11, int completion = 4) {
  // Each piece becomes a chunk of its own, so a test can count on one ai:token event per piece.
  // dump() supplies the quotes and escapes around the text.
  std::vector<std::string> out;
  for (auto& p : pieces) out.push_back(sse(R"({"choices":[{"index":0,"delta":{"content":)" + json::Value(p).dump() + "}}]}"));
  // OpenAI's "stop" is reported to the page as "end_turn", the same word an Anthropic answer ends
  // with, so expectations on ai:done look alike for both providers.
  out.push_back(sse(R"({"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"));
  // The counts arrive after the finish reason, in a chunk whose choices are empty. A reader that
  // stopped at finish_reason, or took choices[0] for granted, would lose them. The defaults 11 and
  // 4 are the numbers the tests look for in ai:done and in the stored rows.
  out.push_back(sse(R"({"choices":[],"usage":{"prompt_tokens":)" + std::to_string(prompt) +
                    R"(,"completion_tokens":)" + std::to_string(completion) + "}}"));
  out.push_back("data: [DONE]\n\n");
  return Reply::stream(std::move(out));
}

// Streams a call in two parts joined by index 0: the first brings id and name with empty
// arguments, the second the arguments. args is itself JSON text and travels as a string, so
// {"path":"b"} is sent as "{\"path\":\"b\"}". id and name are pasted in unescaped and must not
// need quoting.
Reply openai_tool_call(const std::string& id, const std::string& name, const std::string& args) {
  return Reply::stream({
      sse(R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":")" + id +
          R"(","type":"function","function":{"name":")" + name + R"(","arguments":""}}]}}]})"),
      sse(R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":)" +
          json::Value(args).dump() + "}}]}}]}"),
      sse(R"({"choices":[{"index":0,"delta":{},"finish_reason":"tool_calls"}]})"),
      sse(R"({"choices":[],"usage":{"prompt_tokens":20,"completion_tokens":6}})"),
      "data: [DONE]\n\n",
  });
}

// The input count is known from the start. The output count of 1 here is only provisional:
// message_delta later gives the real figure, which replaces it and is not added to it.
std::string anthropic_start(int input) {
  return named("message_start", R"({"type":"message_start","message":{"id":"m","type":"message","role":"assistant","model":"x","content":[],"usage":{"input_tokens":)" +
                                    std::to_string(input) + R"(,"output_tokens":1}}})");
}
// Returns two events in one string, so they reach the client as a single piece of the stream. The
// reason "tool_use" makes the agent run the tools and ask the model again; "end_turn" finishes the
// run.
std::string anthropic_end(const std::string& reason, int output) {
  return named("message_delta", R"({"type":"message_delta","delta":{"stop_reason":")" + reason +
                                    R"("},"usage":{"output_tokens":)" + std::to_string(output) + "}}") +
         named("message_stop", R"({"type":"message_stop"})");
}
// One text block, opened, filled by a single delta and closed, hence a single ai:token event. The
// defaults 30 and 9 return in the usage of the tool round test.
Reply anthropic_text(const std::string& text, int input = 30, int output = 9) {
  return Reply::stream({
      anthropic_start(input),
      named("content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"),
      named("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":)" +
                                       json::Value(text).dump() + "}}"),
      named("content_block_stop", R"({"type":"content_block_stop","index":0})"),
      anthropic_end("end_turn", output),
  });
}
// A short text in block 0 comes before the call in block 1, so a run also has to keep the text of
// a round that ends in a tool call. The input starts as an empty object and its real value follows
// as a JSON string in partial_json. This round counts 25 tokens in and 7 out.
Reply anthropic_tool_use(const std::string& id, const std::string& name, const std::string& args) {
  return Reply::stream({
      anthropic_start(25),
      named("content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"),
      named("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"看看"}})"),
      named("content_block_stop", R"({"type":"content_block_stop","index":0})"),
      named("content_block_start", R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":")" +
                                       id + R"(","name":")" + name + R"(","input":{}}})"),
      named("content_block_delta", R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":)" +
                                       json::Value(args).dump() + "}}"),
      named("content_block_stop", R"({"type":"content_block_stop","index":1})"),
      anthropic_end("tool_use", 7),
  });
}

// One tool, "read_file", that answers with the folder it was given; records every run's folder.
struct RecordingTools final : agent::AgentTools {
  // Touches no disk: the answer is built from the call's input alone, so what the model is sent
  // back can be predicted to the letter.
  struct Box final : agent::ToolBox {
    std::string cwd;
    std::vector<providers::ToolDefinition> definitions() const override {
      return {{"read_file", "读取文本文件内容。", json::Value::parse(R"({"type":"object"})")}};
    }
    bool has(std::string_view name) const override { return name == "read_file"; }
    // Low risk, together with the no_command_safety() handed out by bind, lets the call run
    // without an ai:tool_request, so these tests never have to approve anything.
    agent::Risk risk(std::string_view, const tools::ToolInput&) const override { return agent::Risk::Low; }
    // {"path":"a.txt"} gives "内容 of a.txt"; without a path the answer ends in "?". The false marks
    // the result as no error and shows up as is_error in ai:tool_finished.
    agent::ToolResult execute(std::string_view, const tools::ToolInput& input) override {
      return {"内容 of " + input.value.value("path", std::string("?")), false};
    }
  };
  // Notes the folder chosen for the run and hands out a fresh box. The tests read the last entry
  // to learn where the tools would have worked.
  agent::RunTools bind(const agent::RunContext& context, const std::vector<std::string>&) const override {
    std::lock_guard lock(mutex);
    folders.push_back(context.cwd);
    return {std::make_shared<Box>(), agent::no_command_safety()};
  }
  // Mutable because bind is const yet has to record. The lock is there since a run may bind its
  // tools on a thread other than the test's.
  mutable std::mutex mutex;
  mutable std::vector<std::string> folders;
};

// Gives a test its own home, databases, model service and event recorder, wired together as the
// commands expect. Tests push the replies first, call a command through run(), wait with finish()
// and then compare events, stored rows and the requests the service received.
class AiCommands : public ::testing::Test {
 protected:
  // The variables are set before the providers are registered and before any run, so both built-in
  // providers talk to the local server whenever they read them. CommandErrorsAndSmallCommands
  // relies on exactly two providers being listed.
  AiCommands() {
    env.set("OPENAI_API_KEY", "sk-openai");
    env.set("OPENAI_BASE_URL", server.base_url());
    env.set("ANTHROPIC_API_KEY", "sk-anthropic");
    env.set("ANTHROPIC_BASE_URL", server.base_url());
    providers::ProviderRegistry registry;
    providers::register_builtin_providers(registry, {});
    states.ai = std::make_shared<agent::AiState>(std::move(registry), tools);
    // The clock reads the fixture's now on every call, so a test reaches another month just by
    // changing that field. Change it only between runs, after finish(), because a run may read it
    // from its own thread.
    states.ai->timing.now = [this] { return now; };
    states.settings = std::make_shared<settings::SettingsState>(settings::AppSettings{});
    states.db = store::VornDb::create();
    // A folder that is decidedly not a project: its chats are global.
    global_dir = home.dir("plain").string();
    // Without this mark the folder would count as undecided, and a chat sent from it would be
    // parked with ai:init_required instead of reaching the model.
    EXPECT_TRUE(scope::mark_ignored(global_dir, *states.db));
    make_conversation(store::kGlobalScopeKey, "c1");
  }
  // The body of a destructor runs before the members are destroyed, so the cancel still finds the
  // server, the app and the states in place. Cancelling when no run is active also succeeds, so
  // tests need not track whether theirs has ended.
  ~AiCommands() override {
    // Leave no run behind that could still talk to the server.
    (void)run("ai_chat_cancel", "{}");
  }

  // Goes through the command table, so name, argument reading and handler are tested together.
  // args is the JSON object of all the command's arguments. For a chat command success only means
  // that the run has started or been parked; its outcome has to be read from the events.
  Result<json::Record> run(std::string_view name, std::string_view args) {
    const Command* c = testing::find(ai_commands(), name);
    EXPECT_NE(c, nullptr) << name;
    return testing::invoke(*c, args, states, app);
  }

  // Returns void because ASSERT_TRUE leaves the function with a plain return, which is also why
  // the constructor calls this helper rather than asserting itself. The key selects the database:
  // the global one or a project's.
  void make_conversation(std::string_view key, const std::string& id) {
    store::ConversationRow row{id, "标题", true, "", "", 1, 1};
    ASSERT_TRUE(states.db->with_scope_db(key, [&](store::Db& conn) { return store::insert_conversation(conn, row); }));
  }

  // The folder goes through dump() because a path may need escaping; provider and cid are pasted
  // as they are. The single user message is the "你好" that the tests look for in rows and requests.
  std::string send_args(const std::string& provider, const std::string& cwd, const std::string& cid = "c1") {
    return R"({"args":{"conversation_id":")" + cid + R"(","provider_id":")" + provider +
           R"(","model":"m","messages":[{"role":"user","content":"你好"}],"cwd":)" + json::Value(cwd).dump() + "}}";
  }

  // Waits for the run's end: "ai:done" or "ai:error".
  std::vector<RecordedEvent> finish(size_t ends = 1) {
    // The events pile up over the whole test, so ends is a total and not the number since the last
    // call: after a second run ask for finish(2), or the first run's end satisfies the wait at
    // once. On a timeout the check fails, but the events so far are still returned for comparison.
    bool ended = app.wait_for(
        [ends](const std::vector<RecordedEvent>& events) {
          size_t n = 0;
          for (const auto& e : events) n += e.name == "ai:done" || e.name == "ai:error";
          return n >= ends;
        },
        30s);
    EXPECT_TRUE(ended);
    return app.events();
  }

  // Payload fields keep the order in which they were written, for example conversation_id before
  // call_id, so an expected line must match that order too.
  static std::vector<std::string> lines(const std::vector<RecordedEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.name + " " + json::dump(e.payload));
    return out;
  }

  // Reads from the database that key names, so a test can tell whether a chat landed in the global
  // store or in a project's. seq gives the order in which the messages were added.
  std::vector<std::string> rows(std::string_view key, const std::string& cid) {
    std::vector<std::string> out;
    auto read = states.db->with_scope_db(key, [&](store::Db& conn) -> Result<void> {
      VORN_TRY(stmt, store::Stmt::prepare(conn, "SELECT kind, payload FROM messages WHERE conversation_id = ?1 ORDER BY seq"));
      VORN_TRY_VOID(stmt.bind(1, cid));
      while (true) {
        // step() yields true while there is a row and false at the end. An error leaves the lambda
        // here, so out may then hold only part of the rows; the check on read below reports it.
        VORN_TRY(more, stmt.step());
        if (!more) break;
        out.push_back(stmt.column_text(0).value_or("?") + " " + stmt.column_text(1).value_or("?"));
      }
      return {};
    });
    EXPECT_TRUE(read) << read.error().message();
    return out;
  }

  // Token counts of all chats sit in the global database, including those of projects: project_id
  // holds the project's uuid, or "_global_" for a chat outside any project.
  std::vector<std::string> token_rows() {
    std::vector<std::string> out;
    auto read = states.db->with_global_db([&](store::Db& conn) -> Result<void> {
      VORN_TRY(stmt, store::Stmt::prepare(conn, "SELECT project_id, provider_id, yyyymm, input_tokens, output_tokens "
                                                "FROM token_usage_monthly ORDER BY yyyymm, project_id"));
      while (true) {
        VORN_TRY(more, stmt.step());
        if (!more) break;
        // A missing number shows as -1, so it cannot be mistaken for a count of 0.
        out.push_back(stmt.column_text(0).value_or("?") + " " + stmt.column_text(1).value_or("?") + " " + stmt.column_text(2).value_or("?") + " " +
                      std::to_string(stmt.column_i64(3).value_or(-1)) + " " + std::to_string(stmt.column_i64(4).value_or(-1)));
      }
      return {};
    });
    EXPECT_TRUE(read) << read.error().message();
    return out;
  }

  // Members are destroyed from the bottom up, so states lets go of the agent and the database
  // before the app, the server and the temporary home go away. Keep that order when adding fields.
  EnvGuard env;
  store::testing::TempHome home;
  LocalServer server;
  // Shared with the agent state, so the test can still look at the recorded folders after a run.
  std::shared_ptr<RecordingTools> tools = std::make_shared<RecordingTools>();
  testing::RecordingApp app;
  ManagedStates states;
  std::string global_dir;
  // 2026-12-17 12:00 UTC.
  std::chrono::system_clock::time_point now = std::chrono::system_clock::from_time_t(1797508800);
};

TEST_F(AiCommands, APlainAnswerIsStreamedStoredAndCounted) {
  // Replies are served in the order they were pushed, one per request, so the script has to be in
  // place before the command that causes the request.
  server.push(openai_text({"你", "好！"}));
  ASSERT_TRUE(run("ai_chat_send", send_args("openai", global_dir)));
  EXPECT_EQ(lines(finish()), (std::vector<std::string>{
                                 R"(ai:token {"conversation_id":"c1","text":"你"})",
                                 R"(ai:token {"conversation_id":"c1","text":"好！"})",
                                 R"(ai:done {"conversation_id":"c1","stop_reason":"end_turn","usage":{"input_tokens":11,"output_tokens":4}})",
                             }));
  // The two streamed pieces are stored as one assistant message, with the usage beside the text.
  EXPECT_EQ(rows(store::kGlobalScopeKey, "c1"),
            (std::vector<std::string>{R"(user {"content":"你好"})",
                                      R"(assistant {"content":"你好！","usage":{"input_tokens":11,"output_tokens":4}})"}));
  EXPECT_EQ(token_rows(), (std::vector<std::string>{"_global_ openai 202612 11 4"}));

  // The same month adds up in one row; the next month starts its own.
  server.push(openai_text({"a"}, 5, 2));
  ASSERT_TRUE(run("ai_chat_send", send_args("openai", global_dir)));
  finish(2);
  // Fifteen days after the 17th is the first of the next month, so the key moves from 202612 to
  // 202701, across the year as well. The second run had raised the old row from 11 and 4 to
  // 11+5=16 and 4+2=6; the third must leave it alone.
  now += std::chrono::hours(24 * 15);
  server.push(openai_text({"b"}, 7, 3));
  ASSERT_TRUE(run("ai_chat_send", send_args("openai", global_dir)));
  finish(3);
  EXPECT_EQ(token_rows(), (std::vector<std::string>{"_global_ openai 202612 16 6", "_global_ openai 202701 7 3"}));

  // The request carried the built-in prompt and the whole conversation.
  auto body = json::Value::parse(server.requests().at(0).body);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_NE(body["messages"][0]["content"].get<std::string>().find("请主动调用工具"), std::string::npos);
  EXPECT_EQ(body["messages"][1].dump(), R"({"content":"你好","role":"user"})");
}

TEST_F(AiCommands, AToolRoundSendsTheCallAndItsResultBack) {
  server.push(anthropic_tool_use("toolu_1", "read_file", R"({"path":"a.txt"})"));
  server.push(anthropic_text("读完了"));
  ASSERT_TRUE(run("ai_chat_send", send_args("anthropic", global_dir)));
  // The output counts of both rounds add up, 7+9=16. The input count is 30, that of the last
  // round, and not 25+30=55, since the second request already contains the first one's messages.
  EXPECT_EQ(lines(finish()), (std::vector<std::string>{
                                 R"(ai:token {"conversation_id":"c1","text":"看看"})",
                                 R"(ai:tool_started {"conversation_id":"c1","call_id":"toolu_1","name":"read_file"})",
                                 R"(ai:tool_finished {"conversation_id":"c1","call_id":"toolu_1","content":"内容 of a.txt","is_error":false})",
                                 R"(ai:token {"conversation_id":"c1","text":"读完了"})",
                                 R"(ai:done {"conversation_id":"c1","stop_reason":"end_turn","usage":{"input_tokens":30,"output_tokens":16}})",
                             }));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The expected texts for request bodies have their keys in alphabetical order, because parsing
  // into json::Value and dumping again sorts them. They say nothing about the order on the wire.
  auto second = json::Value::parse(requests[1].body);
  EXPECT_EQ(second["messages"].dump(),
            R"([{"content":"你好","role":"user"},{"content":[{"text":"看看","type":"text"},{"id":"toolu_1","input":{"path":"a.txt"},"name":"read_file","type":"tool_use"}],"role":"assistant"},{"content":[{"content":"内容 of a.txt","is_error":false,"tool_use_id":"toolu_1","type":"tool_result"}],"role":"user"}])");
  EXPECT_EQ(second["tools"].dump(), R"([{"description":"读取文本文件内容。","input_schema":{"type":"object"},"name":"read_file"}])");
  // Both rounds' text, one row; tool calls and results are not stored.
  EXPECT_EQ(rows(store::kGlobalScopeKey, "c1").at(1),
            R"(assistant {"content":"看看读完了","usage":{"input_tokens":30,"output_tokens":16}})");
}

TEST_F(AiCommands, OpenAIToolRoundsCarryToolMessages) {
  server.push(openai_tool_call("call_1", "read_file", R"({"path":"b"})"));
  server.push(openai_text({"ok"}));
  ASSERT_TRUE(run("ai_chat_send", send_args("openai", global_dir)));
  finish();
  auto second = json::Value::parse(server.requests().at(1).body);
  auto messages = second["messages"];
  // System prompt, user message, the assistant's call and the tool's result. The arguments go back
  // as a string, just as they came, and the content is empty because the model sent no text with
  // its call.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[2].dump(),
            R"({"content":"","role":"assistant","tool_calls":[{"function":{"arguments":"{\"path\":\"b\"}","name":"read_file"},"id":"call_1","type":"function"}]})");
  EXPECT_EQ(messages[3].dump(), R"({"content":"内容 of b","role":"tool","tool_call_id":"call_1"})");
}

TEST_F(AiCommands, ProviderFailuresEndWithAnErrorAndStoreNoReply) {
  server.push(Reply::status(500, "Internal Server Error", R"({"error":{"message":"down"}})"));
  ASSERT_TRUE(run("ai_chat_send", send_args("openai", global_dir)));
  // An HTTP failure ends the run with one event. The command itself had succeeded, since the run
  // was already started when the service answered.
  auto first = finish();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].name, "ai:error");
  EXPECT_EQ(first[0].payload["kind"], "protocol");

  // Here the stream opens normally and fails halfway, after text was already shown. The token
  // event cannot be taken back, but the partial "半" must not be stored, and the 3 input tokens
  // must not be counted.
  server.push(Reply::stream({anthropic_start(3),
                             named("content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"),
                             named("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"半"}})"),
                             named("error", R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})")}));
  ASSERT_TRUE(run("ai_chat_send", send_args("anthropic", global_dir)));
  auto events = finish(2);
  // The first event is still the error of the previous run; the token and the second error follow
  // it.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].name, "ai:token");
  EXPECT_EQ(events[2].name, "ai:error");
  EXPECT_TRUE(events[2].payload["message"].get<std::string>().starts_with("其他: ")) << json::dump(events[2].payload);
  // Only the two user messages; no reply, no tokens.
  EXPECT_EQ(rows(store::kGlobalScopeKey, "c1").size(), 2u);
  EXPECT_TRUE(token_rows().empty());
}

TEST_F(AiCommands, CancelStopsAStalledStreamAndNothingFollows) {
  Reply stalled = Reply::stream({sse(R"({"choices":[{"index":0,"delta":{"content":"慢"}}]})")});
  // The connection stays open and silent after the first piece, so the stream never ends by itself
  // and only the cancel can stop the run.
  stalled.hold_open = true;
  server.push(stalled);
  ASSERT_TRUE(run("ai_chat_send", send_args("openai", global_dir)));
  // Waiting for the token makes sure the cancel hits a run that is in the middle of its stream,
  // not one that has yet to connect.
  ASSERT_TRUE(app.wait_for([](const auto& events) { return !events.empty(); }, 30s));
  ASSERT_TRUE(run("ai_chat_cancel", "{}"));
  size_t after_cancel = app.events().size();
  // A new run starts at once and ends normally; the cancelled one said nothing more.
  server.push(openai_text({"快"}));
  ASSERT_TRUE(run("ai_chat_send", send_args("openai", global_dir)));
  // One end is enough although two runs were started, because a cancelled run sends neither
  // ai:done nor ai:error.
  auto events = finish();
  EXPECT_EQ(after_cancel, 1u);
  EXPECT_EQ(lines(events), (std::vector<std::string>{
                               R"(ai:token {"conversation_id":"c1","text":"慢"})",
                               R"(ai:token {"conversation_id":"c1","text":"快"})",
                               R"(ai:done {"conversation_id":"c1","stop_reason":"end_turn","usage":{"input_tokens":11,"output_tokens":4}})",
                           }));
  EXPECT_EQ(rows(store::kGlobalScopeKey, "c1").back(),
            R"(assistant {"content":"快","usage":{"input_tokens":11,"output_tokens":4}})");
}

TEST_F(AiCommands, AFolderThatNeedsSetUpParksTheChatUntilResumed) {
  std::string fresh = home.dir("fresh-project").string();
  ASSERT_TRUE(run("ai_chat_send", send_args("openai", fresh)));
  // No waiting is needed: a chat that gets parked has sent its event by the time the command
  // returns. The suggested name is the last part of the folder's path.
  EXPECT_EQ(lines(app.events()),
            (std::vector<std::string>{R"(ai:init_required {"conversation_id":"c1","cwd":")" + fresh +
                                      R"(","default_name":"fresh-project"})"}));
  EXPECT_TRUE(server.requests().empty());

  // The user makes it a project; the chat continues there under the same conversation id.
  auto project = scope::init_project(fresh, "fresh-project", *states.db);
  ASSERT_TRUE(project) << project.error().message();
  server.push(openai_text({"好"}));
  std::string scope = R"({"kind":"project","uuid":")" + project->uuid + R"(","root_path":)" +
                      json::Value(project->root_path).dump() + "}";
  ASSERT_TRUE(run("ai_chat_resume", R"({"cid":"c1","scope":)" + scope + "}"));
  finish();
  // The user's message was held back with the parked chat and is written to the project's database
  // once the scope is known.
  EXPECT_EQ(rows(project->uuid, "c1"),
            (std::vector<std::string>{R"(user {"content":"你好"})",
                                      R"(assistant {"content":"好","usage":{"input_tokens":11,"output_tokens":4}})"}));
  EXPECT_EQ(token_rows(), (std::vector<std::string>{project->uuid + " openai 202612 11 4"}));
  EXPECT_EQ(tools->folders.back(), project->root_path);

  // Nothing parked any more.
  auto again = run("ai_chat_resume", R"({"cid":"c1","scope":)" + scope + "}");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "无暂停的 chat: c1");
}

TEST_F(AiCommands, AResumedProjectRootIsTheToolsFolderOnlyWhenItIsThatProject) {
  std::string fresh = home.dir("undecided").string();
  auto project = scope::init_project(home.dir("real").string(), "real", *states.db);
  ASSERT_TRUE(project);
  // The folder is undecided, so the chat is parked and no request goes out yet; the reply can
  // therefore be pushed after this call.
  ASSERT_TRUE(run("ai_chat_send", send_args("openai", fresh)));
  server.push(openai_text({"x"}));
  // The page names the real project's id with a root that is not that project.
  std::string forged = R"({"kind":"project","uuid":")" + project->uuid + R"(","root_path":"/"})";
  ASSERT_TRUE(run("ai_chat_resume", R"({"cid":"c1","scope":)" + forged + "}"));
  finish();
  // The uuid is real but "/" is not that project's root, so the tools get the home folder instead
  // of the path the page sent.
  EXPECT_EQ(tools->folders.back(), home.home().string());
}

// Text typed while a program runs in the tab goes to that program, not to the shell: a read-only
// command is let through unasked only while the tab's real shell sits at its prompt.
TEST_F(AiCommands, ALowCommandRunsUnaskedOnlyWhileTheTabsShellIsIdle) {
  using session::testing::eventually;
  states.sessions = session::make_session_state();
  states.cwd_poller = session::make_cwd_poller();
  tools::ToolOptions options;
  // Returns at once, so the test does not sit through a pause after a command.
  options.command_pause = [](const providers::Cancellation&) { return true; };
  providers::ProviderRegistry registry;
  providers::register_builtin_providers(registry, {});
  // Replaces the fixture's agent state with one that has the real tools. The test clock is not set
  // on it, so nothing here may depend on the month.
  states.ai = std::make_shared<agent::AiState>(std::move(registry),
                                               agent::registry_agent_tools(tools::build_tool_registry(options)));
  auto opened = testing::invoke(*testing::find(session_commands(), "session_open"),
                                R"({"cfg":{"shell":"/bin/bash","cols":80,"rows":24}})", states, app);
  ASSERT_TRUE(opened) << opened.error().message();
  std::string tab = opened->get<std::string>();
  auto session = states.sessions->manager().get(*parse_uuid(tab));
  ASSERT_TRUE(session);
  auto pid = (*session)->pid();
  ASSERT_TRUE(pid);
  // Start-up files may run programs before the first prompt; the check must see the shell alone.
  ASSERT_TRUE(eventually([&] {
    return !(*session)->output_snapshot().empty() && !session::shell_has_child_process(*pid);
  })) << "bash printed no prompt";

  auto send = [&] {
    return run("ai_chat_send", R"({"args":{"conversation_id":"c1","provider_id":"openai","model":"m",)"
                               R"("messages":[{"role":"user","content":"看看目录"}],"cwd":)" +
                                   json::Value(global_dir).dump() + R"(,"active_session_id":")" + tab + R"("}})");
  };
  auto ai_lines_of = [](const std::vector<RecordedEvent>& events, const std::string& call_id) {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e.name.starts_with("ai:tool") && e.payload["call_id"] == call_id) out.push_back(e.name + " " + json::dump(e.payload));
    return out;
  };
  auto ai_lines = [&](const std::string& call_id) { return ai_lines_of(app.events(), call_id); };

  // At the prompt: `ls` runs at once, naming why it was not asked about.
  server.push(openai_tool_call("t1", "run_command", R"({"cmd":"ls"})"));
  server.push(openai_text({"好"}));
  ASSERT_TRUE(send());
  finish();
  auto idle = ai_lines("t1");
  // Exactly started and finished: an ai:tool_request would make a third line and mean that the
  // user had been asked.
  ASSERT_EQ(idle.size(), 2u);
  EXPECT_EQ(idle[0], R"(ai:tool_started {"conversation_id":"c1","call_id":"t1","name":"run_command"})");
  EXPECT_NE(idle[1].find(R"("is_error":false,"auto_approved_reason":"L2：)"), std::string::npos) << idle[1];

  // With `sleep` running in the tab the same command asks, and the user's refusal stands.
  // The marker is printed once the first call's `ls` has ended; the only child after it is sleep.
  ASSERT_TRUE(session::write_to_session(*states.sessions, tab, "echo vorn-busy-$((6*7)); sleep 600\n"));
  ASSERT_TRUE(eventually([&] {
    return (*session)->output_snapshot().find("vorn-busy-42") != std::string::npos &&
           session::shell_has_child_process(*pid);
  })) << "sleep never started";
  server.push(openai_tool_call("t2", "run_command", R"({"cmd":"ls"})"));
  server.push(openai_text({"好"}));
  ASSERT_TRUE(send());
  // finish() would wait in vain here, as the run stands still until the call is decided. The
  // request event is the sign that it is waiting.
  ASSERT_TRUE(app.wait_for([&](const auto& events) { return !ai_lines_of(events, "t2").empty(); }, 30s));
  auto asked = ai_lines("t2");
  EXPECT_TRUE(asked[0].starts_with(
      R"(ai:tool_request {"conversation_id":"c1","call_id":"t2","name":"run_command","args_preview":"{\n  \"cmd\": \"ls\"\n}","risk":"low","risk_reason":"L2：)"))
      << asked[0];
  ASSERT_TRUE(run("ai_tool_reject", R"({"callId":"t2"})"));
  // The refusal goes back to the model as a tool result with is_error set, and the second scripted
  // reply then ends the run normally.
  finish(2);
  EXPECT_EQ(ai_lines("t2").back(),
            R"(ai:tool_finished {"conversation_id":"c1","call_id":"t2","content":"用户拒绝执行此操作","is_error":true})");
  EXPECT_TRUE(session::shell_has_child_process(*pid)) << "nothing was typed into the running program";

  (void)session::write_to_session(*states.sessions, tab, "\x03");
  (void)session::close_tab_session(*states.sessions, states.cwd_poller.get(), *parse_uuid(tab));
}

TEST_F(AiCommands, CommandErrorsAndSmallCommands) {
  // An unknown provider is refused by the command itself, before any run exists, so the page gets
  // the error as the answer and not as an ai:error event.
  auto unknown = run("ai_chat_send", send_args("zhipu", global_dir));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "provider 不存在: zhipu");
  auto bad = run("ai_chat_send", R"({"args":{"conversation_id":"c1","model":"m","messages":[]}})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid args `args` for command `ai_chat_send`: missing field `provider_id`");
  EXPECT_TRUE(run("ai_chat_cancel", "{}"));
  // A decision on a call nobody is waiting for is accepted and has no effect, so a late or
  // repeated click does no harm.
  EXPECT_TRUE(run("ai_tool_approve", R"({"callId":"nobody"})"));
  EXPECT_TRUE(run("ai_tool_reject", R"({"callId":"nobody"})"));
  auto listed = run("list_providers", "{}");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  std::vector<std::string> keys;
  for (const auto& [k, _] : (*listed)[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "display_name", "models", "capabilities"}));
  // Neither the failed commands nor the ones with nothing to act on may send the page an event.
  EXPECT_TRUE(app.events().empty());
}

}  // namespace
}  // namespace vorn::ipc
