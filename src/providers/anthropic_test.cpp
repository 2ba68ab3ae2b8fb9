/*
 * Checks the Anthropic provider from both sides: the exact bytes, headers and address it sends,
 * and the events it decodes from streamed answers. Requests go to a fake HTTP client that records
 * them and plays back a status or a connection failure. Decoding tests feed server-sent text
 * through the stream helpers and compare one readable line per event, such as "usage 12 0" or
 * "finish tool_use". Several bodies are also decoded in differently split pieces, because the
 * result must not depend on where the network cuts them.
 */
#include "providers/anthropic.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "providers/testing/fake_http.hpp"
#include "providers/testing/stream_helpers.hpp"

namespace vorn::providers {
namespace {

using testing::decode_all;
using testing::expect_split_invariant;
using testing::FakeAnswer;
using testing::FakeHttpClient;
using Lines = std::vector<std::string>;

// The smallest request used here; tests change single fields of a fresh copy, so the expected body
// differs only by what they set.
ChatRequest simple_request() {
  ChatRequest r;
  r.model = "claude-sonnet-4-6";
  r.max_tokens = 1024;
  r.temperature = 1.0f;
  r.messages.push_back({Role::User, std::string("hi")});
  return r;
}

TEST(AnthropicRequest, BodyBytes) {
  EXPECT_EQ(anthropic_request_body(simple_request()),
            R"({"max_tokens":1024,"messages":[{"content":"hi","role":"user"}],"model":"claude-sonnet-4-6",)"
            R"("stream":true,"temperature":1.0})");

  ChatRequest r = simple_request();
  // An empty system prompt must still appear in the body, unlike one that was never set.
  r.system = "";
  // 0.7 has no exact float form, so the expected text shows the widened value 0.699999988079071.
  r.temperature = 0.7f;
  // The tool input is given with z before a and y before b, yet the expected body has a, b, y, z:
  // keys are sorted inside nested objects as well.
  r.messages.push_back(
      {Role::Assistant, std::vector<ContentBlock>{TextBlock{"ok"}, ToolUseBlock{"t1", "ls", json::Value{{"z", 1}, {"a", {{"y", 2}, {"b", 3}}}}}}});
  // A tool result sent as blocks is kept and goes out under the role "user".
  r.messages.push_back({Role::Tool, std::vector<ContentBlock>{ToolResultBlock{"t1", "out", false}}});
  // A tool message in plain text must leave no entry at all, so four messages become three.
  r.messages.push_back({Role::Tool, std::string("dropped")});
  r.tools.push_back({"ls", "list", json::Value{{"type", "object"}, {"properties", json::Value::object()}}});
  EXPECT_EQ(anthropic_request_body(r),
            R"({"max_tokens":1024,"messages":[{"content":"hi","role":"user"},)"
            R"({"content":[{"text":"ok","type":"text"},{"id":"t1","input":{"a":{"b":3,"y":2},"z":1},"name":"ls","type":"tool_use"}],"role":"assistant"},)"
            R"({"content":[{"content":"out","is_error":false,"tool_use_id":"t1","type":"tool_result"}],"role":"user"}],)"
            R"("model":"claude-sonnet-4-6","stream":true,"system":"","temperature":0.699999988079071,)"
            R"("tools":[{"description":"list","input_schema":{"properties":{},"type":"object"},"name":"ls"}]})");
}

TEST(AnthropicRequest, NonFiniteTemperatureIsNull) {
  // JSON has no notation for infinity or NaN, so null stands in their place and the body stays
  // parseable.
  for (float t : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    ChatRequest r = simple_request();
    r.temperature = t;
    EXPECT_NE(anthropic_request_body(r).find(R"("temperature":null)"), std::string::npos);
  }
}

TEST(AnthropicRequest, AddressHeadersAndStatuses) {
  // The error body comes in two pieces, which must be joined as "boom again" in the message.
  auto client = std::make_shared<FakeHttpClient>(FakeAnswer::with_status(500, {"boom ", "again"}));
  AnthropicProvider p("anthropic", "Claude (Anthropic)", "http://h/v1/", "key", "2023-06-01", {}, client);
  auto r = p.chat_stream(simple_request());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "其他: HTTP 500 Internal Server Error: boom again");
  auto sent = client->requests().at(0);
  // The base address given above ends in a slash, and this pins that it is not normalised.
  EXPECT_EQ(sent.url, "http://h/v1//messages");
  EXPECT_EQ(sent.headers, (std::vector<std::pair<std::string, std::string>>{
                              {"x-api-key", "key"}, {"anthropic-version", "2023-06-01"}, {"content-type", "application/json"}}));
  EXPECT_EQ(sent.body, anthropic_request_body(simple_request()));

