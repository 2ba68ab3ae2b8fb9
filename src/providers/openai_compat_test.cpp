/*
 * Pins down how the OpenAI-compatible provider talks to a service: the exact request body, address
 * and headers, the errors made from HTTP statuses, and the events decoded from a streamed answer.
 * Request tests compare the output of openai_request_body directly, or look at what a fake HTTP
 * client was given to send. Decoder tests wrap JSON chunks as SSE text with sse() or load fixture
 * files, then compare one text line per event, in order. Some also cut the body into pieces, since
 * network reads need not end where an event ends.
 */
#include "providers/anthropic.hpp"
#include "providers/openai_compat.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>

#include "providers/testing/fake_http.hpp"
#include "providers/testing/stream_helpers.hpp"

namespace vorn::providers {
namespace {

using testing::decode_all;
using testing::expect_split_invariant;
using testing::FakeAnswer;
using testing::FakeHttpClient;
using Lines = std::vector<std::string>;

// The whole body is compared as one string, so key order, spacing and number form count as well as
// content. A change in any of them fails here even if the JSON still means the same.
TEST(OpenAIRequest, BodyBytes) {
  ChatRequest r;
  r.model = "deepseek-chat";
  r.max_tokens = 4096;
  r.temperature = 0.7f;
  // An empty system prompt is still a prompt: the optional is set, so a system message with empty
  // content goes out first. The bare request below leaves it unset and gets no such message.
  r.system = "";
  // Each message covers one conversion rule. Text blocks of a user turn join into "ab" and its
  // tool result is dropped; an assistant turn with calls alone still carries "content":"". A Tool
  // message becomes one wire message per result, here c1 and c2, losing its text blocks and the
  // error flag. With no result in it, it disappears, while a Tool message holding a plain string
  // is sent as the user's.
  r.messages = {
      {Role::User, std::vector<ContentBlock>{TextBlock{"a"}, ToolResultBlock{"x", "ignored", false}, TextBlock{"b"}}},
      {Role::Assistant, std::vector<ContentBlock>{TextBlock{"t"}, ToolUseBlock{"c1", "ls", json::Value{{"z", 1}, {"a", 2}}}}},
      {Role::Assistant, std::vector<ContentBlock>{ToolUseBlock{"c2", "pwd", nullptr}}},
      {Role::Tool, std::vector<ContentBlock>{ToolResultBlock{"c1", "r1", true}, TextBlock{"no"}, ToolResultBlock{"c2", "r2", false}}},
      {Role::Tool, std::vector<ContentBlock>{TextBlock{"nothing"}}},
      {Role::Tool, std::string("as user")},
      {Role::Assistant, std::string("plain")},
  };
  // Tool input travels as a string holding JSON, so its quotes are escaped, while a tool's schema
  // is embedded as an object. Keys are sorted in both: {"z":1,"a":2} goes out with "a" first.
  r.tools.push_back({"ls", "list", json::Value{{"type", "object"}, {"properties", json::Value::object()}}});
  EXPECT_EQ(openai_request_body(r),
            R"({"max_tokens":4096,"messages":[{"content":"","role":"system"},{"content":"ab","role":"user"},)"
            R"({"content":"t","role":"assistant","tool_calls":[{"function":{"arguments":"{\"a\":2,\"z\":1}","name":"ls"},"id":"c1","type":"function"}]},)"
            R"({"content":"","role":"assistant","tool_calls":[{"function":{"arguments":"null","name":"pwd"},"id":"c2","type":"function"}]},)"
            R"({"content":"r1","role":"tool","tool_call_id":"c1"},{"content":"r2","role":"tool","tool_call_id":"c2"},)"
            R"({"content":"as user","role":"user"},{"content":"plain","role":"assistant"}],)"
            R"("model":"deepseek-chat","stream":true,"stream_options":{"include_usage":true},"temperature":0.699999988079071,)"
            R"("tools":[{"function":{"description":"list","name":"ls","parameters":{"properties":{},"type":"object"}},"type":"function"}]})");

  ChatRequest bare;
  bare.model = "m";
  bare.max_tokens = 1;
  // JSON has no NaN, so the temperature is written as null. This request also shows that
  // "messages" stays as an empty array while "tools" is left out when there are none.
  bare.temperature = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(openai_request_body(bare),
            R"({"max_tokens":1,"messages":[],"model":"m","stream":true,"stream_options":{"include_usage":true},"temperature":null})");
}

