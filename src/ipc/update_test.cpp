/*
 * Runs the update check against a scripted HTTP server on the loopback address, and tests version
 * comparison and note trimming directly. FeedServer looks up a reply by path and serves it from an
 * accept thread plus one thread per connection; a shared stop flag ends their waiting so that the
 * destructor can join them. Most feed tests call the blocking check with the server's address and
 * inspect the record, while one starts many asynchronous checks on its own client to watch the
 * thread count. The expected records assume a build whose version is 0.9.0.
 */
#include "ipc/update.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "ipc/commands.hpp"
#include "ipc/testing.hpp"
#include "net/testing/silent_port.hpp"
#include "runtime/runtime.hpp"

namespace vorn::ipc::update {
namespace {

using namespace std::chrono_literals;

// A tiny HTTP/1.1 server on 127.0.0.1 that answers each path with a scripted reply. A reply can
// also stay silent, or send its head at once and then trickle the body, to exercise time-outs.
class FeedServer {
 public:
  // `silent` is looked at first, then `endless`, and both ignore the status and body. `trickle`
  // changes only how the body is sent.
  struct Reply {
    int status = 200;
    std::string body;
    // Pasted in just before the blank line that ends the head, so each header given here must
    // bring its own "\r\n".
    std::string extra_headers;
    bool silent = false;
    bool trickle = false;
    bool endless = false;  // a head without a length, then body bytes until the client leaves
  };
  static Reply answer(int status, std::string body, std::string extra_headers = "") {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.extra_headers = std::move(extra_headers);
    return r;
  }

  explicit FeedServer(std::map<std::string, Reply> replies) : replies_(std::move(replies)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, which lets the kernel choose a free one; getsockname then reads back the
    // number that url() needs.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Listening starts before the constructor returns, so a client can connect even if the accept
    // thread has not run yet.
    listen(listener_, 8);
    thread_ = std::thread([this] { serve(); });
  }
  ~FeedServer() {
    // The order matters: the flag ends the waits, the accept thread joins the connection threads
    // before it finishes, and only then is the listener closed, when no poll uses it any more.
    stop_ = true;
    thread_.join();
    close(listener_);
  }

  std::string url(std::string_view path = "/assets/vorn/latest.json") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // Empty until a request has been read, which lets a test show that a server was not asked
  // anything. A later request replaces the earlier one.
  std::string last_request() {
    std::lock_guard lock(mutex_);
    return last_request_;
  }

 private:
  // Returns false only when the server is stopping. The 20 ms poll is not a time-out for the
  // caller, just the longest delay before `stop_` is looked at again.
  bool wait_readable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  // Only this thread touches `connections_`, both to add to it and to join it, so the vector needs
  // no lock.
  void serve() {
    while (wait_readable(listener_)) {
      int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // One thread per connection, so a stalled reply does not hold up the next request.
      connections_.emplace_back([this, fd] {
        answer(fd);
        close(fd);
      });
    }
    for (auto& t : connections_) t.join();
  }