  // 401 and 403 share one message and 429 has its own; these three do not show the body. The
  // others show the code, its reason phrase and the body, and 529 has no registered phrase, so a
  // placeholder is expected.
  struct Case {
    uint16_t status;
    std::string display;
  } cases[] = {{401, "鉴权失败（401/403）：检查 API key"}, {403, "鉴权失败（401/403）：检查 API key"},
               {429, "限流（429）：稍后重试"}, {529, "其他: HTTP 529 <unknown status code>: x"},
               {400, "其他: HTTP 400 Bad Request: x"}};
  for (const auto& c : cases) {
    AnthropicProvider q("anthropic", "C", "http://h", "k", "v", {},
                        std::make_shared<FakeHttpClient>(FakeAnswer::with_status(c.status, {"x"})));
    auto e = q.chat_stream(simple_request());
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().display(), c.display) << c.status;
  }
  // Here no HTTP answer exists at all, so the error carries the transport's text and no status.
  AnthropicProvider down("anthropic", "C", "http://h", "k", "v", {},
                         std::make_shared<FakeHttpClient>(FakeAnswer::unreachable("Couldn't connect to server")));
  EXPECT_EQ(down.chat_stream(simple_request()).error().display(), "HTTP 失败: Couldn't connect to server");
}

// Writes each record as a bare data line closed by a blank line. There is no event name, so the
// decoder has to tell records apart by the "type" inside the JSON.
std::string sse(std::initializer_list<std::string_view> records) {
  std::string out;
  for (auto r : records) out += "data: " + std::string(r) + "\n\n";
  return out;
}

TEST(AnthropicDecode, ToolCallLifecycle) {
  // Besides the normal course, the body holds records that must yield nothing: a named ping, the
  // text in a block's start, a fragment for index 7 that was never opened, a second stop for index
  // 1 and a final empty data line.
  std::string body =
      "event: message_start\n"
      "data: {\"type\":\"message_start\",\"message\":{\"id\":\"m\",\"usage\":{\"input_tokens\":12}}}\n\n"
      "event: ping\ndata: {\"type\":\"ping\"}\n\n" +
      sse({R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":"dropped"}})",
           R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":""}})",
           R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"你好"}})",
           R"({"type":"content_block_stop","index":0})",
           R"({"type":"content_block_delta","index":7,"delta":{"type":"input_json_delta","partial_json":"x"}})",
           R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"tu","name":"ls","input":{}}})",
           R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"a\""}})",
           R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":":1}"}})",
           R"({"type":"content_block_stop","index":1})", R"({"type":"content_block_stop","index":1})",
           R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":30}})",
           R"({"type":"message_stop"})"}) +
      "data:\n\n";
  // The empty text delta still counts as an event. The two argument fragments stay separate and
  // carry the id "tu", though their records name only index 1.
  expect_split_invariant<AnthropicDecoder>(body, Lines{"usage 12 0", "text \"\"", "text \"你好\"", "start tu ls",
                                                       "args tu \"{\\\"a\\\"\"", "args tu \":1}\"", "end tu",
                                                       "usage 0 30", "finish tool_use"});
}

TEST(AnthropicDecode, StopReasonsAndErrors) {
  // The reason is pasted in as raw JSON, which is why callers pass their own quotes and can also
  // pass null.
  auto delta = [](std::string_view reason) {
    return "{\"type\":\"message_delta\",\"delta\":{\"stop_reason\":" + std::string(reason) +
           "},\"usage\":{\"output_tokens\":1}}";
  };
  // Five records give nine lines, since each reports usage but the null reason adds no finish.
  EXPECT_EQ(decode_all<AnthropicDecoder>({sse({delta("\"end_turn\""), delta("\"max_tokens\""), delta("\"stop_sequence\""),
                                               delta("\"refusal\""), delta("null")})}),
            (Lines{"usage 0 1", "finish end_turn", "usage 0 1", "finish max_tokens", "usage 0 1",
                   "finish stop_sequence", "usage 0 1", "finish other", "usage 0 1"}));

  // Eight records go in and seven errors come out. The closing message_stop is valid and silent,
  // and every bad record before it costs just one error without stopping the decoder.
  auto errors = decode_all<AnthropicDecoder>(
      {sse({R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
            R"({"type":"message_stop"} x)", R"({"type":"message_delta","delta":{}})",
            R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking"}})",
            R"({"type":"message_start","message":{"id":"m","usage":{"input_tokens":-1}}})",
            R"({"type":"message_start","message":{"id":"m","usage":{"input_tokens":null}}})",
            R"({"type":"ping","type":"ping"})", R"({"type":"message_stop"})"})});
  // The checks below index up to errors[6], so a wrong count must end the test here.
  ASSERT_EQ(errors.size(), 7u);
  EXPECT_EQ(errors[0], "error Overloaded");
  // The loop starts at 1 because the first error is the service's own message, passed on without
  // the parse prefix.
  for (size_t i = 1; i < errors.size(); ++i) EXPECT_TRUE(errors[i].starts_with("error 解析 Anthropic event: ")) << errors[i];
  EXPECT_NE(errors[1].find("line 1, column"), std::string::npos) << errors[1];
  // Trailing text after a complete JSON value is an error, and the raw data is quoted whole, the
  // stray x included.
  EXPECT_TRUE(errors[1].ends_with("; data={\"type\":\"message_stop\"} x")) << errors[1];
  EXPECT_NE(errors[2].find("missing field `usage`"), std::string::npos) << errors[2];
  // A repeated key is rejected even when both values are equal.
  EXPECT_NE(errors[6].find("duplicate field `type`"), std::string::npos) << errors[6];
}