// Temperatures (and floats inside tool inputs and schemas) go out in plain decimal form: some
// services refuse "1e-06". Both protocols share the writer; each body is checked.
TEST(RequestFloats, PlainShortestFormInBothProtocols) {
  // The expected texts are those of the float widened to double: 0.7f becomes 0.699999988079071,
  // not 0.7. Whole numbers keep a ".0", and negative zero keeps its sign.
  struct Case {
    float temperature;
    const char* text;
  } cases[] = {
      {0.0f, "0.0"},         {1.0f, "1.0"},   {0.7f, "0.699999988079071"}, {-0.0f, "-0.0"},
      {1e-6f, "0.0000009999999974752427"}, {1e20f, "100000002004087734272.0"}, {2.5e-3f, "0.0024999999441206455"},
  };
  for (const auto& c : cases) {
    ChatRequest r;
    r.model = "m";
    r.temperature = c.temperature;
    std::string expected = std::string(R"("temperature":)") + c.text;
    // The closing brace in the search text proves that the number ends there, so a longer run of
    // digits cannot pass. It works because temperature is the last key of a body without tools, in
    // both protocols.
    EXPECT_NE(openai_request_body(r).find(expected + "}"), std::string::npos) << openai_request_body(r);
    EXPECT_NE(anthropic_request_body(r).find(expected + "}"), std::string::npos) << anthropic_request_body(r);
  }
  ChatRequest r;
  r.model = "m";
  // Numbers nested in tool inputs and schemas start out as doubles, so 1e-7 is written as
  // 0.0000001 without the extra digits that widening a float brings.
  r.messages = {{Role::Assistant, std::vector<ContentBlock>{ToolUseBlock{"c", "t", json::Value{{"x", 1e-7}}}}}};
  r.tools.push_back({"t", "d", json::Value{{"minimum", 1e21}}});
  std::string openai = openai_request_body(r);
  EXPECT_NE(openai.find(R"("arguments":"{\"x\":0.0000001}")"), std::string::npos) << openai;
  EXPECT_NE(openai.find(R"("minimum":1000000000000000000000.0)"), std::string::npos) << openai;
  // Looks for "e-0", as in "1e-07", anywhere in the body, so an exponent in the escaped arguments
  // string would be found too.
  EXPECT_EQ(openai.find('e' + std::string("-0")), std::string::npos) << openai;
  std::string anthropic = anthropic_request_body(r);
  EXPECT_NE(anthropic.find(R"("input":{"x":0.0000001})"), std::string::npos) << anthropic;
  EXPECT_NE(anthropic.find(R"("minimum":1000000000000000000000.0)"), std::string::npos) << anthropic;
}

// Covers what chat_stream does around the body. A status outside 2xx comes back as the error of
// the call itself, with no stream to read, and the service's answer text is kept in the message
// for 500 and 404.
TEST(OpenAIRequest, AddressHeadersAndStatuses) {
  auto client = std::make_shared<FakeHttpClient>(FakeAnswer::with_status(500, {"oops"}, "text/plain"));
  OpenAICompatProvider p("deepseek", "DeepSeek", "http://h/v1/", "sk-1", {}, client);
  ChatRequest r;
  r.model = "m";
  auto out = p.chat_stream(r);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().display(), "其他: HTTP 500 Internal Server Error: oops");
  auto sent = client->requests().at(0);
  EXPECT_EQ(sent.url, "http://h/v1//chat/completions");
  EXPECT_EQ(sent.headers, (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer sk-1"},
                                                                            {"Content-Type", "application/json"}}));
  EXPECT_EQ(sent.body, openai_request_body(r));

  auto not_found = testing::read_fixture("errors-404-not-found.json");
  ASSERT_TRUE(not_found);
  OpenAICompatProvider q("moonshot", "M", "http://h", "k", {},
                         std::make_shared<FakeHttpClient>(FakeAnswer::with_status(404, {*not_found})));
  EXPECT_EQ(q.chat_stream(r).error().display(), "其他: HTTP 404 Not Found: " + *not_found);
  OpenAICompatProvider a("openai", "O", "http://h", "k", {},
                         std::make_shared<FakeHttpClient>(FakeAnswer::with_status(403)));
  // A 403 becomes the Auth kind, whose display text is fixed, so the kind is checked here instead
  // of a message.
  EXPECT_EQ(a.chat_stream(r).error().kind(), ProviderError::Kind::Auth);
}

// Frames each chunk as its own SSE event: one data line, then the blank line that ends the event.
// Without that blank line, neighbouring chunks would run together into one event.
std::string sse(std::initializer_list<std::string_view> chunks) {
  std::string out;
  for (auto c : chunks) out += "data: " + std::string(c) + "\n\n";
  return out;
}

