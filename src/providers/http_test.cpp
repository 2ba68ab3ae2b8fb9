// The real client against a local server: what goes on the wire, how statuses, slow and broken
// bodies, time-outs and cancels come back, and the connection test built on top.
#include <gtest/gtest.h>

#include <thread>

#include "net/testing/silent_port.hpp"
#include "providers/anthropic.hpp"
#include "providers/connection_check.hpp"
#include "providers/openai_compat.hpp"
#include "providers/testing/env_guard.hpp"
#include "providers/testing/local_server.hpp"
#include "providers/testing/stream_helpers.hpp"

namespace vorn::providers {
namespace {

using namespace std::chrono_literals;
using testing::drain;
using testing::LocalServer;
using testing::Reply;
using Lines = std::vector<std::string>;

// The smallest request: one user message, with system text, tools and temperature left at their
// defaults. Tests compare a received body with one built from a second call, so every call has to
// return an equal value.
ChatRequest request() {
  ChatRequest r;
  r.model = "gpt-4o";
  r.max_tokens = 16;
  r.messages.push_back({Role::User, std::string("ping")});
  return r;
}

// Members are built in the order written and destroyed in reverse, so the environment guard is in
// place before the server and the client exist and is lifted only after both are gone.
class HttpTest : public ::testing::Test {
 protected:
  testing::EnvGuard env;  // keeps any proxy of the machine away from 127.0.0.1
  LocalServer server;
  std::shared_ptr<const HttpClient> client = std::make_shared<CurlHttpClient>();

