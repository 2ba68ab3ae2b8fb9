// The shared client against local servers: what goes on the wire, back-pressure from a reader
// that falls behind, cancels and time-outs, and that waiting exchanges hold no thread.
#include "net/http_client.hpp"

#include <future>

#include <gtest/gtest.h>

#include "net/testing/silent_port.hpp"
#include "providers/testing/local_server.hpp"

namespace vorn::net {
namespace {

using namespace std::chrono_literals;
using providers::testing::LocalServer;
using providers::testing::Reply;
using testing::SilentPort;
using testing::thread_count;

// Collects what the handlers of one exchange see.
struct Recorder {
  // Guards head and body, which the client's thread writes while the test thread may read.
  std::mutex mutex;
  std::optional<Head> head;
  std::string body;
  std::promise<Result<void>> done;
  // Shared, so a test can look at the outcome and still call wait(). It is built from done, so it
  // has to be declared after it.
  std::shared_future<Result<void>> finished = done.get_future().share();

  // The handlers keep a bare `this`: the Recorder has to outlive the exchange, up to its on_done.
  // `take` lets a test answer for each piece; without it every piece is accepted.
  Handlers handlers(std::function<Take(Recorder&, std::string_view)> take = {}) {
    Handlers h;
    h.on_head = [this](const Head& head_) {
      std::lock_guard lock(mutex);
      head = head_;
    };
    h.on_data = [this, take](std::string_view piece) {
      if (take) {
        // Called before the lock is taken, because take may call size(), which locks the same
        // non-recursive mutex.
        Take t = take(*this, piece);
        // A paused piece is not stored: libcurl delivers the same bytes again, and they would be
        // in the body twice.
        if (t != Take::Data) return t;
      }
      std::lock_guard lock(mutex);
      body.append(piece);
      return Take::Data;
    };
    h.on_done = [this](Result<void> outcome) { done.set_value(std::move(outcome)); };
    return h;
  }
  Result<void> wait() {
    EXPECT_EQ(finished.wait_for(30s), std::future_status::ready);
    return finished.get();
  }
  size_t size() {
    std::lock_guard lock(mutex);
    return body.size();
  }
};

TEST(HttpClient, GetAndPostOnTheWire) {
  LocalServer server;
  server.push(Reply::status(200, "OK", "{\"a\":1}"));
  server.push(Reply::status(404, "Not Found", "gone", "text/plain; charset=utf-8"));
  Client client;

  Request get;
  get.url = server.base_url("/feed.json");
  get.user_agent = "vorn/1.2.3";
  Recorder got;
  client.start(get, got.handlers());
  ASSERT_TRUE(got.wait());
  EXPECT_EQ(got.head->status, 200);
  EXPECT_EQ(got.head->content_type, "application/json");
  EXPECT_EQ(got.body, "{\"a\":1}");

  Request post;
  post.method = Method::Post;
  post.url = server.base_url("/events");
  // The empty value goes through the `name;` form in begin().
  post.headers = {{"Content-Type", "application/json"}, {"X-Empty", ""}};
  post.body = "[1,2]";
  Recorder posted;
  client.start(post, posted.handlers());
  // A status outside success is no failure of the exchange: the caller reads it from the head.
  ASSERT_TRUE(posted.wait());
  EXPECT_EQ(posted.head->status, 404);
  EXPECT_EQ(posted.body, "gone");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/feed.json");
  EXPECT_EQ(requests[0].header("User-Agent"), "vorn/1.2.3");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[1].header("Expect"), "");
  EXPECT_EQ(requests[1].body, "[1,2]");
  EXPECT_EQ(status_text(418), "418 I'm a teapot");
  EXPECT_EQ(status_text(529), "529 <unknown status code>");
}

TEST(HttpClient, RefusedRequestsFailBeforeAnythingIsSent) {
  LocalServer server;
  Client client;
  struct Case {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string text;
  };
  const Case cases[] = {
      {server.base_url("/a\r\nX: y"), {}, "the URL holds a control character"},
      {server.base_url(), {{"Bad Name", "v"}}, "invalid header name `Bad Name`"},
      {server.base_url(), {{"Authorization", "Bearer sk\r\nX: 1"}}, "the value of header `Authorization` holds a control character"},
  };
  for (const auto& c : cases) {
    Request r;
    r.url = c.url;
    r.headers = c.headers;
    Recorder rec;
    client.start(r, rec.handlers());
    // No waiting: a refused request reaches on_done inside start(), so the future is ready as soon
    // as it returns.
    ASSERT_EQ(rec.finished.wait_for(0s), std::future_status::ready) << c.text;
    auto outcome = rec.finished.get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), c.text);
  }
  EXPECT_TRUE(server.requests().empty());
}

