/*
 * Sends HTTP requests through a libcurl multi handle driven by a background thread and reports
 * each through callbacks. Client::start checks a request and queues it under mutex_; loop takes
 * the queue, begin sets up a curl handle for each, and libcurl then calls on_header and on_body as
 * data arrives. An accepted exchange ends in finish, which gives on_done its outcome. Other
 * threads set flags or push to the queue and then call wake, so setting up, running and removing
 * transfers stays on the one thread. fetch_blocking wraps an exchange in a future for callers that
 * can wait.
 */
#include "net/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>

namespace vorn::net {
namespace {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      std::fputs("vorn: libcurl could not be initialised\n", stderr);
      std::abort();
    }
  });
}

// Control characters in a header would let a crafted key or address add headers or split the
// request, so such a request is refused before anything is sent.
bool has_control(std::string_view text, bool allow_tab) {
  return std::any_of(text.begin(), text.end(), [allow_tab](char ch) {
    // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and count as below 0x20.
    auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && !(allow_tab && c == '\t')) || c == 0x7f;
  });
}

// Runs before the exchange is queued. Tabs pass in the user agent and in header values but not in
// the URL or names; a colon or space in a name is refused too, since it would change where the
// name ends.
Result<void> check_request(const Request& request) {
  if (has_control(request.url, false)) return fail("the URL holds a control character");
  if (has_control(request.user_agent, true)) return fail("the user agent holds a control character");
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || has_control(name, false) || name.find(':') != std::string::npos ||
        name.find(' ') != std::string::npos)
      return fail("invalid header name `" + name + "`");
    // The value may be a key: it is never put into the message.
    if (has_control(value, true)) return fail("the value of header `" + name + "` holds a control character");
  }
  return {};
}

bool equals_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// How often the stop checks of running exchanges are looked at.
constexpr int kStopCheckMs = 40;

}  // namespace

Exchange::Exchange(Client* client, Request request, Handlers handlers)
    : client_(client), request_(std::move(request)), handlers_(std::move(handlers)) {}

Exchange::~Exchange() {
  // The easy handle goes first because it refers to the header list. After finish() easy_ is
  // already null and only the list is left to free.
  if (easy_) curl_easy_cleanup(static_cast<CURL*>(easy_));
  if (headers_) curl_slist_free_all(static_cast<curl_slist*>(headers_));
}

// The first reason wins; later calls return early. The text is stored before the flag, and loop()
// reads it under the same mutex once it sees the flag, so it never picks up a half-written reason.
// on_done comes from the loop, not from this call.
void Exchange::cancel(std::string reason) {
  if (done_.load()) return;
  {
    std::lock_guard lock(reason_mutex_);
    if (cancel_requested_.load()) return;
    cancel_reason_ = std::move(reason);
    cancel_requested_.store(true);
  }
  client_->wake();
}

void Exchange::resume() {
  if (done_.load()) return;
  // Only a flag: curl_easy_pause has to run on the client's thread, so loop() makes the call.
  // Several resumes before its next pass count as one.
  resume_requested_.store(true);
  client_->wake();
}

// libcurl passes one header line per call, the status line and the closing blank line included.
// The content type is gathered as lines come in, and the blank line settles the head, so on_head
// runs before the first body piece.
size_t Exchange::on_header(char* data, size_t size, size_t count, void* self_ptr) {
  auto* self = static_cast<Exchange*>(self_ptr);
  std::string_view line(data, size * count);
  if (line.size() >= 5 && equals_nocase(line.substr(0, 5), "http/")) {
    // A new status line opens a new head, so a content type from an interim response is not
    // carried into the final one.
    self->content_type_.clear();
  } else if (trim_ascii(line).empty()) {
    long code = 0;
    curl_easy_getinfo(static_cast<CURL*>(self->easy_), CURLINFO_RESPONSE_CODE, &code);
    // An interim 1xx head is followed by the real one.
    if (code >= 200 && !self->head_done_) {
      self->head_done_ = true;
      self->head_ = Head{static_cast<uint16_t>(code), self->content_type_};
      if (self->handlers_.on_head) self->handlers_.on_head(self->head_);
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    if (equals_nocase(trim_ascii(line.substr(0, colon)), "content-type"))
      self->content_type_ = std::string(trim_ascii(line.substr(colon + 1)));
  }
  return size * count;
}

// The return value steers libcurl: n accepts the piece, the pause value keeps it for redelivery,
// and 0 for a nonempty piece aborts the transfer with a write error, which reaches on_done as a
// failure through finish().
size_t Exchange::on_body(char* data, size_t size, size_t count, void* self_ptr) {
  auto* self = static_cast<Exchange*>(self_ptr);
  size_t n = size * count;
  if (!self->handlers_.on_data) return n;
  switch (self->handlers_.on_data(std::string_view(data, n))) {
    case Take::Data: return n;
    case Take::Pause: return CURL_WRITEFUNC_PAUSE;
    case Take::Stop: return 0;
  }
  return 0;
}

Client::Client(size_t queue_limit) : queue_limit_(queue_limit) {
  init_curl_once();
  multi_ = curl_multi_init();
  if (!multi_) {
    std::fputs("vorn: libcurl could not create its multi handle\n", stderr);
    std::abort();
  }
  thread_ = std::thread([this] { loop(); });
}

// The loop sees stopping_, fails what is queued or active and returns. The multi handle is freed
// after the join, when no transfer is attached to it any more. Must not run from a handler, as the
// thread would then join itself.
Client::~Client() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake();
  thread_.join();
  curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

Client& Client::shared() {
  // Never destroyed: exchanges may still be running while the process exits.
  static Client* client = new Client();
  return *client;
}

void Client::wake() { curl_multi_wakeup(static_cast<CURLM*>(multi_)); }

std::shared_ptr<Exchange> Client::start(Request request, Handlers handlers) {
  std::shared_ptr<Exchange> exchange(new Exchange(this, std::move(request), std::move(handlers)));
  if (auto ok = check_request(exchange->request_); !ok) {
    exchange->done_ = true;
    exchange->handlers_.on_done(std::unexpected(std::move(ok).error()));
    return exchange;
  }
  std::string refused;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) refused = "the HTTP client stopped";
    else if (incoming_.size() >= queue_limit_) refused = "too many requests are waiting to be sent";
    else incoming_.push_back(exchange);
    // Counted under the lock that hands the exchange over, so finish() cannot subtract it before
    // it was added.
    if (refused.empty()) running_.fetch_add(1);
  }
  // on_done runs outside the lock, so a handler may call start() again without deadlock.
  if (!refused.empty()) {
    exchange->done_ = true;
    exchange->handlers_.on_done(fail(refused));
    return exchange;
  }
  wake();
  return exchange;
}