  // An empty `base` means the local server; error cases pass their own. The provider shares the
  // fixture's client, so the tests go through the real HTTP stack.
  OpenAICompatProvider openai(std::string key = "sk-test", std::string base = "") {
    return OpenAICompatProvider("openai", "OpenAI", base.empty() ? server.base_url() : base, std::move(key), {}, client);
  }
};

TEST_F(HttpTest, OpenAIRequestOnTheWireAndStreamedAnswer) {
  // The first event comes in three pieces: the first cut falls inside the JSON string between 你
  // and 好, the second just before the blank line that ends the event. The last piece holds two
  // events at once, so the decoder may not take a network chunk for an event.
  server.push(Reply::stream({"data: {\"choices\":[{\"delta\":{\"content\":\"你", "\xE5\xA5\xBD\"}}]}\n", "\n",
                             "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n"},
                            20ms));
  // The provider is a temporary that is destroyed at the end of this statement, while the stream
  // is read afterwards. The stream therefore has to own whatever it needs.
  auto stream = openai().chat_stream(request());
  ASSERT_TRUE(stream) << stream.error().display();
  // Three events give two lines: the chunk with `finish_reason` only stores the reason, and
  // `[DONE]` turns it into the finish event.
  EXPECT_EQ(drain(**stream), (Lines{"text \"你好\"", "finish end_turn"}));

  auto got = server.requests().at(0);
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.path, "/v1/chat/completions");
  EXPECT_EQ(got.header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(got.header("Content-Type"), "application/json");
  EXPECT_EQ(got.header("User-Agent"), "");
  // libcurl can add `Expect: 100-continue` to a POST by itself and then holds the body back for
  // the server's go-ahead.
  EXPECT_EQ(got.header("Expect"), "");
  EXPECT_EQ(got.body, openai_request_body(request()));
}

TEST_F(HttpTest, AnthropicRequestOnTheWire) {
  // This single event yields both lines expected below. It carries no input count, so the usage
  // reads 0 in and 3 out, and its `end_turn` becomes the finish reason.
  server.push(Reply::stream({"event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},"
                             "\"usage\":{\"output_tokens\":3}}\n\n"}));
  AnthropicProvider p("anthropic", "Claude (Anthropic)", server.base_url(), "ak", "2023-06-01", {}, client);
  auto stream = p.chat_stream(request());
  ASSERT_TRUE(stream) << stream.error().display();
  EXPECT_EQ(drain(**stream), (Lines{"usage 0 3", "finish end_turn"}));
  auto got = server.requests().at(0);
  EXPECT_EQ(got.path, "/v1/messages");
  EXPECT_EQ(got.header("x-api-key"), "ak");
  EXPECT_EQ(got.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(got.body, anthropic_request_body(request()));
}

TEST_F(HttpTest, StatusesAndRedirects) {
  // The replies are used in the order they are pushed, one per call, so the four calls below have
  // to keep the same order.
  server.push(Reply::status(401, "Unauthorized", "{}"));
  server.push(Reply::status(429, "Too Many Requests", "{}"));
  // `\xE9` is é in ISO-8859-1 and is not valid UTF-8 by itself. The expected "café" shows that the
  // error text is converted according to the charset in Content-Type.
  server.push(Reply::status(500, "Internal Server Error", "caf\xE9", "text/plain; charset=ISO-8859-1"));
  // A 307 asks for the same POST again at the new address, headers and body included. The raw
  // reply announces 5 bytes, the length of "moved", and that body must show up in the error.
  Reply redirect;
  redirect.steps.push_back({"HTTP/1.1 307 Temporary Redirect\r\nLocation: http://127.0.0.1:1/steal\r\n"
                            "Content-Length: 5\r\nConnection: close\r\n\r\nmoved"});
  server.push(redirect);
  auto p = openai();
  EXPECT_EQ(p.chat_stream(request()).error().kind(), ProviderError::Kind::Auth);
  EXPECT_EQ(p.chat_stream(request()).error().kind(), ProviderError::Kind::RateLimited);
  EXPECT_EQ(p.chat_stream(request()).error().display(), "其他: HTTP 500 Internal Server Error: café");
  // The key must never follow a Location header somewhere else.
  EXPECT_EQ(p.chat_stream(request()).error().display(), "其他: HTTP 307 Temporary Redirect: moved");
  // Four calls make exactly four requests, so neither the 429 nor the 500 is retried behind the
  // caller's back.
  EXPECT_EQ(server.requests().size(), 4u);
}

TEST_F(HttpTest, ControlCharactersNeverReachTheWire) {
  // No call should use this reply. It is there so that a bad value that does get through is
  // answered at once and fails the check instead of leaving the test waiting.
  server.push(Reply::stream({"data: [DONE]\n\n"}));
  // A line break ends a header line, so the first key would add a header of its own. The second
  // has only a trailing newline, as a pasted key may, and the third puts the break into the URL.
  for (auto [key, base] : {std::pair<std::string, std::string>{"sk\r\nX-Injected: 1", ""},
                           {"sk\n", ""},
                           {"sk", server.base_url() + "\r\nX: y"}}) {
    auto out = openai(key, base).chat_stream(request());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), ProviderError::Kind::Http);
    EXPECT_EQ(out.error().display().find("sk"), std::string::npos) << "the key must not show in the error";
  }
  // 0x7F is a control character too, but it lies above the printable range, so a check for values
  // below 0x20 alone would let it pass.
  AnthropicProvider a("anthropic", "C", server.base_url(), "a\x7f", "2023-06-01", {}, client);
  EXPECT_EQ(a.chat_stream(request()).error().kind(), ProviderError::Kind::Http);
  EXPECT_TRUE(server.requests().empty());

  // One text that is no URL, one scheme libcurl itself may be able to open, and one address where
  // the connection should be refused. All three have to come back as the same kind of error with
  // the same prefix.
  for (std::string bad : {"not a url", "file:///etc/passwd", "http://127.0.0.1:1/v1"}) {
    auto out = openai("k", bad).chat_stream(request());
    ASSERT_FALSE(out) << bad;
    EXPECT_EQ(out.error().kind(), ProviderError::Kind::Http) << bad;
    EXPECT_TRUE(out.error().display().starts_with("HTTP 失败: ")) << out.error().display();
  }
}

TEST_F(HttpTest, BrokenAndSlowBodies) {
  // The status and the first event arrive intact, so `chat_stream` succeeds. The break shows only
  // while the stream is read, after the text that had already come.
  server.push(Reply::cut_short("data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n", 500));
  auto cut = openai().chat_stream(request());
  ASSERT_TRUE(cut);
  Lines lines = drain(**cut);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "text \"a\"");
  EXPECT_TRUE(lines[1].starts_with("error 协议解析失败: SSE 解析: Transport error: HTTP 失败: ")) << lines[1];