// Two calls arrive interleaved and are told apart by index. Index 0 stays "a" although a later
// piece has an empty id, and its pieces "{\"p\":" and "1}" join into {"p":1}. The second name,
// "again", causes no new start, and index 5 yields nothing because it has no id. Empty text, empty
// arguments and null usage give no events.
TEST(OpenAIDecode, TextUsageAndToolCalls) {
  std::string body = sse({
      R"({"choices":[{"delta":{"role":"assistant","content":""}}],"usage":null})",
      R"({"choices":[{"delta":{"content":"Hi"}}],"usage":{"prompt_tokens":5,"completion_tokens":1}})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"a","function":{"name":"ls","arguments":""}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"b","type":"function","function":{"name":"pwd"}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"","function":{"arguments":"{\"p\":"}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":1,"function":{"arguments":"{}"}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"name":"again","arguments":"1}"}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":5,"function":{"name":"lost","arguments":"x"}}]}}]})",
      R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}]})",
      R"({"choices":[],"usage":{"prompt_tokens":5,"completion_tokens":9}})",
      "[DONE]",
      "[DONE]",
  });
  // The finish reason is held back until the end marker, so the late usage chunk still comes
  // before the ends and the finish. A repeated marker gives another finish with the same reason,
  // but no second end for "a" or "b".
  expect_split_invariant<OpenAIChunkDecoder>(
      body, Lines{"usage 5 1", "text \"Hi\"", "start a ls", "start b pwd", "args a \"{\\\"p\\\":\"", "args b \"{}\"",
                  "args a \"1}\"", "usage 5 9", "end a", "end b", "finish tool_use", "finish tool_use"});
}

// At the marker only the id in force is ended, so "y" gets an end and "x" does not. With no
// finish_reason in the stream, the finish falls back to end_turn, even though a call was made.
TEST(OpenAIDecode, IdsArriveLateOrChange) {
  // Arguments before the name give a piece without a start; the start follows with the name.
  // A new id for a started index replaces the old one without a second start.
  EXPECT_EQ(decode_all<OpenAIChunkDecoder>({sse({
                R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"x","function":{"arguments":"{"}}]}}]})",
                R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"name":"n","arguments":"}"}}]}}]})",
                R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"y","function":{"name":"m","arguments":"z"}}]}}]})",
                "[DONE]"})}),
            (Lines{"args x \"{\"", "start x n", "args x \"}\"", "args y \"z\"", "end y", "finish end_turn"}));
}

TEST(OpenAIDecode, FinishReasonsAndMalformedChunks) {
  struct Case {
    // Raw JSON text, quotes included, so that the bare null can be a case as well. Null counts as
    // no reason and gives end_turn.
    const char* reason;
    const char* finish;
  } cases[] = {{"\"length\"", "finish max_tokens"}, {"\"stop\"", "finish end_turn"},
               {"\"content_filter\"", "finish other"}, {"null", "finish end_turn"}};
  for (const auto& c : cases) {
    EXPECT_EQ(decode_all<OpenAIChunkDecoder>(
                  {sse({"{\"choices\":[{\"delta\":{},\"finish_reason\":" + std::string(c.reason) + "}]}", "[DONE]"})}),
              Lines{c.finish});
  }
  // One bad chunk costs its own content and no more: "x" is lost with the null tool_calls, but
  // "ok" still arrives. The marker with an extra leading space is not recognised and fails as
  // JSON, and a negative token count is refused. The last argument is the transport failure that
  // ends the body.
  auto out = decode_all<OpenAIChunkDecoder>({sse({R"({"choices":[{"delta":{"tool_calls":null,"content":"x"}}]})",
                                                  " [DONE]", R"({"choices":[{"delta":{"content":"ok"}}]})",
                                                  R"({"usage":{"prompt_tokens":-1}})"})},
                                            "Operation timed out after 120000 milliseconds with 10 bytes received");
  // Stops the test on a wrong count, since the lines below index into the result.
  ASSERT_EQ(out.size(), 5u);
  EXPECT_TRUE(out[0].starts_with("error 解析 OpenAI chunk: ")) << out[0];
  EXPECT_TRUE(out[0].ends_with("; data={\"choices\":[{\"delta\":{\"tool_calls\":null,\"content\":\"x\"}}]}")) << out[0];
  EXPECT_TRUE(out[1].starts_with("error 解析 OpenAI chunk: ")) << out[1];
  EXPECT_EQ(out[2], "text \"ok\"");
  EXPECT_TRUE(out[3].starts_with("error 解析 OpenAI chunk: ")) << out[3];
  EXPECT_EQ(out[4],
            "error 协议解析失败: SSE 解析: Transport error: HTTP 失败: Operation timed out after 120000 milliseconds "
            "with 10 bytes received");
  // No end marker: nothing is made up.
  EXPECT_EQ(decode_all<OpenAIChunkDecoder>({sse({R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"a","function":{"name":"n"}}]}}]})"})}),
            Lines{"start a n"});
}