void Client::begin(const std::shared_ptr<Exchange>& exchange) {
  Exchange& e = *exchange;
  const Request& r = e.request_;
  CURL* easy = curl_easy_init();
  if (!easy) {
    std::fputs("vorn: libcurl could not create a transfer\n", stderr);
    std::abort();
  }
  e.easy_ = easy;
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : r.headers) {
    // libcurl drops a header written as `X-Empty:`; the form `X-Empty;` sends it with an empty
    // value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers = curl_slist_append(headers, line.c_str());
  }
  if (r.method == Method::Post) {
    // curl would otherwise wait for a 100-continue answer on larger bodies.
    headers = curl_slist_append(headers, "Expect:");
  }
  e.headers_ = headers;
  curl_easy_setopt(easy, CURLOPT_PRIVATE, &e);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, e.errbuf_);
  curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Never followed: a key must not travel to wherever a Location header points, and the feed
  // lives at one fixed address.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout.count()));
  if (r.connect_timeout.count() > 0)
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connect_timeout.count()));
  if (!r.user_agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, r.user_agent.c_str());
  if (r.method == Method::Post) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so the body has to stay in request_ until
    // finish() removes the handle. The explicit size lets it hold zero bytes.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, r.body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  if (headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Exchange::on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &e);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Exchange::on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &e);
  if (CURLMcode rc = curl_multi_add_handle(static_cast<CURLM*>(multi_), easy); rc != CURLM_OK) {
    // finish() ignores exchanges that are not in active_, so it is added even on failure;
    // otherwise on_done would never come.
    active_.push_back(exchange);
    finish(exchange, fail(curl_multi_strerror(rc)));
    return;
  }
  active_.push_back(exchange);
}

// By value: the caller's pointer may be the very entry of active_ that is erased here.
void Client::finish(std::shared_ptr<Exchange> exchange, Result<void> outcome) {
  auto at = std::find(active_.begin(), active_.end(), exchange);
  if (at == active_.end() || exchange->done_) return;
  active_.erase(at);
  if (exchange->easy_) {
    curl_multi_remove_handle(static_cast<CURLM*>(multi_), static_cast<CURL*>(exchange->easy_));
    curl_easy_cleanup(static_cast<CURL*>(exchange->easy_));
    exchange->easy_ = nullptr;
  }
  // Set before on_done, so that cancel() and resume() from inside the handler return at once.
  exchange->done_ = true;
  running_.fetch_sub(1);
  exchange->handlers_.on_done(std::move(outcome));
  // The handlers may hold what holds the exchange; let go of them now that they are done.
  exchange->handlers_ = {};
}