  // The whole-request time-out also covers a body that goes quiet after its first event.
  Reply stalled = Reply::stream({"data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\n\n"});
  stalled.hold_open = true;
  server.push(stalled);
  // The time-out belongs to the client, so this case needs one of its own. 1500 ms leaves room for
  // the headers and the first event, which puts the expiry inside `drain` and not inside
  // `chat_stream`.
  OpenAICompatProvider quick("openai", "OpenAI", server.base_url(), "k", {},
                             std::make_shared<CurlHttpClient>(std::chrono::milliseconds(1500)));
  auto slow = quick.chat_stream(request());
  ASSERT_TRUE(slow) << slow.error().display();
  lines = drain(**slow);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "text \"b\"");
  EXPECT_TRUE(lines[1].starts_with("error 协议解析失败: SSE 解析: Transport error: HTTP 失败: Operation timed out"))
      << lines[1];
}

TEST_F(HttpTest, CancelStopsAWaitingRequestPromptly) {
  server.push(Reply::silence());
  auto cancel = std::make_shared<Cancellation>();
  // `chat_stream` blocks this thread while it waits for an answer, so the cancel has to come from
  // another one. Waiting for the request to reach the server first makes sure a running request is
  // cancelled, not one still to be sent.
  std::thread canceller([&] {
    server.wait_for_requests(1);
    cancel->cancel();
  });
  auto started = std::chrono::steady_clock::now();
  auto out = openai().chat_stream(request(), cancel);
  // Join before any ASSERT: a failed ASSERT returns from the test, and destroying a thread that is
  // still joinable ends the process.
  canceller.join();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), ProviderError::Kind::Http);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(HttpTest, ConnectionTestOutcomes) {
  EXPECT_EQ(json::dump(to_json(test_connection(nullptr))),
            R"({"ok":false,"elapsed_ms":0,"message":"provider 未配置或已禁用"})");
  // Neither a missing provider nor an empty model list leads to a request; `requests().at(0)`
  // further down is already the first successful test.
  auto no_models = std::make_shared<const OpenAICompatProvider>("openai", "O", server.base_url(), "k",
                                                                std::vector<ModelInfo>{}, client);
  EXPECT_EQ(test_connection(no_models).message, "provider 无可用模型");

  auto p = std::make_shared<const OpenAICompatProvider>("openai", "OpenAI", server.base_url(), "k",
                                                        std::vector<ModelInfo>{{"gpt-4o", "GPT-4o", 1}}, client);
  // One reply for each `test_connection(p)` below, in the same order: a text event, broken JSON
  // inside a 200 answer, three error statuses, and silence for the time-out.
  server.push(Reply::stream({"data: {\"choices\":[{\"delta\":{\"content\":\"p\"}}]}\n\n"}));
  server.push(Reply::stream({"data: {oops\n\n"}));
  server.push(Reply::status(401, "Unauthorized", ""));
  server.push(Reply::status(429, "Too Many Requests", ""));
  server.push(Reply::status(502, "Bad Gateway", "upstream"));
  server.push(Reply::silence());

  auto ok = test_connection(p);
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.message, "OK (" + std::to_string(ok.elapsed_ms) + " ms)");
  // The test asks for as little as it can: the provider's listed model, one "ping" and at most one
  // token of answer.
  auto sent = json::parse_strict(server.requests().at(0).body);
  EXPECT_EQ((*sent)["model"], "gpt-4o");
  EXPECT_EQ((*sent)["max_tokens"], 1);
  EXPECT_EQ((*sent)["temperature"], 0.0);
  EXPECT_EQ((*sent)["messages"], json::Value::parse(R"([{"content":"ping","role":"user"}])"));

  auto first_error = test_connection(p);
  EXPECT_FALSE(first_error.ok);
  EXPECT_TRUE(first_error.message.starts_with("其他: 解析 OpenAI chunk: ")) << first_error.message;
  EXPECT_EQ(test_connection(p).message, "API key 无效（401/403）");
  EXPECT_EQ(test_connection(p).message, "触发限流（429）");
  EXPECT_EQ(test_connection(p).message, "其他: HTTP 502 Bad Gateway: upstream");
  auto timed_out = test_connection(p, 300ms);
  EXPECT_FALSE(timed_out.ok);
  EXPECT_EQ(timed_out.message, "超时（10s）");
  EXPECT_GE(timed_out.elapsed_ms, 300u);

  // A failed connection is reported as a network error, unlike the 502 above, where a server did
  // answer and the message carries its status and body.
  auto refused = std::make_shared<const OpenAICompatProvider>("openai", "OpenAI", "http://127.0.0.1:1/v1", "k",
                                                              std::vector<ModelInfo>{{"m", "M", 1}}, client);
  EXPECT_TRUE(test_connection(refused).message.starts_with("网络错误：HTTP 失败: ")) << test_connection(refused).message;
}