  void answer(int fd) {
    std::string request;
    char buf[4096];
    // A request head may arrive in several reads, so bytes are gathered until the blank line that
    // ends it.
    while (request.find("\r\n\r\n") == std::string::npos && wait_readable(fd)) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return;
      request.append(buf, static_cast<size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      last_request_ = request;
    }
    // The path lies between the first two spaces of the request line: "GET /old HTTP/1.1" gives
    // "/old".
    size_t start = request.find(' ') + 1;
    std::string path = request.substr(start, request.find(' ', start) - start);
    auto it = replies_.find(path);
    // The call with two arguments picks the static factory, not this member function of the same
    // name.
    Reply reply = it == replies_.end() ? answer(404, "missing") : it->second;
    // Returning early would close the connection and give the client an error other than its
    // time-out, so the thread holds it open until the server stops.
    if (reply.silent) {
      while (!stop_) std::this_thread::sleep_for(10ms);
      return;
    }
    if (reply.endless) {
      send_all(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{\"version\":\"");
      // The body opens with 12 bytes of JSON, so 16 of these 65536-byte blocks bring it to 1048588
      // bytes, just past the checker's cap of 1048576.
      std::string block(64 * 1024, '9');
      // Ends when the client closes its side and a send fails, or when the server stops.
      while (!stop_ && send_all(fd, block)) {
      }
      return;
    }
    // Announces the full length even for a trickled body, so the client knows that more is to come
    // and keeps reading.
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Length: " +
                       std::to_string(reply.body.size()) + "\r\nConnection: close\r\n" + reply.extra_headers + "\r\n";
    send_all(fd, head);
    if (!reply.trickle) {
      send_all(fd, reply.body);
      return;
    }
    // Sends one byte per 100 ms and looks at the flag before each, so the destructor does not have
    // to wait for the rest of a long body.
    for (char c : reply.body) {
      if (stop_) return;
      send_all(fd, std::string(1, c));
      std::this_thread::sleep_for(100ms);
    }
  }

  static bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed connection into an error return; without it SIGPIPE would end the test process.
      ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  std::map<std::string, Reply> replies_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> connections_;
  std::mutex mutex_;
  std::string last_request_;
};

// Gives "" when the error member is null, so it can also be streamed into the message of a check
// that expects success.
std::string failure_text(const json::Record& r) { return r["error"].is_string() ? r["error"].get<std::string>() : ""; }

// Leaves the error text to the caller, because it differs with the kind of failure.
void expect_failure_shape(const json::Record& r) {
  EXPECT_EQ(r["available"], false);
  EXPECT_EQ(r["current_version"], "0.9.0");
  EXPECT_TRUE(r["latest_version"].is_null());
  EXPECT_TRUE(r["release_url"].is_null());
  EXPECT_TRUE(r["release_notes"].is_null());
}

TEST(UpdateCheck, AnswersTheFeedInTheDeclaredMemberOrder) {
  FeedServer server({{"/assets/vorn/latest.json", FeedServer::answer(200, R"({"version":"v0.9.1","download_url":"https://example.test/d"})")}});
  json::Record r = check_for_update(server.url());
  // Compares the dumped text, not single members, so a change in their order fails too. It also
  // shows the leading "v" being removed.
  EXPECT_EQ(json::dump(r),
            R"({"available":true,"current_version":"0.9.0","latest_version":"0.9.1",)"
            R"("release_url":"https://example.test/d","release_notes":null,"error":null})");
  EXPECT_NE(server.last_request().find("User-Agent: vorn/0.9.0\r\n"), std::string::npos);
}

// When `latest` is null the remaining expectations are not looked at, since a failed check has one
// fixed shape.
struct FeedCase {
  const char* body;
  bool available;
  const char* latest;  // nullptr: the check failed
  const char* url;
  const char* notes;
};

class UpdateFeedForms : public ::testing::TestWithParam<FeedCase> {};

TEST_P(UpdateFeedForms, ReadsObjectAndArrayFormsAndRefusesBrokenOnes) {
  const FeedCase& c = GetParam();
  FeedServer server({{"/assets/vorn/latest.json", FeedServer::answer(200, c.body)}});
  json::Record r = check_for_update(server.url());
  if (!c.latest) {
    expect_failure_shape(r);
    EXPECT_TRUE(failure_text(r).starts_with("解析 latest.json 失败: ")) << failure_text(r);
    return;
  }
  EXPECT_TRUE(r["error"].is_null()) << failure_text(r);
  EXPECT_EQ(r["available"], c.available);
  EXPECT_EQ(r["latest_version"], c.latest);
  EXPECT_EQ(r["release_url"], c.url ? json::Record(c.url) : json::Record(nullptr));
  EXPECT_EQ(r["release_notes"], c.notes ? json::Record(c.notes) : json::Record(nullptr));
}

// An unknown member is ignored, while a repeated one, text after the document, a version that is
// not a string and an empty body are refused. "vv1.0" loses one "v" and then reads as 0.0.0, so
// nothing newer is reported.
INSTANTIATE_TEST_SUITE_P(
    Feeds, UpdateFeedForms,
    ::testing::Values(FeedCase{R"({"version":"0.9.0","extra":1})", false, "0.9.0", nullptr, nullptr},
                      FeedCase{R"(  {"version":"0.10.0","download_url":null,"notes":"  fixes \n"} )", true, "0.10.0",
                               nullptr, "fixes"},
                      FeedCase{R"(["vv1.0","u"])", false, "v1.0", "u", nullptr},
                      FeedCase{R"(["1.0",null,"n"])", true, "1.0", nullptr, "n"},
                      FeedCase{"{}", false, nullptr, nullptr, nullptr},
                      FeedCase{R"({"version":"1.0","version":"2.0"})", false, nullptr, nullptr, nullptr},
                      FeedCase{R"({"version":1})", false, nullptr, nullptr, nullptr},
                      FeedCase{R"({"version":"1.0"} x)", false, nullptr, nullptr, nullptr},
                      FeedCase{R"(["1.0"])", false, nullptr, nullptr, nullptr},
                      FeedCase{R"(["1.0",null,null,null])", false, nullptr, nullptr, nullptr},
                      FeedCase{"", false, nullptr, nullptr, nullptr}));

TEST(UpdateCheck, StatusOutsideSuccessNamesTheCodeAndItsPhrase) {
  // 599 has no registered phrase, which brings out the fallback text; the 404 comes from the
  // server's answer to a path it does not know.
  FeedServer server({{"/gone", FeedServer::answer(599, "x")}});
  json::Record missing = check_for_update(server.url("/nothing-here"));
  expect_failure_shape(missing);
  EXPECT_EQ(failure_text(missing), "latest.json 返 404 Not Found");
  EXPECT_EQ(failure_text(check_for_update(server.url("/gone"))), "latest.json 返 599 <unknown status code>");
}

// A redirect is not followed: its status is the answer, and nothing is asked of the other host.
TEST(UpdateCheck, DoesNotFollowRedirects) {
  // The target holds a valid, newer feed, so following the redirect would show up as a success
  // record and as a request recorded by this server.
  FeedServer server({{"/assets/vorn/latest.json", FeedServer::answer(200, R"({"version":"1.2.3"})")}});
  FeedServer redirect({{"/old", FeedServer::answer(302, "", "Location: " + server.url() + "\r\n")}});
  json::Record r = check_for_update(redirect.url("/old"));
  expect_failure_shape(r);
  EXPECT_EQ(failure_text(r), "latest.json 返 302 Found");
  EXPECT_EQ(server.last_request(), "");
}

// A body that never ends used to grow without limit until the time-out; it is cut at its cap.
TEST(UpdateCheck, EndlessBodyIsCutAtTheCap) {
  FeedServer::Reply endless;
  endless.endless = true;
  FeedServer server({{"/assets/vorn/latest.json", endless}});
  // The long limit makes sure that the size cap ends the check and not the time-out, which would
  // give a different text.
  json::Record r = check_for_update(server.url(), 60s);
  expect_failure_shape(r);
  EXPECT_EQ(failure_text(r), "解析 latest.json 失败: latest.json 超过 1048576 字节");
}

TEST(UpdateCheck, TheFeedIsAFixedPathOnTheConfiguredHost) {
  EXPECT_TRUE(feed_url().starts_with("https://")) << feed_url();
  EXPECT_TRUE(feed_url().ends_with("/assets/vorn/latest.json")) << feed_url();
  EXPECT_EQ(feed_url().find('/', 8), feed_url().size() - std::string_view("/assets/vorn/latest.json").size());
}

// A silent server fails the request; one that sends its head and then stalls fails the read, so
// the two cases carry different texts.
TEST(UpdateCheck, TimeOutBeforeAndAfterTheHead) {
  FeedServer::Reply silent_reply;
  silent_reply.silent = true;
  // 62 bytes at 100 ms each take about six seconds, far beyond the 300 ms limit, while the head
  // arrives at once.
  auto slow_reply = FeedServer::answer(200, R"({"version":"1.0.0","notes":"long enough to outlast the limit"})");
  slow_reply.trickle = true;
  FeedServer server({{"/silent", silent_reply}, {"/slow", slow_reply}});
  json::Record silent = check_for_update(server.url("/silent"), 300ms);
  expect_failure_shape(silent);
  EXPECT_TRUE(failure_text(silent).starts_with("请求 latest.json 失败: ")) << failure_text(silent);
  json::Record slow = check_for_update(server.url("/slow"), 300ms);
  expect_failure_shape(slow);
  EXPECT_TRUE(failure_text(slow).starts_with("解析 latest.json 失败: ")) << failure_text(slow);
}

TEST(UpdateCheck, UnreachableServerIsARequestFailure) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding to port 0 and reading the number back finds a port that was free a moment ago.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);  // nothing listens on that port any more
  json::Record r = check_for_update("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/latest.json");
  expect_failure_shape(r);
  EXPECT_TRUE(failure_text(r).starts_with("请求 latest.json 失败: ")) << failure_text(r);
}

// Each pending check used to hold a thread of the blocking pool for up to five seconds, so as many
// checks as the pool has threads stopped every file, store and process-table task behind them.
TEST(UpdateCheck, PendingChecksHoldNoThread) {
  net::testing::SilentPort silent;
  Runtime runtime(2, 4);
  std::atomic<int> answered{0};
  std::mutex mutex;
  std::vector<std::string> texts;
  {
    // Declared after the counter, the mutex and the texts, and in an inner scope: the callbacks
    // hold those by reference and still run while the client is being destroyed.
    net::Client client;
    // Taken once the client exists, so the later comparison shows whether the 32 checks add
    // threads of their own.
    size_t before = net::testing::thread_count();
    for (int i = 0; i < 32; ++i) {
      check_for_update_async(silent.base_url() + "/latest.json", 60s, [&](json::Record r) {
        std::lock_guard lock(mutex);
        texts.push_back(failure_text(r));
        answered.fetch_add(1);
      }, client);
    }
    // Starting is asynchronous, so this polls for up to five seconds until the client reports 32
    // running requests.
    for (int i = 0; i < 500 && client.running() < 32; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(client.running(), 32u);
    EXPECT_EQ(net::testing::thread_count(), before);
    // The runtime must still finish a blocking task promptly while the checks are pending.
    EXPECT_EQ(runtime.blocking([] { return 7; }).wait_for(5s), std::future_status::ready);
    EXPECT_EQ(answered.load(), 0);
  }
  // Stopping the client answers every check that was still waiting.
  EXPECT_EQ(answered.load(), 32);
  for (const auto& text : texts) EXPECT_EQ(text, "请求 latest.json 失败: the HTTP client stopped");
}

TEST(UpdateCheck, CommandIsATaskInTheTable) {
  const Command* c = testing::find(update_commands(), "update_check");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->mode, RunMode::Task);
}

struct NewerCase {
  const char* latest;
  const char* current;
  bool newer;
};

class VersionOrder : public ::testing::TestWithParam<NewerCase> {};

TEST_P(VersionOrder, ComparesNumbersThenTags) {
  const auto& c = GetParam();
  EXPECT_EQ(is_newer_version(c.latest, c.current), c.newer) << c.latest << " vs " << c.current;
}

INSTANTIATE_TEST_SUITE_P(
    Versions, VersionOrder,
    ::testing::Values(NewerCase{"0.9.1", "0.9.0", true}, NewerCase{"0.9.0", "0.9.0", false},
                      NewerCase{"0.10.0", "0.9.0", true}, NewerCase{"1.0", "0.9.0", true},
                      NewerCase{"0.9.x", "0.9.0", false}, NewerCase{"0.8.9", "0.9.0", false},
                      NewerCase{"1.0.0", "1.0.0-beta", true}, NewerCase{"1.0.0-rc", "1.0.0-beta", true},
                      NewerCase{"1.0.0-alpha", "1.0.0-beta", false}, NewerCase{"1.0.0-beta", "1.0.0-beta", false},
                      NewerCase{"1.0.0-beta.2", "1.0.0-beta", false}, NewerCase{"1.0.0-betax", "1.0.0-beta", true},
                      NewerCase{"0.9.0-rc", "0.9.0", false}, NewerCase{"4294967296.0.0", "0.9.0", false},
                      NewerCase{"+1.0.0", "0.9.0", true}, NewerCase{"0.9.0.7", "0.9.0", false}));

TEST(VersionParse, SplitsAtDotsFirstAndKeepsTheFirstTag) {
  EXPECT_EQ(parse_version("1.2.3"), (Version{1, 2, 3, std::nullopt}));
  EXPECT_EQ(parse_version("1-a.2-b.3"), (Version{1, 2, 3, "a"}));
  EXPECT_EQ(parse_version("1.0.0-beta.2"), (Version{1, 0, 0, "beta"}));
  EXPECT_EQ(parse_version(""), (Version{0, 0, 0, std::nullopt}));
  // "+" alone has no digits and reads as 0; the second part "-x" has an empty number and supplies
  // the tag.
  EXPECT_EQ(parse_version("+.-x"), (Version{0, 0, 0, "x"}));
  // The largest 32-bit value is still accepted, and the part that is not given stays 0.
  EXPECT_EQ(parse_version("4294967295.1"), (Version{4294967295u, 1, 0, std::nullopt}));
}

TEST(ReleaseNotes, TrimsAndCutsAtFiveHundredCharacters) {
  std::string five_hundred;
  // Each "é" takes two bytes, so the text is 1000 bytes long; a limit counted in bytes would cut
  // it after 250 characters.
  for (int i = 0; i < 500; ++i) five_hundred += "é";
  EXPECT_EQ(truncate_release_notes(five_hundred), five_hundred);
  EXPECT_EQ(truncate_release_notes(five_hundred + "z"), five_hundred + "…");
  // U+3000 is the ideographic space, so trimming has to know Unicode white space and not only
  // ASCII.
  EXPECT_EQ(truncate_release_notes(" \n\t\u3000 \n"), "");
  EXPECT_EQ(truncate_release_notes("\u3000 notes \n"), "notes");
}

}  // namespace
}  // namespace vorn::ipc::update