// One pass takes the queue, starts new transfers, ends those cancelled or stopped, unpauses, lets
// libcurl move data, and settles finished transfers before sleeping in poll. Cancels come before
// the perform call, so an exchange cancelled early ends before libcurl runs it.
void Client::loop() {
  auto* multi = static_cast<CURLM*>(multi_);
  while (true) {
    std::deque<std::shared_ptr<Exchange>> taken;
    bool stopping;
    {
      std::lock_guard lock(mutex_);
      taken.swap(incoming_);
      stopping = stopping_;
    }
    if (stopping) {
      // These never went through begin(): easy_ is null, so finish() skips the curl steps, but it
      // still needs them in active_.
      for (auto& e : taken) active_.push_back(e);
      while (!active_.empty()) finish(active_.back(), fail("the HTTP client stopped"));
      return;
    }
    for (auto& e : taken) begin(e);

    bool polling_stops = false;
    // finish() erases from active_, which would invalidate the loop below, so the stops are
    // gathered first and carried out afterwards.
    std::vector<std::pair<std::shared_ptr<Exchange>, std::string>> stopped;
    for (const auto& e : active_) {
      std::optional<std::string> stop;
      if (e->cancel_requested_.load()) {
        std::lock_guard lock(e->reason_mutex_);
        stop = e->cancel_reason_;
      } else if (e->request_.stop_check) {
        polling_stops = true;
        stop = e->request_.stop_check();
      }
      if (stop) stopped.emplace_back(e, std::move(*stop));
    }
    for (auto& [e, text] : stopped) finish(e, fail(text));
    for (size_t i = 0; i < active_.size(); ++i) {
      auto e = active_[i];
      // Unpausing may hand over the held bytes at once, and the handler may stop the exchange.
      if (e->resume_requested_.exchange(false) && e->easy_) curl_easy_pause(static_cast<CURL*>(e->easy_), CURLPAUSE_CONT);
    }

    int still_running = 0;
    curl_multi_perform(multi, &still_running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Exchange* raw = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
      auto at = std::find_if(active_.begin(), active_.end(), [&](const auto& e) { return e.get() == raw; });
      if (at == active_.end()) continue;
      // A copy that keeps the exchange alive after its entry in active_ is erased. The result is
      // read out now too, since removing the handle invalidates msg.
      std::shared_ptr<Exchange> e = *at;
      CURLcode result = msg->data.result;
      if (result == CURLE_OK) {
        if (!e->head_done_) {
          long code = 0;
          curl_easy_getinfo(msg->easy_handle, CURLINFO_RESPONSE_CODE, &code);
          e->head_done_ = true;
          e->head_ = Head{static_cast<uint16_t>(code), e->content_type_};
          if (e->handlers_.on_head) e->handlers_.on_head(e->head_);
        }
        finish(e, {});
      } else {
        std::string text = e->errbuf_[0] ? std::string(e->errbuf_) : std::string(curl_easy_strerror(result));
        finish(e, fail(text));
      }
    }
    // Returns early on socket activity or wake(), and a wake() sent before the poll starts makes
    // it return at once, so none is lost. A stop_check that changes its answer wakes nobody, hence
    // the 40 ms ceiling while one is being polled; otherwise 1000 ms.
    curl_multi_poll(multi, nullptr, 0, polling_stops ? kStopCheckMs : 1000, nullptr);
  }
}

std::string_view reason_phrase(uint16_t status) {
  static constexpr std::pair<uint16_t, std::string_view> kPhrases[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
      {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"},
      {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
      {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {407, "Proxy Authentication Required"},
      {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"},
      {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
      {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"},
      {423, "Locked"}, {424, "Failed Dependency"}, {426, "Upgrade Required"},
      {428, "Precondition Required"}, {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  for (const auto& [code, phrase] : kPhrases)
    if (code == status) return phrase;
  return "<unknown status code>";
}

std::string status_text(uint16_t status) { return std::to_string(status) + " " + std::string(reason_phrase(status)); }

// Must not be called on the client's thread: the wait below needs that thread to run on_done. The
// handlers share State by shared_ptr, and the response is moved out only after the promise is set,
// when no handler writes to it any more.
Result<Response> fetch_blocking(Client& client, Request request, size_t max_body, std::string too_large_text) {
  struct State {
    Response response;
    bool too_large = false;
    std::promise<Result<void>> done;
  };
  auto state = std::make_shared<State>();
  auto finished = state->done.get_future();
  Handlers handlers;
  handlers.on_head = [state](const Head& head) { state->response.head = head; };
  handlers.on_data = [state, max_body](std::string_view piece) {
    if (max_body == 0) return Take::Data;
    // Checked before appending, so the kept body never exceeds max_body: with 4999, the piece that
    // would bring 5000 bytes stops the transfer.
    if (state->response.body.size() + piece.size() > max_body) {
      state->too_large = true;
      return Take::Stop;
    }
    state->response.body.append(piece);
    return Take::Data;
  };
  handlers.on_done = [state](Result<void> outcome) { state->done.set_value(std::move(outcome)); };
  client.start(std::move(request), std::move(handlers));
  Result<void> outcome = finished.get();
  // Tested before the outcome, since stopping also fails the exchange and would otherwise report
  // libcurl's write error.
  if (state->too_large) return fail(too_large_text);
  if (!outcome) return std::unexpected(std::move(outcome).error());
  return std::move(state->response);
}

}  // namespace vorn::net