// A reader that falls behind pauses the transfer instead of letting the body pile up; once it reads
// again the body comes in full and in order.
TEST_F(HttpTest, AReaderThatFallsBehindGetsTheWholeBodyInOrder) {
  std::string sent;
  // `4u << 20` is 4,194,304 bytes. The numbers in the events make a lost, repeated or swapped part
  // show up in the comparison.
  for (int i = 0; sent.size() < (4u << 20); ++i) sent += "data: " + std::to_string(i) + "\n\n";
  server.push(Reply::stream({sent}));
  HttpRequest r;
  r.url = server.base_url("/stream");
  // This goes straight to the client, beneath the SSE parsing, so the bytes can be compared
  // exactly as they were sent.
  auto response = client->post(r, nullptr);
  ASSERT_TRUE(response) << response.error().message();
  std::this_thread::sleep_for(300ms);  // long enough for the client to fill its buffer and pause
  std::string got;
  while (true) {
    auto chunk = response->body->next_chunk();
    ASSERT_TRUE(chunk) << chunk.error().message();
    // A chunk has three outcomes: an error, bytes, or an empty optional that marks the regular end
    // of the body.
    if (!*chunk) break;
    got += **chunk;
  }
  EXPECT_EQ(got.size(), sent.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print both 4 MiB strings.
  EXPECT_TRUE(got == sent);
}

// The settings page's connection test used to hold a blocking-pool thread for up to ten seconds;
// now a test waiting on a server that never answers holds none, and a quick one answers meanwhile.
TEST_F(HttpTest, PendingConnectionTestsHoldNoThread) {
  net::testing::SilentPort silent;
  // The mutex and the list live outside the inner block because the waiting tests report only when
  // `net_client` is destroyed at its end, and their callbacks still use both.
  std::mutex mutex;
  std::vector<std::string> messages;
  server.push(Reply::stream({"data: {\"choices\":[{\"delta\":{\"content\":\"p\"}}]}\n\n"}));
  {
    // Declared first in the block, so it is destroyed last, after the local pointers to the HTTP
    // client and the providers that use it.
    net::Client net_client;
    auto curl = std::make_shared<CurlHttpClient>(std::chrono::seconds(120), net_client);
    auto provider_at = [&](std::string base) {
      return std::make_shared<const OpenAICompatProvider>("openai", "OpenAI", std::move(base), "k",
                                                          std::vector<ModelInfo>{{"m", "M", 1}}, curl);
    };
    auto quick = provider_at(server.base_url());
    // Run once before counting, so that threads the client starts on first use are already part of
    // `before`.
    EXPECT_TRUE(test_connection(quick).ok);
    size_t before = net::testing::thread_count();

    auto waiting = provider_at(silent.base_url() + "/v1");
    for (int i = 0; i < 32; ++i) {
      test_connection_async(waiting, 60s, [&](ConnectionTestResult r) {
        std::lock_guard lock(mutex);
        messages.push_back(r.message);
      });
    }
    // Polls for at most 500 × 10 ms = 5 s until all 32 requests are in flight; counting threads
    // earlier would prove nothing.
    for (int i = 0; i < 500 && net_client.running() < 32; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(net_client.running(), 32u);
    // The local server's thread for the first test may end meanwhile, never a new one start.
    EXPECT_LE(net::testing::thread_count(), before);

    auto answered = test_connection(quick);
    EXPECT_TRUE(answered.ok) << answered.message;
    // As the last object declared here, the lock is released first when the block ends. Were it
    // still held while `net_client` stops, the callbacks would wait for it.
    std::lock_guard lock(mutex);
    EXPECT_TRUE(messages.empty());
  }
  // The client's destructor has to have delivered every callback by now: one per test, none lost
  // and none doubled.
  ASSERT_EQ(messages.size(), 32u);
  for (const auto& m : messages) EXPECT_EQ(m, "网络错误：HTTP 失败: the HTTP client stopped");
}

}  // namespace
}  // namespace vorn::providers