// A reader that falls behind pauses the transfer: the body waits in the server's socket, not in
// this process's memory, and comes in full once the reader resumes.
TEST(HttpClient, PausedReaderHoldsTheBodyBackUntilResumed) {
  LocalServer server;
  const std::string big(8 << 20, 'x');
  server.push(Reply::status(200, "OK", big, "application/octet-stream"));
  Client client;
  std::atomic<bool> hold{true};
  std::atomic<int> pauses{0};
  Request r;
  r.url = server.base_url("/big");
  Recorder rec;
  // Accepts at least 64 KiB and then pauses each piece offered while hold is set.
  auto exchange = client.start(r, rec.handlers([&](Recorder& self, std::string_view) {
    if (hold.load() && self.size() >= 64 * 1024) {
      pauses.fetch_add(1);
      return Take::Pause;
    }
    return Take::Data;
  }));
  for (int i = 0; i < 1000 && pauses.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GT(pauses.load(), 0);
  size_t held = rec.size();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(rec.size(), held);
  // Pausing starts at the first piece after 64 KiB, so with libcurl's usual pieces of up to 16 KiB
  // about 80 KiB are held at most; 1 MiB leaves ample room and is still far below the 8 MiB body.
  EXPECT_LT(held, size_t{1} << 20);
  // Cleared before resume(), or the redelivered piece would be paused again with nobody left to
  // resume it.
  hold = false;
  exchange->resume();
  ASSERT_TRUE(rec.wait());
  EXPECT_EQ(rec.body.size(), big.size());
}

TEST(HttpClient, CancelStopAndTimeOutEndAnExchangeWithTheirText) {
  SilentPort silent;
  Client client;

  Request plain;
  plain.url = silent.base_url() + "/wait";
  Recorder cancelled;
  auto exchange = client.start(plain, cancelled.handlers());
  // May come before the client's thread has taken the request up. The reason is still the one
  // reported, since loop() looks at the cancel flag before libcurl first runs the transfer.
  exchange->cancel("stopped by the user");
  EXPECT_EQ(cancelled.wait().error().message(), "stopped by the user");

  std::atomic<bool> flag{false};
  Request checked = plain;
  checked.stop_check = [&]() -> std::optional<std::string> {
    if (flag.load()) return "the request ran past its deadline";
    return std::nullopt;
  };
  Recorder stopped;
  client.start(checked, stopped.handlers());
  // Nothing wakes the client for this change: the stop_check has to be polled to see it.
  flag = true;
  EXPECT_EQ(stopped.wait().error().message(), "the request ran past its deadline");

  Request quick = plain;
  quick.timeout = 300ms;
  Recorder timed_out;
  client.start(quick, timed_out.handlers());
  auto outcome = timed_out.wait();
  ASSERT_FALSE(outcome);
  // Only the start is compared, as the rest of libcurl's text carries the measured time.
  EXPECT_TRUE(outcome.error().message().starts_with("Operation timed out")) << outcome.error().message();
}

// Many exchanges waiting on a server that never answers hold no thread: the process has as many
// threads with 32 of them pending as before, and a quick request is answered meanwhile.
TEST(HttpClient, WaitingExchangesHoldNoThread) {
  SilentPort silent;
  LocalServer quick_server;
  quick_server.push(Reply::status(200, "OK", "quick"));
  Client client;
  // A first exchange lets libcurl start whatever it keeps for the life of the client; its server
  // is gone (with its threads) before the count is taken.
  {
    LocalServer warm_server;
    warm_server.push(Reply::status(200, "OK", "warm"));
    Recorder warm;
    Request r;
    r.url = warm_server.base_url("/warm");
    client.start(r, warm.handlers());
    ASSERT_TRUE(warm.wait());
  }
  // Both servers and the client are already running, so their threads are in the count; what is
  // added later can only come from the exchanges.
  size_t before = thread_count();

  std::vector<std::unique_ptr<Recorder>> waiting;
  std::vector<std::shared_ptr<Exchange>> exchanges;
  for (int i = 0; i < 32; ++i) {
    waiting.push_back(std::make_unique<Recorder>());
    Request r;
    r.url = silent.base_url() + "/wait";
    // Above the 30 s default, so that none of them times out during the test.
    r.timeout = 60s;
    exchanges.push_back(client.start(r, waiting.back()->handlers()));
  }
  for (int i = 0; i < 500 && client.running() < 32; ++i) std::this_thread::sleep_for(10ms);
  // running() includes queued exchanges, so 32 shows that none has ended, not that all are
  // connected.
  EXPECT_EQ(client.running(), 32u);
  EXPECT_EQ(thread_count(), before);

  Recorder quick;
  Request r;
  r.url = quick_server.base_url("/quick");
  auto started = std::chrono::steady_clock::now();
  client.start(r, quick.handlers());
  ASSERT_TRUE(quick.wait());
  EXPECT_EQ(quick.body, "quick");
  // Far under the 60 s the others may wait: the quick request did not queue behind them.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  for (auto& w : waiting) EXPECT_EQ(w->finished.wait_for(0s), std::future_status::timeout);
  for (auto& e : exchanges) e->cancel();
  // Waiting for each on_done matters: the recorders are destroyed before the client, and the
  // handlers it runs point at them.
  for (auto& w : waiting) EXPECT_FALSE(w->wait());
}

TEST(HttpClient, StoppingTheClientFailsWhatIsStillRunning) {
  SilentPort silent;
  // Declared outside the block, since the client's destructor still leads to on_done on it.
  Recorder rec;
  {
    Client client;
    Request r;
    r.url = silent.base_url() + "/wait";
    client.start(r, rec.handlers());
  }
  EXPECT_EQ(rec.wait().error().message(), "the HTTP client stopped");
}

TEST(HttpClient, FetchBlockingCapsTheBody) {
  LocalServer server;
  server.push(Reply::status(200, "OK", std::string(5000, 'a')));
  Client client;
  Request r;
  r.url = server.base_url("/x");
  // Exactly at the limit passes, because only a larger sum is refused: 5000 > 5000 is false.
  auto whole = fetch_blocking(client, r, 5000);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->body.size(), 5000u);
  // One byte less stops the transfer, and the given text replaces libcurl's own.
  EXPECT_EQ(fetch_blocking(client, r, 4999, "too big").error().message(), "too big");
  // Zero is not a limit of no bytes: the 5000 bytes are read and dropped, and the head is kept.
  auto dropped = fetch_blocking(client, r, 0);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->head.status, 200);
  EXPECT_EQ(dropped->body, "");
}

}  // namespace
}  // namespace vorn::net
