#pragma once
// The process's one HTTP client: libcurl's multi interface driven by a thread of its own, so an
// exchange that waits on the network holds no thread of the runtime's pools. Model streams, the
// update feed and analytics all go through it.
//
// Threads: start() may be called from any thread. The handlers of an exchange run on the client's
// thread, one at a time and never after on_done; they must not block (they hand work on, or fill
// a bounded buffer and ask for a pause). Exchange::cancel() and resume() may be called from any
// thread, also from a handler.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace vorn::net {

enum class Method { Get, Post };

struct Request {
  Method method = Method::Get;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::string body;                                          // POST only
  std::string user_agent;                                    // none when empty
  // Bounds the whole exchange, from sending the request until the body has been read.
  std::chrono::milliseconds timeout{30000};
  // Bounds reaching the server alone; zero leaves it to the whole time-out.
  std::chrono::milliseconds connect_timeout{0};
  // Looked at every few tens of milliseconds: a text stops the exchange with that text as its
  // failure. Runs on the client's thread, so it only reads flags.
  std::function<std::optional<std::string>()> stop_check;
};

struct Head {
  uint16_t status = 0;       // the final status; interim 1xx heads are skipped
  std::string content_type;  // "" when absent
};

enum class Take { Data, Pause, Stop };

struct Handlers {
  // Once the final head has arrived. May be empty.
  std::function<void(const Head&)> on_head;
  // Each piece of the body. Pause leaves the piece unread until Exchange::resume() (the same bytes
  // come again); Stop ends the exchange, which then fails.
  std::function<Take(std::string_view)> on_data;
  // Exactly once: success when the whole body was read, else the client's text for the failure.
  std::function<void(Result<void>)> on_done;
};

class Client;

class Exchange {
 public:
  ~Exchange();
  // Stops the exchange; on_done follows with `reason` unless it has already come. Once on_done has
  // come, cancel() and resume() do nothing.
  void cancel(std::string reason = "the request was cancelled");
  // Lets a paused exchange deliver its body again.
  void resume();

 private:
  friend class Client;
  Exchange(Client* client, Request request, Handlers handlers);
  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static size_t on_body(char* data, size_t size, size_t count, void* self);

  Client* client_;
  Request request_;
  Handlers handlers_;
  std::atomic<bool> cancel_requested_{false};
  std::atomic<bool> resume_requested_{false};
  std::mutex reason_mutex_;
  std::string cancel_reason_;
  // The client's thread only, from here on.
  void* easy_ = nullptr;     // CURL*
  void* headers_ = nullptr;  // curl_slist*
  char errbuf_[256] = {};    // CURL_ERROR_SIZE
  Head head_;
  std::string content_type_;
  bool head_done_ = false;
  std::atomic<bool> done_{false};
};

class Client {
 public:
  // `queue_limit` bounds the requests handed to the client's thread and not yet taken up.
  explicit Client(size_t queue_limit = 1024);
  // Fails every exchange still running ("the HTTP client stopped") and joins the thread.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The process-wide client, started on first use and kept for the life of the process.
  static Client& shared();

  // Queues the exchange. A request that cannot be sent (a control character in the URL or a
  // header, a full queue, a stopped client) fails through on_done before start() returns.
  std::shared_ptr<Exchange> start(Request request, Handlers handlers);

  // Exchanges started and not yet done. Any thread.
  size_t running() const { return running_.load(); }

 private:
  friend class Exchange;
  void wake();
  void loop();
  void begin(const std::shared_ptr<Exchange>& exchange);
  void finish(std::shared_ptr<Exchange> exchange, Result<void> outcome);

  const size_t queue_limit_;
  void* multi_ = nullptr;  // CURLM*, the client's thread only after construction
  std::mutex mutex_;
  std::deque<std::shared_ptr<Exchange>> incoming_;
  bool stopping_ = false;
  std::atomic<size_t> running_{0};
  std::vector<std::shared_ptr<Exchange>> active_;  // the client's thread only
  std::thread thread_;
};

// "400 Bad Request"; a code without a standard phrase gives "529 <unknown status code>".
std::string status_text(uint16_t status);
// The phrase alone: "Bad Request", "<unknown status code>".
std::string_view reason_phrase(uint16_t status);

// Runs one exchange to its end and gives the status and the whole body, read up to `max_body`
// bytes (more fails with `too_large_text`; a zero `max_body` reads the body and keeps none of it).
// Waits on the caller's thread: for callers that may wait, such as the exit path.
struct Response {
  Head head;
  std::string body;
};
Result<Response> fetch_blocking(Client& client, Request request, size_t max_body,
                                std::string too_large_text = "the body is too large");

}  // namespace vorn::net