// The connection fails while a tool call is open. The expected lines hold the start and the error
// but no end or finish, so a consumer cannot mistake the broken call for a complete one.
TEST(AnthropicDecode, BodyThatBreaksOffEndsWithoutFinish) {
  EXPECT_EQ(decode_all<AnthropicDecoder>(
                {sse({R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"a","name":"n"}})"})},
                "transfer closed with 10 bytes remaining to read"),
            (Lines{"start a n",
                   "error 协议解析失败: SSE 解析: Transport error: HTTP 失败: transfer closed with 10 bytes remaining to read"}));
  // An empty body that closes normally gives no events, not even an error.
  EXPECT_EQ(decode_all<AnthropicDecoder>({""}), Lines{});
}

// Streams in the service's own shape (kept in testdata/sse) decode to what the service said;
// reading them a byte at a time changes nothing.
TEST(AnthropicDecode, ServiceShapedStreams) {
  // Each case states the joined text, the closing event lines and the number of errors, so a
  // fixture can hold more events than are spelled out here.
  struct Case {
    const char* file;
    std::string text;
    Lines tail;  // the last events
    size_t errors;
  } cases[] = {
      {"anthropic-text.sse", "Good morning, 世界!", {"usage 0 7", "finish end_turn"}, 0},
      {"anthropic-tool-use.sse", "Listing the folder first.",
       {"end toolu_vorn_list_01", "usage 0 58", "finish tool_use"}, 0},
      // Cut off inside the tool input: the call still ends, its arguments are not whole JSON.
      {"anthropic-max-tokens.sse", "", {"end toolu_vorn_write_02", "usage 0 32", "finish max_tokens"}, 0},
      {"anthropic-refusal.sse", "", {"usage 40 1", "usage 0 0", "finish other"}, 0},
      // Thinking and server-tool blocks are not ours: one error per record, the text still arrives.
      {"anthropic-unknown-blocks.sse", "Searching now.", {"usage 0 21", "finish end_turn"}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto body = testing::read_fixture(c.file);
    if (!body) continue;
    Lines whole = decode_all<AnthropicDecoder>({*body});
    // The unsplit result serves as the expectation, so this checks splitting alone; the content is
    // checked further down.
    expect_split_invariant<AnthropicDecoder>(*body, whole, 0);
    auto events = testing::decode_events<AnthropicDecoder>(*body);
    // Text and argument fragments are joined in order of arrival, because one answer may be spread
    // over many deltas.
    std::string text, args;
    size_t errors = 0;
    for (const auto& e : events) {
      if (auto* t = std::get_if<TextDelta>(&e)) text += t->text;
      if (auto* a = std::get_if<ToolCallArgsDelta>(&e)) args += a->fragment;
      if (std::holds_alternative<StreamError>(e)) ++errors;
    }
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(errors, c.errors);
    // Without this guard the subtraction in the next check could step before the start of the
    // list.
    ASSERT_GE(whole.size(), c.tail.size());
    EXPECT_EQ(Lines(whole.end() - c.tail.size(), whole.end()), c.tail);
    // Only this case has its arguments parsed: joined together, the fragments must form one
    // complete JSON object, which is compared by value.
    if (std::string_view(c.file) == "anthropic-tool-use.sse") {
      auto input = json::parse_strict(args);
      ASSERT_TRUE(input) << args;
      EXPECT_EQ(*input, (json::Value{{"path", "src/app"}, {"depth", 2}}));
    }
  }
}

}  // namespace
}  // namespace vorn::providers