// A service that fails after answering 2xx puts an error object where a chunk belongs; it must
// reach the reader as the stream's error, not end as a normal, empty answer.
TEST(OpenAIDecode, ErrorChunkIsTheStreamsError) {
  // The message is taken from "message" when the error object has one, from the error itself when
  // it is a string, and otherwise from the object written out as JSON.
  struct Case {
    const char* chunk;
    const char* line;
  } cases[] = {
      {R"({"error":{"message":"Not found the model m or Permission denied","type":"resource_not_found_error"}})",
       "error Not found the model m or Permission denied"},
      {R"({"error":"overloaded"})", "error overloaded"},
      {R"({"error":{"code":500}})", R"(error {"code":500})"},
  };
  for (const auto& c : cases) {
    // The end marker after an error still yields a finish, so a reader must look at the error
    // event and not take end_turn as proof of success.
    EXPECT_EQ(decode_all<OpenAIChunkDecoder>({sse({c.chunk, "[DONE]"})}), (Lines{c.line, "finish end_turn"})) << c.chunk;
  }
  // "error": null is no error.
  EXPECT_EQ(decode_all<OpenAIChunkDecoder>({sse({R"({"error":null,"choices":[{"delta":{"content":"a"}}]})"})}),
            Lines{"text \"a\""});
}

// Streams in the shapes the services send (usage on its own last chunk or beside the finish,
// "usage": null everywhere, reasoning text, whole arguments in one chunk, empty ids on later
// pieces, a body without the end marker): every call that starts also ends, the arguments of each
// call join into JSON, text joins up, and splitting the body changes nothing.
TEST(OpenAIDecode, ServiceShapedStreams) {
  struct Case {
    const char* file;
    const char* finish;  // null: the stream has no end marker, so no finish either
    // Usage may be reported several times in a stream, and the last report is the one compared.
    // Empty means that the stream reports none.
    const char* last_usage;
    std::string text;
    size_t calls;
  } cases[] = {
      {"openai-text.sse", "finish end_turn", "usage 21 6", "The tests pass on every run.", 0},
      {"openai-tools.sse", "finish tool_use", "usage 120 19", "", 1},
      {"openai-parallel-tools.sse", "finish tool_use", "usage 160 44", "", 2},
      {"openai-length.sse", "finish max_tokens", "usage 9 1", "Once", 0},
      // Reasoning text is not part of the answer.
      {"reasoning-tools-usage-null.sse", "finish tool_use", "usage 402 51", "Let me look.", 1},
      {"whole-args-usage-in-choice.sse", "finish tool_use", "usage 233 27", "", 1},
      {"empty-ids-role-every-delta.sse", "finish tool_use", "usage 310 40", "\n", 2},
      {"no-end-marker.sse", nullptr, "", "Partial answer", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto body = testing::read_fixture(c.file);
    if (!body) continue;
    // Decoding the body in one piece gives the reference that the split runs must reproduce.
    Lines whole = decode_all<OpenAIChunkDecoder>({*body});
    expect_split_invariant<OpenAIChunkDecoder>(*body, whole, 0);

    // Fragments are gathered by call id, not in arrival order, because pieces of parallel calls
    // can be mixed in the stream.
    std::map<std::string, std::string> args;
    std::vector<std::string> started, ended;
    std::string last_usage, text;
    for (const auto& e : testing::decode_events<OpenAIChunkDecoder>(*body)) {
      if (auto* s = std::get_if<ToolCallStart>(&e)) started.push_back(s->id);
      if (auto* a = std::get_if<ToolCallArgsDelta>(&e)) args[a->id] += a->fragment;
      if (auto* d = std::get_if<ToolCallEnd>(&e)) ended.push_back(d->id);
      if (auto* t = std::get_if<TextDelta>(&e)) text += t->text;
      if (std::holds_alternative<Usage>(e)) last_usage = describe(e);
      EXPECT_FALSE(std::holds_alternative<StreamError>(e)) << describe(e);
    }
    // Guards whole.back() below, which needs at least one line.
    ASSERT_FALSE(whole.empty());
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(last_usage, c.last_usage);
    EXPECT_EQ(started.size(), c.calls);
    if (!c.finish) {
      // Nothing is made up for a body that broke off.
      EXPECT_TRUE(ended.empty());
      EXPECT_EQ(std::count_if(whole.begin(), whole.end(), [](const auto& l) { return l.starts_with("finish"); }), 0);
      // The remaining checks need calls that were ended, and arguments cut off midway need not be
      // valid JSON.
      continue;
    }
    EXPECT_EQ(whole.back(), c.finish);
    // Starts and ends may come in different orders, so both lists are sorted first. Duplicates
    // stay in, so a call ended twice would still be noticed.
    std::sort(started.begin(), started.end());
    std::sort(ended.begin(), ended.end());
    EXPECT_EQ(started, ended);
    for (const auto& id : started) {
      // A call that started but got no fragment is looked up as an empty string, which is not
      // JSON, so it fails here too.
      EXPECT_TRUE(json::parse_strict(args[id])) << id << ": " << args[id];
    }
  }
}

}  // namespace
}  // namespace vorn::providers
